// Connection texts as the window builds them and as people write them.

#include <gtest/gtest.h>

#include "compact/connection_text.h"
#include "jet/error.h"

namespace morvane::jet {
namespace {

struct Parsed {
  const char* text;
  const char* dataSource;
  // No value means the text has no password key at all, while an empty string means the key is
  // there with nothing after its '='. Comparing the optionals keeps the two apart.
  std::optional<std::string> password;
};

class ConnectionTextParses : public ::testing::TestWithParam<Parsed> {};

TEST_P(ConnectionTextParses, ReadsSourceAndPassword) {
  const ConnectionText parsed = parseConnectionText(GetParam().text);
  EXPECT_EQ(parsed.dataSource, GetParam().dataSource);
  EXPECT_EQ(parsed.password, GetParam().password);
}

// The quoted case traced: the outer quotes go, the spaces inside them stay, the semicolon does not
// end the value, and the doubled quote becomes one, so the password "a;""b" reads as a;"b. The
// last case shows that a key such as Mode is passed over and that the empty piece between two
// closing semicolons is no error.
INSTANTIATE_TEST_SUITE_P(
    Jet, ConnectionTextParses,
    ::testing::Values(
        Parsed{"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/d/a.mdb;Jet OLEDB:Database Password=pw;", "/d/a.mdb",
               "pw"},
        Parsed{"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/d/a.mdb;", "/d/a.mdb", std::nullopt},
        Parsed{"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/d/a.mdb;Jet OLEDB:Database Password=;", "/d/a.mdb",
               ""},
        // Keys ignore case and spaces; unquoted values are trimmed.
        Parsed{"  provider = MICROSOFT.JET.OLEDB.4.0 ; DATA SOURCE =  /d/a b.mdb  ;jet oledb:database password= x ",
               "/d/a b.mdb", "x"},
        // Quoted values keep semicolons, spaces and doubled quotes.
        Parsed{"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\" /d/x;y\"\"z.mdb \";"
               "Jet OLEDB:Database Password=\"a;\"\"b\"",
               " /d/x;y\"z.mdb ", "a;\"b"},
        Parsed{"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=a.mdb", "a.mdb", std::nullopt},
        Parsed{"Provider=Microsoft.Jet.OLEDB.4.0;Mode=Share Deny None;Data Source=a.mdb;;", "a.mdb", std::nullopt}));

class ConnectionTextRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(ConnectionTextRefused, ThrowsWithAMessage) {
  try {
    parseConnectionText(GetParam());
    // Reached only when the parser threw nothing. FAIL records the failure and returns, so the
    // handler below does not hide it.
    FAIL() << "accepted: " << GetParam();
  } catch (const Error& error) {
    // The wording is left open, but the message must not be empty. An exception of another type is
    // not caught here and fails the test.
    EXPECT_FALSE(std::string(error.what()).empty());
  }
}

// An empty data source is refused just as an absent one is, unlike the empty password accepted
// above. In "a"b, text follows the closing quote.
INSTANTIATE_TEST_SUITE_P(Jet, ConnectionTextRefused,
                         ::testing::Values("Provider=SQLOLEDB;Data Source=a.mdb",     // another provider
                                           "Data Source=a.mdb",                      // no provider
                                           "Provider=Microsoft.Jet.OLEDB.4.0",       // no data source
                                           "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=",
                                           "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"a.mdb",  // open quote
                                           "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"a\"b;",
                                           "Provider=Microsoft.Jet.OLEDB.4.0;a.mdb"));  // no '='

}  // namespace
}  // namespace morvane::jet

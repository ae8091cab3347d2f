#include "platform/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane::platform {
namespace {

struct WildcardCase {
  std::string pattern;
  std::string name;
  bool matches;
};

// The rules the search relies on, one row each.
const WildcardCase kCases[] = {
    // Case does not matter, for letters A to Z.
    {"*.mdb", "shop.mdb", true},
    {"*.mdb", "SHOP.MDB", true},
    {"*.MDB", "Shop.Mdb", true},
    {"*.mdb", "shop.mdbx", false},
    {"*.mdb", "shop.md", false},
    {"*.mdb", "shop_mdb", false},
    {"*.mdb", ".mdb", true},
    {"*.mdb", "a.b.mdb", true},
    {"É.mdb", "é.mdb", false},
    // "*" takes any run, none included.
    {"*", "anything", true},
    {"*", ".hidden", true},
    {"s*p.mdb", "sp.mdb", true},
    {"*a*b", "xaxxb", true},
    {"*a*b", "xaxxbc", false},
    {"**", "x", true},
    // "?" takes one character...
    {"a?c", "abc", true},
    {"a?c", "abbc", false},
    {"?", "é", true},  // one character of two bytes
    {"?", "ab", false},
    // ...or none at the end of the name or just before a dot, but nowhere else.
    {"a?c", "ac", false},
    {"a?", "a", true},
    {"a??", "a", true},
    {"a??", "abcd", false},
    {"a?.txt", "a.txt", true},
    {"a?.txt", "ab.txt", true},
    {"a?.txt", "abc.txt", false},
    {"?a", "a", false},
    // A pattern ending in ".*" also fits names without a dot.
    {"*.*", "README", true},
    {"*.*", "a.b", true},
    {"a.*", "a", true},
    {"a.*", "a.txt", true},
    {"a.*", "ab", false},
    {"a.*", "b.txt", false},
    // Everything else is literal, and the empty pattern fits nothing.
    {"[a].mdb", "[a].mdb", true},
    {"[a].mdb", "a.mdb", false},
    {"shop.mdb", "shop.mdb", true},
    {"", "shop.mdb", false},
    {"", "", false},
};

TEST(Wildcard, FollowsTheRules) {
  for (const WildcardCase& c : kCases) {
    EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.matches) << '"' << c.pattern << "\" against \"" << c.name << '"';
  }
}

TEST(Wildcard, LongPatternsMatchLikeShortOnes) {
  const std::string longName(300, 'x');
  EXPECT_TRUE(MatchesWildcard(std::string(300, 'X'), longName));
  EXPECT_TRUE(MatchesWildcard(std::string(400, '?'), longName));  // the surplus "?" match nothing at the end
  EXPECT_FALSE(MatchesWildcard(std::string(299, '?'), longName));
  EXPECT_TRUE(MatchesWildcard("*" + std::string(299, 'x'), longName));
}

TEST(Wildcard, InvalidUtf8BytesAreCharactersOfTheirOwn) {
  EXPECT_TRUE(MatchesWildcard("?", "\xff"));
  EXPECT_TRUE(MatchesWildcard("a?b", "a\xc3" "b"));  // a lead byte without its follower
  EXPECT_FALSE(MatchesWildcard("\xfe", "\xff"));
}

}  // namespace
}  // namespace morvane::platform

// morvane-bench-encrypt: encrypts a copy of a plain ACE database with the
// engine's own writer, for the benchmark of encrypted compaction
// (database_encryptor.h says how).

#include <CLI/CLI.hpp>

#include <iostream>

#include "database_encryptor.h"
#include "jet/error.h"
#include "core/password_file.h"

// Returns 0 on success and 1 when an exception is caught below. CLI11_PARSE returns by itself,
// with the library's exit code, on bad arguments or a help request.
int main(int argc, char** argv) {
  CLI::App app{"Encrypts a copy of a plain ACE database under a password, for benchmarks.", "morvane-bench-encrypt"};
  std::string source;
  std::string destination;
  std::string scheme = "agile";
  std::string passwordFile;
  app.add_option("source", source, "The plain ACE database (only read)")->required();
  app.add_option("destination", destination, "The encrypted copy to make (must not exist)")->required();
  // The names allowed here must stay those encryptionSchemeNamed accepts; a name added to one
  // place alone is refused by the other.
  app.add_option("--scheme", scheme, "agile (AES-256, SHA512, as Access 2013 and later) or rc4 (RC4 CryptoAPI, as "
                                     "Access 2007)")
      ->check(CLI::IsMember({"agile", "rc4"}));
  app.add_option("--password-file", passwordFile,
                 "A file whose first line is the password; it must belong to you and be unreadable by group and "
                 "others")
      ->required();
  CLI11_PARSE(app, argc, argv);
  try {
    const std::vector<std::string> passwords = morvane::core::ReadPasswordFile(passwordFile);
    // Guards `front()` below, which is undefined on an empty vector. Entries after the first are
    // ignored.
    if (passwords.empty()) throw morvane::core::PasswordFileError("the password file " + passwordFile + " is empty");
    // The scheme's name is resolved and the copy verified and published before the success line is
    // printed, so that line means a finished file.
    morvane::bench::encryptDatabase(source, destination, morvane::bench::encryptionSchemeNamed(scheme),
                                    passwords.front());
    std::cout << destination << ": encrypted (" << scheme << ")\n";
  } catch (const std::exception& e) {
    std::cerr << "morvane-bench-encrypt: " << e.what() << '\n';
    return 1;
  }
  return 0;
}

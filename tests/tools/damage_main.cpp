// morvane-damage: makes a damaged copy of a Jet database, for trying the
// checker and repair by hand and for benchmarks.
//
//   morvane-damage KIND SOURCE DEST   copies SOURCE to DEST (which must not
//                                     exist) and damages DEST
//   morvane-damage --list             prints the kinds of damage
//
// Prints what it damaged on one line. Exit status 0 done, 1 failed (DEST is
// then removed), 2 usage error. SOURCE is only read.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "damage.h"

namespace {

int usage() {
  std::cerr << "usage: morvane-damage KIND SOURCE DEST | morvane-damage --list\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace morvane::testing;
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (DamageKind kind : allDamageKinds()) std::cout << damageKindName(kind) << '\n';
    return 0;
  }
  if (argc != 4) return usage();
  auto kind = damageKindFromName(argv[1]);
  if (!kind) {
    std::cerr << "morvane-damage: unknown kind of damage '" << argv[1] << "' (see --list)\n";
    return 2;
  }
  std::filesystem::path source = argv[2], dest = argv[3];
  try {
    std::filesystem::copy_file(source, dest);  // fails when dest exists
    std::filesystem::permissions(dest, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  } catch (const std::filesystem::filesystem_error& e) {
    std::cerr << "morvane-damage: cannot copy " << source << " to " << dest << ": " << e.code().message() << '\n';
    return 1;
  }
  try {
    std::cout << damageDatabase(dest, *kind).description << '\n';
    return 0;
  } catch (const DamageError& e) {
    std::filesystem::remove(dest);
    std::cerr << "morvane-damage: " << source << ": " << e.what() << '\n';
    return 1;
  }
}

#ifndef MORVANE_PLATFORM_WILDCARD_H
#define MORVANE_PLATFORM_WILDCARD_H

// File-name wildcards as the search has always understood them:
//   - letters compare without regard to case (A to Z against a to z; other
//     characters compare exactly);
//   - "*" matches any run of characters, the empty run included;
//   - "?" matches one character, or none at the end of the name or just
//     before a dot in the name;
//   - a pattern ending in ".*" also matches names that contain no dot, so
//     "*.*" matches every name.
// A character is one UTF-8 sequence ("?" never splits one); a byte that is not
// valid UTF-8 counts as a character of its own. The pattern is used as given:
// any text is a pattern, the empty one matching no name.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace morvane::platform {

// A pattern prepared once for matching many names.
class WildcardPattern {
 public:
  // Requires: nothing; every text is a pattern.
  explicit WildcardPattern(std::string_view pattern);

  // Promises: true exactly when `name` fits the pattern by the rules above.
  bool matches(std::string_view name) const;

 private:
  static constexpr std::size_t kMaxBitPositions = 63;
  static constexpr char32_t kAsciiCount = 128;

  // Whether the pattern's first `length` characters match all of `name`.
  bool matchesFirst(std::string_view name, std::size_t length) const;
  bool matchesFirstByBits(std::string_view name, std::size_t length) const;
  bool matchesFirstByList(std::string_view name, std::size_t length) const;

  std::vector<char32_t> pattern_;  // folded characters
  bool endsInDotStar_ = false;
  // For patterns of fewer than 64 characters, bit p stands for position p:
  // where the "*" and "?" are, and where each ASCII character is.
  std::uint64_t starBits_ = 0;
  std::uint64_t questionBits_ = 0;
  std::array<std::uint64_t, kAsciiCount> asciiBits_{};
};

// Promises: the same answer as WildcardPattern(pattern).matches(name).
bool MatchesWildcard(std::string_view pattern, std::string_view name);

}  // namespace morvane::platform

#endif

#include "platform/wildcard.h"

namespace morvane::platform {
namespace {

constexpr char32_t kEndOfName = 0xFFFFFFFF;
// Bytes that are not valid UTF-8 become characters beyond Unicode's range, so
// they equal only themselves.
constexpr char32_t kStrayByteBase = 0x110000;

char32_t Fold(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Decodes the character at `text[pos]` and moves `pos` past it.
char32_t NextCharacter(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 && lead < 0xF5 ? 4
                     : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (length == 1) {
    ++pos;
    return lead;
  }
  if (length == 0 || pos + length > text.size()) {
    ++pos;
    return kStrayByteBase + lead;
  }
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kStrayByteBase + lead;
    }
    c = (c << 6) | (next & 0x3F);
  }
  pos += length;
  return c;
}

bool HasDot(std::string_view name) { return name.find('.') != std::string_view::npos; }

}  // namespace

WildcardPattern::WildcardPattern(std::string_view pattern) {
  for (std::size_t pos = 0; pos < pattern.size();) pattern_.push_back(Fold(NextCharacter(pattern, pos)));
  const std::size_t n = pattern_.size();
  for (std::size_t p = 0; p < n && p < kMaxBitPositions; ++p) {
    const std::uint64_t bit = std::uint64_t{1} << p;
    if (pattern_[p] == '*') starBits_ |= bit;
    else if (pattern_[p] == '?') questionBits_ |= bit;
    else if (pattern_[p] < kAsciiCount) asciiBits_[pattern_[p]] |= bit;
  }
  endsInDotStar_ = n >= 2 && pattern_[n - 2] == '.' && pattern_[n - 1] == '*';
}

bool WildcardPattern::matches(std::string_view name) const {
  if (matchesFirst(name, pattern_.size())) return true;
  return endsInDotStar_ && !HasDot(name) && matchesFirst(name, pattern_.size() - 2);
}

// Both matchers below run the pattern's first `length` characters as a set
// of live positions over the name. "*" and a "?" that may match nothing let a
// position move on without taking a character; whether "?" may do so depends
// on the character that comes next, so the set is widened anew before each
// character and once more at the end of the name.
bool WildcardPattern::matchesFirst(std::string_view name, std::size_t length) const {
  if (length == 0) return false;  // the empty pattern names nothing
  return length < kMaxBitPositions ? matchesFirstByBits(name, length) : matchesFirstByList(name, length);
}

// The set as the bits of one word, every position stepped at once: the search
// matches every name of a tree against the mask, and masks are short.
bool WildcardPattern::matchesFirstByBits(std::string_view name, std::size_t length) const {
  const std::uint64_t steppable = (std::uint64_t{1} << length) - 1;
  const std::uint64_t star = starBits_ & steppable;
  const std::uint64_t question = questionBits_ & steppable;
  auto widen = [&](std::uint64_t live, char32_t next) {
    const std::uint64_t skippable = star | ((next == kEndOfName || next == '.') ? question : 0);
    for (std::uint64_t more = (live & skippable) << 1; (more & ~live) != 0; more = (live & skippable) << 1)
      live |= more;
    return live;
  };
  std::uint64_t live = 1;
  for (std::size_t pos = 0; pos < name.size() && live != 0;) {
    const char32_t c = Fold(NextCharacter(name, pos));
    live = widen(live, c);
    std::uint64_t same = 0;
    if (c < kAsciiCount) {
      same = asciiBits_[c];
    } else {
      for (std::size_t p = 0; p < length; ++p)
        if (pattern_[p] == c) same |= std::uint64_t{1} << p;
    }
    live = (live & star) | ((live & (question | (same & steppable))) << 1);
  }
  return (widen(live, kEndOfName) >> length) & 1;
}

// The same for patterns too long for one word, one position at a time.
bool WildcardPattern::matchesFirstByList(std::string_view name, std::size_t length) const {
  std::vector<char> live(length + 1, 0);
  auto widen = [&](char32_t next) {
    for (std::size_t p = 0; p < length; ++p) {
      const char32_t c = pattern_[p];
      if (live[p] && (c == '*' || (c == '?' && (next == kEndOfName || next == '.')))) live[p + 1] = 1;
    }
  };
  live[0] = 1;
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t c = Fold(NextCharacter(name, pos));
    widen(c);
    bool any = false;
    // From the end, so that a position moved on is not stepped twice.
    for (std::size_t p = length + 1; p-- > 0;) {
      if (!live[p]) continue;
      live[p] = 0;
      if (p == length) continue;
      const char32_t want = pattern_[p];
      if (want == '*') {
        live[p] = 1;
        any = true;
      } else if (want == '?' || want == c) {
        live[p + 1] = 1;
        any = true;
      }
    }
    if (!any) return false;
  }
  widen(kEndOfName);
  return live[length];
}

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  return WildcardPattern(pattern).matches(name);
}

}  // namespace morvane::platform

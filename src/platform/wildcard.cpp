#include "platform/wildcard.h"

#include <array>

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
  endsInDotStar_ = n >= 2 && pattern_[n - 2] == '.' && pattern_[n - 1] == '*';
}

bool WildcardPattern::matches(std::string_view name) const {
  if (matchesFirst(name, pattern_.size())) return true;
  return endsInDotStar_ && !HasDot(name) && matchesFirst(name, pattern_.size() - 2);
}

// Runs the pattern's first `length` characters as a set of live positions over
// the name. "*" and a "?" that may match nothing let a position move on
// without taking a character; whether "?" may do so depends on the character
// that comes next, so the set is widened anew before each character.
bool WildcardPattern::matchesFirst(std::string_view name, std::size_t length) const {
  if (length == 0) return false;  // the empty pattern names nothing
  constexpr std::size_t kInlinePositions = 128;
  std::array<bool, kInlinePositions> inlineLive{};
  std::vector<bool> heapLive;
  const bool useHeap = length + 1 > kInlinePositions;
  if (useHeap) heapLive.assign(length + 1, false);
  auto live = [&](std::size_t p) -> bool { return useHeap ? heapLive[p] : inlineLive[p]; };
  auto setLive = [&](std::size_t p, bool value) {
    if (useHeap) heapLive[p] = value;
    else inlineLive[p] = value;
  };

  auto widen = [&](char32_t next) {
    for (std::size_t p = 0; p < length; ++p) {
      if (!live(p)) continue;
      const char32_t c = pattern_[p];
      if (c == '*' || (c == '?' && (next == kEndOfName || next == '.'))) setLive(p + 1, true);
    }
  };

  setLive(0, true);
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t c = Fold(NextCharacter(name, pos));
    widen(c);
    bool any = false;
    // Step every live position over `c`, from the end so that a position
    // moved forward is not stepped twice.
    for (std::size_t p = length + 1; p-- > 0;) {
      if (!live(p)) continue;
      setLive(p, false);
      if (p == length) continue;
      const char32_t want = pattern_[p];
      if (want == '*') {
        setLive(p, true);
        any = true;
      } else if (want == '?' || want == c) {
        setLive(p + 1, true);
        any = true;
      }
    }
    if (!any) return false;
  }
  widen(kEndOfName);
  return live(length);
}

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  return WildcardPattern(pattern).matches(name);
}

}  // namespace morvane::platform

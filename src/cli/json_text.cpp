#include "json_text.h"

#include <algorithm>
#include <cstdio>

namespace morvane::cli {
namespace {

// The length of the valid UTF-8 sequence at the start of `text`, or 0.
// Overlong forms, surrogates and code points past U+10FFFF are not valid.
std::size_t ValidSequenceLength(std::string_view text) {
  // Bytes are compared as unsigned, since char may be signed. `text` must not be empty, because
  // the lead byte is read at once.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  char32_t codePoint;
  if (lead < 0x80) return 1;
  // C0 and C1 are left out because they could only begin overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  static constexpr char32_t kSmallestOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
  // E0 80 80 decodes to 0, below the 0x800 that three bytes require, and F4 90 80 80 to 0x110000,
  // past the last code point.
  if (codePoint < kSmallestOfLength[length] || codePoint > 0x10FFFF) return 0;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
  return length;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  AppendJsonStringPart(out, text);
  out += '"';
}

void AppendJsonStringPart(std::string& out, std::string_view text) {
  while (!text.empty()) {
    // ASCII that needs no escape goes as it is, a run at a time.
    const std::size_t plain = static_cast<std::size_t>(
        std::find_if(text.begin(), text.end(),
                     [](unsigned char c) { return c < 0x20 || c >= 0x80 || c == '"' || c == '\\'; }) -
        text.begin());
    out.append(text.substr(0, plain));
    text.remove_prefix(plain);
    if (text.empty()) break;
    const char c = text.front();
    std::size_t taken = 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else if (const std::size_t length = ValidSequenceLength(text); length > 0) {
          out.append(text.substr(0, length));
          taken = length;
        } else {
          out += "\xEF\xBF\xBD";
        }
    }
    text.remove_prefix(taken);
  }
}

}  // namespace morvane::cli

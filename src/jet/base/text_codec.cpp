#include "jet/text_codec.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>

namespace morvane::jet {

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

// UTF-16 code units to UTF-8, written where the caller has made room: a high
// surrogate waits for the unit after it, and a surrogate without its other
// half becomes U+FFFD.
class Utf16ToUtf8 {
 public:
  // Requires: room at `to` for three bytes a unit given, and three more.
  // `waiting`: a high surrogate a writer before left waiting (waiting()).
  explicit Utf16ToUtf8(char* to, std::uint32_t waiting = 0) : to_(to), high_(waiting) {}
  Utf16ToUtf8(const Utf16ToUtf8&) = delete;
  Utf16ToUtf8& operator=(const Utf16ToUtf8&) = delete;

  void unit(std::uint32_t unit) {
    if (unit < 0x80 && high_ == 0)
      *to_++ = static_cast<char>(unit);
    else
      other(unit);
  }

  // Promises: the end of what was written so far.
  char* end() const { return to_; }
  // Promises: the high surrogate waiting for the unit after it, or 0.
  std::uint32_t waiting() const { return high_; }

  // Promises: the end of what was written, a high surrogate left waiting
  // written as U+FFFD.
  char* finish() {
    if (high_ != 0) put(kReplacement);
    high_ = 0;
    return to_;
  }

 private:
  // Out of line, so that unit() is small enough to go where ASCII is decoded.
  [[gnu::noinline]] void other(std::uint32_t unit) {
    if (high_ != 0) {
      const std::uint32_t high = high_;
      high_ = 0;
      if (unit >= 0xDC00 && unit < 0xE000) {
        put(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
        return;
      }
      put(kReplacement);
    }
    if (unit >= 0xD800 && unit < 0xDC00)
      high_ = unit;
    else
      put(unit >= 0xDC00 && unit < 0xE000 ? kReplacement : unit);
  }

  void put(std::uint32_t cp) {
    if (cp < 0x80) {
      *to_++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *to_++ = static_cast<char>(0xC0 | (cp >> 6));
      *to_++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *to_++ = static_cast<char>(0xE0 | (cp >> 12));
      *to_++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *to_++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *to_++ = static_cast<char>(0xF0 | (cp >> 18));
      *to_++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *to_++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *to_++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  char* to_;
  std::uint32_t high_ = 0;  // a high surrogate waiting for its low half
};

// Requires: room at `to` for three bytes a unit of the UTF-16LE `bytes`.
// Promises: their UTF-8 written there; its end.
char* writeUtf16AsUtf8(ByteView bytes, char* to) {
  Utf16ToUtf8 writer(to);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) writer.unit(bytes[i] | (bytes[i + 1] << 8));
  return writer.finish();
}

// Requires: `decode` writes at most `most` bytes where it is given and
// returns the end of what it wrote.
// Promises: what it wrote. A short text is decoded on the stack, so that its
// string is made once, at its size.
template <typename Decode>
std::string decoded(std::size_t most, Decode decode) {
  char small[256];
  if (most <= sizeof small) return std::string(small, decode(small));
  std::string out(most, '\0');
  out.resize(static_cast<std::size_t>(decode(out.data()) - out.data()));
  return out;
}

// Converts with iconv between `from` and `to`; returns false when the system
// has no such conversion.
// iconv_open is costly next to converting one short value, so each thread
// keeps its converters open; they are reset before each use.
iconv_t converter(const std::string& from, const std::string& to) {
  struct Converters {
    std::map<std::pair<std::string, std::string>, iconv_t> open;
    ~Converters() {
      for (auto& [names, handle] : open)
        if (handle != reinterpret_cast<iconv_t>(-1)) iconv_close(handle);
    }
  };
  thread_local Converters converters;
  auto [entry, added] = converters.open.try_emplace({from, to}, reinterpret_cast<iconv_t>(-1));
  if (added) entry->second = iconv_open(to.c_str(), from.c_str());
  return entry->second;
}

// Requires: `handle` converts to `to`.
// Promises: `input` converted, appended to `output`; how many of its bytes
// were taken. A byte the code page leaves undefined is kept as the
// character of the same number, as Windows does (0x81 in 1252 is U+0081),
// so no byte is lost; going the other way such a character becomes its byte
// again, and any other unmappable character one '?'. Unless `last`, a
// character the input ends within is left untaken, for the bytes after it.
std::size_t convertInto(iconv_t handle, const std::string& to, std::string_view input, bool last,
                        std::string& output) {
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    std::size_t result = iconv(handle, &in, &inLeft, &out, &outLeft);
    output.append(buffer, static_cast<std::size_t>(out - buffer));
    if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    if (errno == EINVAL && !last) break;
    if (to == "UTF-8") {
      char character[3];
      Utf16ToUtf8 writer(character);
      writer.unit(static_cast<std::uint8_t>(*in));
      output.append(character, writer.finish());
      ++in;
      --inLeft;
    } else {
      const auto lead = static_cast<std::uint8_t>(*in);
      const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      const std::size_t taken = std::min(length, inLeft);
      if (taken == 2 && (lead == 0xC2 || lead == 0xC3))
        output += static_cast<char>(((lead & 0x03) << 6) | (static_cast<std::uint8_t>(in[1]) & 0x3F));
      else
        output += '?';
      in += taken;
      inLeft -= taken;
    }
  }
  return input.size() - inLeft;
}

bool convert(const std::string& from, const std::string& to, std::string_view input, std::string& output) {
  iconv_t handle = converter(from, to);
  if (handle == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(handle, nullptr, nullptr, nullptr, nullptr);
  output.clear();
  convertInto(handle, to, input, true, output);
  return true;
}

std::string codePageName(std::uint16_t codePage) {
  return "CP" + std::to_string(codePage == 0 ? 1252 : codePage);
}

}  // namespace

std::string utf16ToUtf8(ByteView bytes) {
  // Three bytes of UTF-8 at most a unit: a pair of units makes four.
  return decoded(bytes.size() / 2 * 3, [bytes](char* to) { return writeUtf16AsUtf8(bytes, to); });
}

Bytes utf8ToUtf16(std::string_view text) {
  Bytes out;
  auto put = [&out](std::uint32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  };
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<std::uint8_t>(text[i]);
    int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
    std::uint32_t cp = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    bool valid = extra >= 0;
    for (int k = 1; valid && k <= extra; ++k) {
      if (i + k >= text.size() || (static_cast<std::uint8_t>(text[i + k]) & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
    }
    if (!valid) {
      put(kReplacement);
      ++i;
      continue;
    }
    i += static_cast<std::size_t>(extra) + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

namespace {
// The first two bytes of compressed Jet 4 text.
constexpr std::uint8_t kCompressedTextMark[] = {0xFF, 0xFE};
}  // namespace

Bytes compressJet4Text(ByteView utf16) {
  Bytes compressed(std::begin(kCompressedTextMark), std::end(kCompressedTextMark));
  for (std::size_t i = 0; i + 1 < utf16.size(); i += 2) compressed.push_back(utf16[i]);
  return compressed;
}

namespace {

bool isCompressedJet4Text(ByteView bytes) {
  return bytes.size() >= 2 && bytes[0] == kCompressedTextMark[0] && bytes[1] == kCompressedTextMark[1];
}

// Promises: the most bytes of UTF-8 Jet 4 text `bytes` gives. A compressed
// value's stored byte gives at most two (a one-byte character of
// U+0080..U+00FF), two stored bytes at most three; a UTF-16 unit at most
// three, a pair of units four.
std::size_t jet4TextUtf8Most(ByteView bytes) {
  return isCompressedJet4Text(bytes) ? 2 * bytes.size() : bytes.size() / 2 * 3;
}

// Requires: room at `to` for jet4TextUtf8Most(bytes).
// Promises: the UTF-8 of Jet 4 text `bytes` written there; its end.
// Requires: `bytes` of compressed Jet 4 text past its mark, beginning in a
// one-byte run when `oneByteRun`.
// Promises: their characters given to `writer`, `oneByteRun` switched at
// each 00 byte; how many bytes were taken: all but the first byte of a
// two-byte character they end within.
std::size_t writeCompressedRuns(ByteView bytes, bool& oneByteRun, Utf16ToUtf8& writer) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] == 0) {
      oneByteRun = !oneByteRun;
      ++i;
    } else if (oneByteRun) {
      writer.unit(bytes[i++]);
    } else {
      if (i + 1 == bytes.size()) break;
      writer.unit(bytes[i] | (bytes[i + 1] << 8));
      i += 2;
    }
  }
  return i;
}

char* writeJet4TextAsUtf8(ByteView bytes, char* to) {
  if (!isCompressedJet4Text(bytes)) return writeUtf16AsUtf8(bytes, to);
  Utf16ToUtf8 writer(to);
  bool oneByteRun = true;
  // Half a character at the end is none.
  writeCompressedRuns(bytes.subspan(2), oneByteRun, writer);
  return writer.finish();
}

}  // namespace

std::string jet4TextToUtf8(ByteView bytes) {
  return decoded(jet4TextUtf8Most(bytes), [bytes](char* to) { return writeJet4TextAsUtf8(bytes, to); });
}

void jet4TextToUtf8(ByteView bytes, std::string& out) {
  out.resize(jet4TextUtf8Most(bytes));
  out.resize(static_cast<std::size_t>(writeJet4TextAsUtf8(bytes, out.data()) - out.data()));
}

std::string codePageToUtf8(ByteView bytes, std::uint16_t codePage) {
  std::string_view input(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The Windows code pages Jet uses all keep ASCII as it is.
  if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; })) return std::string(input);
  std::string output;
  if (convert(codePageName(codePage), "UTF-8", input, output)) return output;
  convert("CP1252", "UTF-8", input, output);
  return output;
}

TextInParts::TextInParts(bool unicode, std::uint16_t codePage) : unicode_(unicode) {
  if (unicode) return;
  converter_ = converter(codePageName(codePage), "UTF-8");
  if (converter_ == reinterpret_cast<iconv_t>(-1)) converter_ = converter("CP1252", "UTF-8");
  if (converter_ != reinterpret_cast<iconv_t>(-1)) iconv(converter_, nullptr, nullptr, nullptr, nullptr);
}

void TextInParts::add(ByteView part, std::string& out) {
  if (unicode_)
    addJet4(part, out);
  else
    addCodePage(part, false, out);
}

void TextInParts::finish(std::string& out) {
  if (!unicode_) {
    addCodePage({}, true, out);
    return;
  }
  // A lone byte at the end is no character, as in the whole text; a high
  // surrogate left waiting is U+FFFD.
  char rest[4];
  Utf16ToUtf8 writer(rest, waitingHigh_);
  out.append(rest, writer.finish());
  waitingHigh_ = 0;
}

void TextInParts::addJet4(ByteView part, std::string& out) {
  if (!compressionKnown_) {
    // Whether the text is compressed is in its first two bytes.
    while (heldSize_ < 2 && !part.empty()) {
      unitBytes_[heldSize_++] = part.front();
      part = part.subspan(1);
    }
    if (heldSize_ < 2) return;
    compressionKnown_ = true;
    compressed_ = unitBytes_[0] == kCompressedTextMark[0] && unitBytes_[1] == kCompressedTextMark[1];
    if (compressed_) heldSize_ = 0;
  }
  const std::size_t start = out.size();
  out.resize(start + 3 * (part.size() + heldSize_) + 3);
  Utf16ToUtf8 writer(out.data() + start, waitingHigh_);
  std::size_t i = 0;
  if (heldSize_ == 2) {  // the first unit of a text not compressed
    writer.unit(unitBytes_[0] | (unitBytes_[1] << 8));
    heldSize_ = 0;
  }
  if (heldSize_ == 1 && !part.empty()) {  // a unit's low byte, from the part before
    writer.unit(unitBytes_[0] | (part[0] << 8));
    heldSize_ = 0;
    i = 1;
  }
  if (!compressed_)
    for (; i + 1 < part.size(); i += 2) writer.unit(part[i] | (part[i + 1] << 8));
  else
    i += writeCompressedRuns(part.subspan(i), oneByteRun_, writer);
  if (i < part.size()) unitBytes_[heldSize_++] = part[i];
  waitingHigh_ = writer.waiting();
  out.resize(static_cast<std::size_t>(writer.end() - out.data()));
}

void TextInParts::addCodePage(ByteView part, bool last, std::string& out) {
  bytesHeld_.insert(bytesHeld_.end(), part.begin(), part.end());
  const std::string_view input(reinterpret_cast<const char*>(bytesHeld_.data()), bytesHeld_.size());
  if (converter_ == reinterpret_cast<iconv_t>(-1)) {
    // A system without even code page 1252: the bytes as they are.
    out.append(input);
    bytesHeld_.clear();
    return;
  }
  const std::size_t taken = convertInto(converter_, "UTF-8", input, last, out);
  bytesHeld_.erase(bytesHeld_.begin(), bytesHeld_.begin() + static_cast<std::ptrdiff_t>(taken));
}

Bytes utf8ToCodePage(std::string_view text, std::uint16_t codePage) {
  std::string output;
  if (!convert("UTF-8", codePageName(codePage), text, output)) convert("UTF-8", "CP1252", text, output);
  return Bytes(output.begin(), output.end());
}

}  // namespace morvane::jet

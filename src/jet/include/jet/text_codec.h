#ifndef MORVANE_JET_TEXT_CODEC_H
#define MORVANE_JET_TEXT_CODEC_H

// Jet's text encodings and UTF-8, the engine's one text form in memory.
// Jet 4 stores text as UTF-16LE, optionally "compressed"; Jet 3 stores it in
// a Windows code page (the column's, else the database's).

#include <cstdint>
#include <string>
#include <string_view>

#include "jet/bytes.h"

namespace morvane::jet {

// Promises: UTF-8 of the UTF-16LE `bytes`; an unpaired surrogate becomes
// U+FFFD, a trailing odd byte is ignored.
std::string utf16ToUtf8(ByteView bytes);

// Promises: UTF-16LE of the UTF-8 `text` (invalid UTF-8 bytes become U+FFFD).
Bytes utf8ToUtf16(std::string_view text);

// A Jet 4 text value. When it starts with FF FE it is compressed: the rest
// alternates between runs of one-byte characters (U+0000..U+00FF, the first
// run) and runs of two-byte UTF-16LE characters, each 00 byte switching runs.
// Promises: its UTF-8.
std::string jet4TextToUtf8(ByteView bytes);
// Promises: `out` holds jet4TextToUtf8(bytes), its buffer reused: for a
// caller decoding value after value.
void jet4TextToUtf8(ByteView bytes, std::string& out);

// Requires: `utf16` UTF-16LE whose every character is one byte wide (high
// byte 0, low byte not 0).
// Promises: the value compressed as jet4TextToUtf8 reads it: FF FE, then
// one byte a character in a single run.
Bytes compressJet4Text(ByteView utf16);

// Promises: UTF-8 of `bytes` in Windows code page `codePage`; a code page the
// system cannot convert, or 0, is read as 1252.
std::string codePageToUtf8(ByteView bytes, std::uint16_t codePage);

// A stored text given in parts (a memo read a row of its chain at a time),
// decoded to UTF-8 as they come: what the parts give, run together, is what
// the whole text decodes to (jet4TextToUtf8, or codePageToUtf8), and what
// each gives ends on a whole character. Holds a few bytes between parts,
// never the text. Used on the thread that made it.
class TextInParts {
 public:
  // `unicode`: Jet 4 text; else text in Windows code page `codePage`, read
  // as codePageToUtf8 reads it.
  TextInParts(bool unicode, std::uint16_t codePage);
  TextInParts(const TextInParts&) = delete;
  TextInParts& operator=(const TextInParts&) = delete;

  // Promises: the UTF-8 of the text's bytes so far appended to `out`, but
  // for a character the part ends within, held for the next part.
  void add(ByteView part, std::string& out);
  // Requires: every part added. Promises: the rest appended, as the whole
  // text's end decodes.
  void finish(std::string& out);

 private:
  void addJet4(ByteView part, std::string& out);
  void addCodePage(ByteView part, bool last, std::string& out);

  bool unicode_;
  // Jet 4 text: whether it is compressed, once its first two bytes are
  // known; the run a compressed text is in; the bytes of a unit begun; a
  // high surrogate waiting for its low half.
  bool compressionKnown_ = false;
  bool compressed_ = false;
  bool oneByteRun_ = true;
  std::uint8_t unitBytes_[2] = {};
  std::size_t heldSize_ = 0;
  std::uint32_t waitingHigh_ = 0;
  // Code page text: its converter (iconv's, shared with the thread's other
  // conversions: the code pages Jet uses keep no state between characters)
  // and the bytes of a character begun.
  void* converter_ = nullptr;
  Bytes bytesHeld_;
};

// Promises: `text` in code page `codePage` (as codePageToUtf8 chooses it);
// characters the code page lacks become '?'.
Bytes utf8ToCodePage(std::string_view text, std::uint16_t codePage);

}  // namespace morvane::jet

#endif

// Exact renderings of values, and Jet 4 text decoding.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "jet/text_codec.h"
#include "jet/value_text.h"

namespace morvane::jet {
namespace {

TEST(ValueText, RendersEachKindExactly) {
  Decimal pi{false, {0, 0, 0, 3140}, 3};
  Decimal negativeSmall{true, {0, 0, 0, 5}, 4};
  Decimal negativeZero{true, {0, 0, 0, 0}, 2};
  Decimal huge{false, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0};
  Guid guid{{0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x78, 0x56, 0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};
  const std::pair<Value, std::string> cases[] = {
      {std::monostate{}, ""},
      {true, "true"},
      {std::int64_t{-32768}, "-32768"},
      {1.1f, "1.1"},
      {0.1, "0.1"},
      {1e20, "1e+20"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {Currency{123400}, "12.3400"},
      {Currency{-1}, "-0.0001"},
      {Currency{std::numeric_limits<std::int64_t>::min()}, "-922337203685477.5808"},
      {pi, "3.140"},
      {negativeSmall, "-0.0005"},
      {negativeZero, "0.00"},
      {huge, "340282366920938463463374607431768211455"},
      {DateTime{0}, "1899-12-30T00:00:00"},
      {DateTime{27293.0}, "1974-09-21T00:00:00"},
      {DateTime{36526.5}, "2000-01-01T12:00:00"},
      {DateTime{-1.25}, "1899-12-29T06:00:00"},
      {DateTime{1.0 + 1.5 / 86400}, "1899-12-31T00:00:01.500"},
      {DateTime{2.0 - 0.0001 / 86400}, "1900-01-01T00:00:00"},  // rounds up into the next day
      {DateTime{-657434.0}, "0100-01-01T00:00:00"},
      {DateTime{-700000.75}, "-0017-06-18T18:00:00"},  // before year 1: the sign, then four digits
      {DateTime{3e6}, "10113-09-19T00:00:00"},
      {DateTime{2e9}, "2e+09"},  // too far from 1899 to be a date: the number stored
      {std::string("a\"b"), "a\"b"},
      {Bytes{0x00, 0xAB, 0x0F}, "00ab0f"},
      {guid, "{12345678-1234-5678-9ABC-DEF012345678}"},
      {ExtendedDateTime{0, 0, 0}, "0001-01-01T00:00:00"},
      {ExtendedDateTime{737954, 81912, 3456789}, "2021-06-14T22:45:12.3456789"},
      {ExtendedDateTime{737954, 81912, 1}, "2021-06-14T22:45:12.0000001"},
      {ExtendedDateTime{3652058, 86399, 9999999}, "9999-12-31T23:59:59.9999999"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(valueText(value), text);
    std::string appended = "x,";
    appendValueText(appended, value);
    EXPECT_EQ(appended, "x," + text);
  }
}

TEST(ValueText, JsonQuotesAllButNumbersBooleansAndNull) {
  EXPECT_FALSE(isJsonString(std::int64_t{1}));
  EXPECT_FALSE(isJsonString(2.5));
  EXPECT_FALSE(isJsonString(std::monostate{}));
  EXPECT_TRUE(isJsonString(std::numeric_limits<float>::infinity()));
  EXPECT_TRUE(isJsonString(Currency{1}));
  EXPECT_TRUE(isJsonString(DateTime{1}));
}

TEST(TextCodec, Jet4CompressedTextSwitchesBetweenRuns) {
  // "ab" in one-byte run, then a two-byte run holding U+20AC, then "c".
  const Bytes compressed = {0xFF, 0xFE, 'a', 'b', 0x00, 0xAC, 0x20, 0x00, 'c'};
  EXPECT_EQ(jet4TextToUtf8(compressed), "ab\xE2\x82\xAC" "c");
  const Bytes plain = {'h', 0, 'i', 0, 0x3D, 0xD8, 0x00, 0xDE};  // "hi" and U+1F600
  EXPECT_EQ(jet4TextToUtf8(plain), "hi\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16ToUtf8(Bytes{0x00, 0xD8, 'x', 0}), "\xEF\xBF\xBDx");  // lone surrogate
}

TEST(TextCodec, Jet4SurrogatesPairAcrossRunsAndAloneBecomeReplacements) {
  const std::pair<Bytes, std::string> cases[] = {
      // U+1F601 with two run switches between its halves
      {{0xFF, 0xFE, 0x00, 0x3D, 0xD8, 0x00, 0x00, 0x01, 0xDE}, "\xF0\x9F\x98\x81"},
      {{0xFF, 0xFE, 0x00, 0x3D, 0xD8, 0x00, 'a'}, "\xEF\xBF\xBD" "a"},  // a high half, then a one-byte character
      {{0xFF, 0xFE, 'a', 0x00, 0x3D, 0xD8}, "a\xEF\xBF\xBD"},          // a high half at the end
      {{0xFF, 0xFE, 'a', 0x00, 0x3D}, "a"},                              // half a two-byte character
      {{0xFF, 0xFE, 0xE9}, "\xC3\xA9"},                                  // a one-byte character past ASCII
      {{'a', 0, 0x00, 0xDC, 0x3D, 0xD8, 'b'}, "a\xEF\xBF\xBD\xEF\xBF\xBD"},  // low half alone, high half, odd byte
  };
  // Decoded into a string that held a longer text, each gives the same.
  std::string reused = "a longer text held before, its buffer reused";
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(jet4TextToUtf8(bytes), text);
    jet4TextToUtf8(bytes, reused);
    EXPECT_EQ(reused, text);
  }
}

TEST(TextCodec, CodePageBytesAllSurvive) {
  EXPECT_EQ(codePageToUtf8(Bytes{'A', 0x80, 0x81}, 1252), "A\xE2\x82\xAC\xC2\x81");
  EXPECT_EQ(utf8ToCodePage("A\xE2\x82\xAC", 1252), (Bytes{'A', 0x80}));
  // Undefined bytes come back as they went; what the code page cannot hold
  // is one '?' a character, whatever its UTF-8 length.
  EXPECT_EQ(utf8ToCodePage("A\xC2\x81\xC2\x9D", 1252), (Bytes{'A', 0x81, 0x9D}));
  EXPECT_EQ(utf8ToCodePage("\xE4\xB8\xAD-\xF0\x9F\x98\x80-\xC4\x80", 1252), (Bytes{'?', '-', '?', '-', '?'}));
}

// A text given in parts decodes as it does whole, wherever the parts
// break it: within a UTF-16 unit, between a surrogate's halves, within a
// run switch or the compressed text's mark, within a character of two
// bytes in a code page.
TEST(TextCodec, TextInPartsDecodesAsTheWholeText) {
  struct Text {
    const char* name;
    bool unicode;
    std::uint16_t codePage;
    Bytes bytes;
  };
  const Text texts[] = {
      {"compressed, runs switching", true, 0,
       {0xFF, 0xFE, 'a', 0xE9, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0x00, 0x01, 0xDE, 0x00, 'c', 0x00, 0x3D}},
      {"compressed, a high half at the end", true, 0, {0xFF, 0xFE, 'a', 0x00, 0x3D, 0xD8}},
      {"not compressed, a pair, halves alone, an odd byte", true, 0,
       {'h', 0, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xDC, 0xAC, 0x20, 0x3D, 0xD8, 'b'}},
      {"the compressed mark alone", true, 0, {0xFF, 0xFE}},
      {"one byte", true, 0, {'x'}},
      {"nothing", true, 0, {}},
      {"code page 1252, bytes it leaves undefined", false, 1252, {'A', 0x80, 0x81, 'z', 0x9D}},
      {"code page 936, two-byte characters and a lead byte at the end", false, 936,
       {0xD6, 0xD0, 'x', 0xCE, 0xC4, 0xD6}},
      {"code page 932", false, 932, {0x93, 0xFA, 0x96, 0x7B, '5', 0x8C, 0xEA}},
  };
  for (const Text& text : texts) {
    SCOPED_TRACE(text.name);
    const std::string whole =
        text.unicode ? jet4TextToUtf8(text.bytes) : codePageToUtf8(text.bytes, text.codePage);
    const ByteView bytes(text.bytes);
    auto decoded = [&](const std::vector<std::size_t>& breaks) {
      TextInParts parts(text.unicode, text.codePage);
      std::string out;
      std::size_t from = 0;
      for (std::size_t to : breaks) {
        const std::size_t before = out.size();
        parts.add(bytes.subspan(from, to - from), out);
        // What a part gives is whole characters, valid UTF-8 on its own.
        EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(out.substr(before))), out.substr(before));
        from = to;
      }
      parts.add(bytes.subspan(from), out);
      parts.finish(out);
      return out;
    };
    for (std::size_t a = 0; a <= bytes.size(); ++a)
      for (std::size_t b = a; b <= bytes.size(); ++b) EXPECT_EQ(decoded({a, b}), whole) << a << ", " << b;
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < bytes.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(decoded(everyByte), whole);
  }
}

}  // namespace
}  // namespace morvane::jet

#include "core/text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace ostrivel::core {
namespace {

TEST(Text, LossyDecodingReplacesEachMaximalIllFormedSubsequence) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + R + "b"},
      {"\xC0\xAF", R + R},          // overlong: each byte on its own
      {"\xE0\x80\x80", R + R + R},  // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},  // a surrogate
      {"\xE2\x82", R},              // truncated: one replacement for the prefix
      {"\xE2\x82x", R + "x"},
      {"\xF0\x9F\x98", R},
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\x80\x80", R + R},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    EXPECT_TRUE(is_valid_utf8(decode_utf8_lossy(c.in)));
  }
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space("  a b \t\n"), "a b");
  EXPECT_EQ(trim_white_space("\xE3\x80\x80x\xC2\xA0\xE2\x80\xA8"), "x");  // U+3000, U+00A0, U+2028
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // U+200B is not White_Space
  EXPECT_EQ(trim_white_space(" \r\n "), "");
  EXPECT_EQ(trim_white_space(""), "");
  int count = 0;
  for (char32_t c = 0; c < 0x110000; ++c) count += is_white_space(c) ? 1 : 0;
  EXPECT_EQ(count, 25);
}

TEST(Text, LowercasesAsciiOnly) {
  EXPECT_EQ(ascii_lowercase("App.TS"), "app.ts");
  EXPECT_EQ(ascii_lowercase("\xC3\x84.TS"), "\xC3\x84.ts");
}

TEST(Text, CutsOnACharacterBoundary) {
  const std::string euro = "\xE2\x82\xAC";
  std::string s(253, 'a');
  EXPECT_EQ(cut_at_char_boundary(s + euro, 255), s);
  EXPECT_EQ(cut_at_char_boundary(s + "b" + euro, 255), s + "b");
  EXPECT_EQ(cut_at_char_boundary(std::string(252, 'a') + euro, 255), std::string(252, 'a') + euro);
  EXPECT_EQ(cut_at_char_boundary("short", 255), "short");
  EXPECT_EQ(cut_at_char_boundary(std::string(300, 'x'), 255).size(), 255u);
}

TEST(Text, JsonEscaping) {
  EXPECT_EQ(json_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(json_quote(std::string("\b\t\n\f\r\x01\x1f\x7f/\xC3\xA4", 11)),
            "\"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/\xC3\xA4\"");
  EXPECT_EQ(json_quote(std::string("\0", 1)), "\"\\u0000\"");
  // Runs that need no escape between, before and after escapes, and none at all.
  EXPECT_EQ(json_quote(""), "\"\"");
  EXPECT_EQ(json_quote("plain text"), "\"plain text\"");
  EXPECT_EQ(json_quote("\"\"ab\n\ncd\\"), "\"\\\"\\\"ab\\n\\ncd\\\\\"");
  std::string out = "[";
  append_json_escaped(out, "x\ty");
  append_json_escaped(out, "");
  append_json_escaped(out, "\x1b");
  EXPECT_EQ(out, "[x\\ty\\u001b");
}

// Long texts are scanned many bytes at a time, short ones byte by byte: every byte value at
// every place of a long text is escaped as it is alone (UTF-8 lead bytes, 0x1f/0x20 and 0x7f
// included), with a second one after it in the same or the next block.
TEST(Text, JsonEscapingOfLongTextsIsThatOfEachByte) {
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    const std::string alone = json_quote(std::string(1, byte));
    const std::string inner = alone.substr(1, alone.size() - 2);
    for (size_t at = 0; at < 40; ++at) {
      std::string text(40, 'a');
      text[at] = byte;
      text[(at + 7) % 40] = '"';
      std::string expected;
      for (size_t i = 0; i < text.size(); ++i) {
        expected += i == at ? inner : text[i] == '"' ? std::string("\\\"") : std::string(1, 'a');
      }
      ASSERT_EQ(json_quote(text), '"' + expected + '"') << value << " at " << at;
    }
  }
}

// At each boundary of the encoding's lengths, the bytes, and what decoding gives back.
TEST(Text, Utf8EncodingAndDecodingAtEachLengthBoundary) {
  struct Case {
    char32_t c;
    std::string bytes;
  };
  const Case cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.c));
    std::string out = "x";
    append_utf8(out, c.c);
    EXPECT_EQ(out, "x" + c.bytes);
    EXPECT_TRUE(is_valid_utf8(out));
    out += "\xC3\xA4";  // the next character is not read into this one
    EXPECT_EQ(decode_utf8_at(out, 1), (Utf8Char{c.c, c.bytes.size()}));
    EXPECT_EQ(decode_utf8_at(out, 1 + c.bytes.size()), (Utf8Char{0xE4, 2}));
  }
  // A surrogate is encoded as its three bytes, which are not well-formed.
  std::string surrogate;
  append_utf8(surrogate, 0xD800);
  EXPECT_EQ(surrogate, "\xED\xA0\x80");
  EXPECT_FALSE(is_valid_utf8(surrogate));
}

// Every scalar value comes back from its encoding, and a lossily decoded text is walked character
// by character: the walk re-encodes it exactly and trims as the character classes say.
TEST(Text, Utf8DecodingInvertsEncoding) {
  std::string all;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c == 0xD800) c = 0xE000;
    const size_t at = all.size();
    append_utf8(all, c);
    const Utf8Char decoded = decode_utf8_at(all, at);
    if (decoded != Utf8Char{c, all.size() - at}) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c);
      break;
    }
  }
  const std::string lossy =
      decode_utf8_lossy("\xE2\x80\xA8 a\xF0\x9F\x98\x80\xE2\x82\xFF\xC3\xA4\xE3\x80\x80");
  std::string again;
  std::u32string points;
  for (size_t i = 0; i < lossy.size();) {
    const Utf8Char c = decode_utf8_at(lossy, i);
    append_utf8(again, c.code_point);
    points.push_back(c.code_point);
    i += c.length;
  }
  EXPECT_EQ(again, lossy);
  EXPECT_EQ(points, (std::u32string{0x2028, ' ', 'a', 0x1F600, 0xFFFD, 0xFFFD, 0xE4, 0x3000}));
  EXPECT_EQ(trim_white_space(lossy), lossy.substr(4, lossy.size() - 7));
}

// The JSON grammar a stored fact's text is held to (the cache reader's test shows that it holds
// fact texts to it).
TEST(Text, JsonObjectValidation) {
  const struct {
    const char* text;
    bool object;
  } cases[] = {
      {"{}", true},
      {" \t\r\n{ } \n", true},
      {R"({"a":1,"b":[true,false,null,-0,1.5e+3,"x\"\\\/\b\f\n\r\t\u00aF"],"c":{}})", true},
      {R"({"a":[[],[{}]]})", true},
      {R"({"kind":"k","v":2})", true},
      {" \t\r\n{ \"a\" : [ 1 , -0.5e+3 , 2E-7 , 0 , { } , [ ] ] , \"b\" : null } \n", true},
      {R"({"s":"\"\\\/\b\f\n\r\t\u00e9\uD83D\ude00","t":true,"f":false,"e":"é"})", true},
      {R"({"a":{"b":{"c":[[[{"d":[]}]]]}}})", true},
      {"[]", false},
      {"\"a\"", false},
      {"1", false},
      {"", false},
      {"{", false},
      {"{}}", false},
      {"{} {}", false},
      {R"({"a"})", false},
      {R"({"a":})", false},
      {R"({"a":1,})", false},
      {R"({,"a":1})", false},
      {R"({"a":[1,]})", false},
      {R"({"a":[1 2]})", false},
      {R"({a:1})", false},
      {R"({"a":01})", false},
      {R"({"a":1.})", false},
      {R"({"a":.5})", false},
      {R"({"a":1e})", false},
      {R"({"a":-})", false},
      {R"({"a":+1})", false},
      {R"({"a":"\u00g0"})", false},
      {R"({"a":"\u00a"})", false},
      {R"({"a":"\x41"})", false},
      {"{\"a\":\"\x01\"}", false},
      {R"({"a":tru})", false},
      {R"({"a":NaN})", false},
      {R"({"a":[}]})", false},
      {R"({"a":{]})", false},
      {R"({"kind":"k","v":2)", false},
      {R"({"kind":"k"}})", false},
      {R"({,})", false},
      {R"({"a" 1})", false},
      {R"({'a':1})", false},
      {R"({"a":"open})", false},
      {"{\"a\":1}\v", false},
      {R"([{"a":1}])", false},
      {R"("{}")", false},
      {"   ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_json_object(c.text), c.object);
  }
  // Deep nesting is followed without recursion.
  const size_t depth = 1'000'000;
  const std::string deep = "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  EXPECT_TRUE(is_json_object(deep));
  EXPECT_FALSE(is_json_object(deep.substr(0, deep.size() - 2) + "}"));
}

// Long ASCII runs are checked a word at a time: an ill-formed or multi-byte sequence at any
// offset around the word steps is still seen.
TEST(Text, Utf8ValidityAtEveryOffsetOfALongText) {
  for (size_t at = 0; at < 24; ++at) {
    std::string text(24, 'a');
    SCOPED_TRACE(at);
    EXPECT_TRUE(is_valid_utf8(text));
    text[at] = '\xFF';
    EXPECT_FALSE(is_valid_utf8(text));
    text.replace(at, 1, "\xC3\xA9");
    EXPECT_TRUE(is_valid_utf8(text));
    text.erase(at + 1, 1);  // a lead byte without its continuation
    EXPECT_EQ(is_valid_utf8(text), false);
  }
}

// Against the plain search: random texts over a two-letter alphabet (so the first and last
// bytes of a needle recur everywhere), needles at every offset around the 16-byte steps and at
// the very end, and a text built to make every position a near miss.
TEST(Text, ContainsBytesAgreesWithFind) {
  std::mt19937 rng(3);
  auto random_text = [&](size_t size) {
    std::string text(size, 'a');
    for (char& c : text) c = "ab"[rng() % 2];
    return text;
  };
  for (int round = 0; round < 4000; ++round) {
    const std::string haystack = random_text(rng() % 70);
    const std::string needle = random_text(rng() % 9);
    SCOPED_TRACE(haystack + " / " + needle);
    EXPECT_EQ(contains_bytes(haystack, needle), haystack.find(needle) != std::string::npos);
  }
  for (size_t size = 1; size < 60; ++size) {
    for (size_t at = 0; at + 3 <= size; ++at) {
      std::string haystack(size, '.');
      haystack.replace(at, 3, "x:y");
      EXPECT_TRUE(contains_bytes(haystack, "x:y")) << size << " " << at;
      EXPECT_FALSE(contains_bytes(haystack, "x;y")) << size << " " << at;
    }
  }
  std::string near_misses;
  for (int i = 0; i < 20000; ++i) near_misses += "ab";
  EXPECT_FALSE(contains_bytes(near_misses, "abababababc"));
  EXPECT_TRUE(contains_bytes(near_misses + "c", "ababc"));
  EXPECT_TRUE(contains_bytes("abc", ""));
  EXPECT_FALSE(contains_bytes("", "a"));
  EXPECT_TRUE(contains_bytes(std::string("a\0b", 3), std::string("\0", 1)));
}

}  // namespace
}  // namespace ostrivel::core

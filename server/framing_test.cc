/*
 * Tests both framings from raw bytes to message texts, and from replies back to bytes. Tables of
 * inputs are read to their end by `read_all`, which flattens texts, end and errors into one list
 * that can be compared in a single step. A random test then feeds header fragments through
 * `exercise_input` and checks bounds rather than exact results. The writing tests use an in-memory
 * sink that also counts flushes.
 */
#include "server/framing.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "server/exercise.h"

namespace ostrivel::server {
namespace {

// What reading a whole input gives: every message text, then "<end>" or "<error: ...>".
std::vector<std::string> read_all(const std::string& input, Framing framing, size_t chunk) {
  StringSource source(input, chunk);
  MessageReader reader(source);
  std::vector<std::string> got;
  for (;;) {
    auto message = reader.read_message(framing);
    if (!message) {
      // Reading stops at the first error, so an error is the last entry of a list and no "<end>"
      // follows it.
      got.push_back("<error: " + message.error().message() + ">");
      return got;
    }
    if (!*message) {
      got.push_back("<end>");
      return got;
    }
    got.push_back(**message);
  }
}

// `want` holds the texts in order and closes with the "<end>" or "<error: ...>" entry from
// `read_all`.
struct ReadCase {
  std::string name;
  std::string input;
  std::vector<std::string> want;
};

void check_reads(const std::vector<ReadCase>& cases, Framing framing) {
  for (const ReadCase& c : cases) {
    // The result must not depend on how the bytes arrive. Chunks of 1 split every line end and
    // multi-byte character, chunks of 3 fall at odd places, and 4096 delivers each of these short
    // inputs in one read.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{4096}}) {
      SCOPED_TRACE(c.name + ", chunk " + std::to_string(chunk));
      EXPECT_EQ(read_all(c.input, framing, chunk), c.want);
    }
  }
}

TEST(ContentLengthReaderTest, HeadersLengthsAndBodies) {
  // Some results follow from less obvious rules. In "blank line where headers begin", the "\r\n"
  // left after body "a" is itself a header block without a length, so reading ends and "b" is not
  // reached. In "invalid UTF-8 in a body", the 7 bytes are counted before decoding; 0xFF and the
  // cut-off pair 0xE2 0x82 then become one U+FFFD each. The split literal in the white space case
  // keeps the digit 1 from being taken as part of the hex escape before it.
  const std::vector<ReadCase> cases = {
      {"empty input", "", {"<end>"}},
      {"one message", "Content-Length: 2\r\n\r\n{}", {"{}", "<end>"}},
      {"two messages, bytes read ahead kept",
       "Content-Length: 1\r\n\r\naContent-Length: 1\r\n\r\nb",
       {"a", "b", "<end>"}},
      {"capitals, space before colon, plus sign",
       "CONTENT-LENGTH :+3\r\n\r\nabc",
       {"abc", "<end>"}},
      {"bare line feeds", "Content-Length: 3\n\nabc", {"abc", "<end>"}},
      {"mixed line ends", "Content-Length: 1\r\r\n\nx", {"x", "<end>"}},
      {"other headers ignored",
       "Content-Type: application/json\r\nX: 9\r\nContent-Length: 1\r\nnocolon\r\n\r\nq",
       {"q", "<end>"}},
      {"line of spaces skipped", "Content-Length: 1\r\n   \r\n\r\nz", {"z", "<end>"}},
      {"unicode white space around value",
       "Content-Length:\xC2\xA0"
       "1\xE2\x80\x83\r\n\r\nz",
       {"z", "<end>"}},
      {"zero length", "Content-Length: 0\r\n\r\n", {"", "<end>"}},
      {"last header decides", "Content-Length: 9\r\nContent-Length: 1\r\n\r\nk", {"k", "<end>"}},
      {"negative length", "Content-Length: -5\r\n\r\nhello", {"<end>"}},
      {"inner space", "Content-Length: 5 5\r\n\r\nhello", {"<end>"}},
      {"lone plus", "Content-Length: +\r\n\r\n", {"<end>"}},
      {"double plus", "Content-Length: ++1\r\n\r\nx", {"<end>"}},
      {"empty value", "Content-Length:\r\n\r\n", {"<end>"}},
      {"above 64 bits", "Content-Length: 18446744073709551616\r\n\r\nx", {"<end>"}},
      {"invalid later header clears", "Content-Length: 1\r\nContent-Length: x\r\n\r\nk", {"<end>"}},
      {"blank line where headers begin",
       "Content-Length: 1\r\n\r\na\r\nContent-Length: 1\r\n\r\nb",
       {"a", "<end>"}},
      {"end inside headers", "Content-Length: 1\r\n", {"<end>"}},
      {"end inside a body",
       "Content-Length: 10\r\n\r\nabc",
       {"<error: failed to fill whole buffer>"}},
      {"huge length, short body",
       "Content-Length: 1152921504606846976\r\n\r\n{}",
       {"<error: failed to fill whole buffer>"}},
      {"invalid UTF-8 in a header line",
       "Content-Length: 1\xff\r\n\r\nx",
       {"<error: stream did not contain valid UTF-8>"}},
      {"invalid UTF-8 in a body",
       "Content-Length: 7\r\n\r\n\"a\xff\xe2\x82z\"",
       {"\"a\xEF\xBF\xBD\xEF\xBF\xBDz\"", "<end>"}},
      {"body holding line feeds", "Content-Length: 4\r\n\r\n[\n1]", {"[\n1]", "<end>"}},
  };
  check_reads(cases, Framing::kContentLength);
}

TEST(LineReaderTest, OneTrimmedLinePerMessage) {
  // Here each non-blank line is a message of its own, whether or not it is complete JSON: the
  // object spread over three lines gives three texts. Invalid UTF-8 is an error in this framing,
  // not replaced as in a Content-Length body, so the "{}" after the bad line is not read.
  const std::vector<ReadCase> cases = {
      {"empty input", "", {"<end>"}},
      {"one line", "{}\n", {"{}", "<end>"}},
      {"no final line feed", "{}", {"{}", "<end>"}},
      {"blank lines skipped", "\n\n \t \r\n{}\n\n", {"{}", "<end>"}},
      {"white space around, carriage return", "  {\"a\":1} \t\r\n", {"{\"a\":1}", "<end>"}},
      {"unicode white space trimmed", "\xE3\x80\x80[1]\xC2\x85\n", {"[1]", "<end>"}},
      {"a text over several lines", "{\n\"a\":1\n}\n", {"{", "\"a\":1", "}", "<end>"}},
      {"invalid UTF-8", "{}\n\xff\n{}\n", {"{}", "<error: stream did not contain valid UTF-8>"}},
  };
  check_reads(cases, Framing::kLine);
}

TEST(ContentLengthReaderTest, RandomInputNeitherCrashesNorHoardsMemory) {
  // Fragments rather than random bytes, so that valid headers turn up often enough to reach the
  // body code. The two long numbers are the largest 64-bit value and one too large to parse.
  const std::vector<std::string> pieces = {"Content-Length",
                                           ":",
                                           " ",
                                           "+",
                                           "-",
                                           "0",
                                           "7",
                                           "18446744073709551615",
                                           "99999999999999999999",
                                           "\r",
                                           "\n",
                                           "\r\n",
                                           "{}",
                                           "[1,\"m\"]",
                                           "\xff",
                                           "\xc3\xa9",
                                           "X-A: b"};
  // The fixed seed and the plain remainders, instead of a library distribution, give the same
  // inputs on every run and platform.
  std::mt19937 random(1215);
  for (int round = 0; round < 5000; ++round) {
    std::string input;
    const int length = static_cast<int>(random() % 32);
    for (int i = 0; i < length; ++i) input += pieces[random() % pieces.size()];
    for (const Framing framing : {Framing::kContentLength, Framing::kLine}) {
      // Chunks of 1 to 8 bytes put the read boundaries at varying places within the fragments.
      const ExerciseCount count = exercise_input(input, framing, 1 + random() % 8);
      // A text holds only bytes that were sent, each invalid one turned into three.
      EXPECT_LE(count.bytes, 3 * input.size());
      EXPECT_LE(count.messages, count.texts);
    }
  }
}

TEST(WriteMessageTest, FramesAndFlushesEachMessage) {
  // The reply takes its id, 1, from the request; the expected text also fixes the order of the
  // members and the absence of spaces.
  const Outgoing reply = reply_to(Incoming{Json(1), "m", Json()}, Json(nullptr));
  const std::string text = R"({"jsonrpc":"2.0","id":1,"result":null})";
  {
    StringSink sink;
    ASSERT_TRUE(write_message(sink, Framing::kContentLength, reply));
    // The text is 38 bytes long, so the header must read "Content-Length: 38".
    EXPECT_EQ(sink.bytes(), "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text);
    EXPECT_EQ(sink.flushes(), 1u);
  }
  {
    StringSink sink;
    ASSERT_TRUE(write_message(sink, Framing::kLine, reply));
    // A second message shows that each one gets its own line feed and its own flush.
    ASSERT_TRUE(write_message(sink, Framing::kLine, reply));
    EXPECT_EQ(sink.bytes(), text + "\n" + text + "\n");
    EXPECT_EQ(sink.flushes(), 2u);
  }
  {
    StringSink sink;
    // A request without an id must leave the sink untouched, with not even a flush, and still
    // report success.
    ASSERT_TRUE(make_response(sink, Framing::kLine, Incoming{std::nullopt, "m", Json()}, Json(1)));
    EXPECT_EQ(sink.bytes(), "");
    EXPECT_EQ(sink.flushes(), 0u);
  }
}

}  // namespace
}  // namespace ostrivel::server

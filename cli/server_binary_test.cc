// The `server` command end to end through the built binary: the transport's byte-level
// behaviour on stdin and stdout, and the MCP methods and tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/test_lsp_session.h"
#include "cli/test_stdin_process.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::cli {
namespace {

namespace fs = std::filesystem;
using testing::framed;
using testing::Outcome;
using testing::run_ostrivel_on_input;
using testing::run_program_on_input;

// This reply has no `id` member, even where the rejected text held one, as in `{"id":1}` without a
// method.
const std::string kNotMessage =
    R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"not a JSON-RPC message"}})";

// `id` is pasted in as JSON text, so a string id must bring its own quotes: `"s"` with them, `-7`
// without.
std::string no_method(const std::string& id, const std::string& method) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32601,"message":"no method `)" +
         method + R"(`"}})";
}

std::string lines(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) out += text + "\n";
  return out;
}

struct TransportCase {
  std::string name;
  std::string input;
  std::string out;
  // Cases that end normally leave out the status and the error text; these defaults then demand
  // status 0 and a silent standard error.
  int status = 0;
  std::string err = "";
};

// Starts a new process for each case, so no state carries over. Output is compared whole, so a
// surplus reply fails as well as a missing one, and a failed case doesn't stop those after it.
void check_transport(const std::vector<std::string>& args,
                     const std::vector<TransportCase>& cases) {
  for (const TransportCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = run_ostrivel_on_input(args, c.input);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.err, c.err);
  }
}

// Each line stands alone as one message: an object spread over three lines gives three errors, and
// blank lines give nothing. Invalid UTF-8 ends the connection with status 2, so of the pings
// around the bad line only the first is answered. In array form the id comes first and the method
// second, and a null id silences the reply there too, so four inputs yield three replies. An
// object used as an id comes back with its members sorted.
TEST(ServerBinaryTest, LineFramingByteForByte) {
  const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string kPong = R"({"jsonrpc":"2.0","id":1,"result":{}})";
  const std::vector<TransportCase> cases = {
      {"empty input", "", ""},
      {"blank lines and lines of blanks", "\n\n \t \r\n\n", ""},
      {"white space around, carriage return", "  " + kPing + " \t\r\n", lines({kPong})},
      {"no final line feed", kPing, lines({kPong})},
      {"a text over several lines", "{\n\"id\":1,\"method\":\"ping\"\n}\n",
       lines({kNotMessage, kNotMessage, kNotMessage})},
      {"two texts on one line", kPing + " " + kPing + "\n", lines({kNotMessage})},
      {"invalid UTF-8 in a line", kPing + "\n\xff\n" + kPing + "\n", lines({kPong}), 2,
       "ostrivel: stream did not contain valid UTF-8\n"},
      {"invalid UTF-8 escaped in a string is kept whole",
       R"({"id":"\u00e9","method":"nope"})"
       "\n",
       lines({no_method(R"("é")", "nope")})},
      {"ids of every type come back",
       lines({R"({"id":"s","method":"m"})", R"({"id":-7,"method":"m"})",
              R"({"id":18446744073709551615,"method":"m"})", R"({"id":false,"method":"m"})",
              R"({"id":[1,[]],"method":"m"})", R"({"id":{"z":1,"a":{"y":0,"b":1}},"method":"m"})"}),
       lines({no_method(R"("s")", "m"), no_method("-7", "m"),
              no_method("18446744073709551615", "m"), no_method("false", "m"),
              no_method("[1,[]]", "m"), no_method(R"({"a":{"b":1,"y":0},"z":1})", "m")})},
      {"a null id gets no reply",
       lines({R"({"id":null,"method":"m"})", R"({"id":null,"method":"ping"})"}), ""},
      {"array form", lines({R"([7,"ping"])", R"([null,"ping"])", R"(["m"])", "[]"}),
       lines({R"({"jsonrpc":"2.0","id":7,"result":{}})", kNotMessage, kNotMessage})},
      {"a batch is not a message", lines({"[" + kPing + "," + kPing + "]"}), lines({kNotMessage})},
      {"jsonrpc neither required nor compared",
       lines({R"({"id":1,"method":"ping"})", R"({"jsonrpc":"1.0","id":1,"method":"ping"})"}),
       lines({kPong, kPong})},
      {"method missing, a number", lines({R"({"id":1})", R"({"id":1,"method":5})"}),
       lines({kNotMessage, kNotMessage})},
      {"duplicate member, byte-order mark",
       lines({R"({"id":1,"id":2,"method":"ping"})", "\xEF\xBB\xBF" + kPing}),
       lines({kNotMessage, kNotMessage})},
      {"methods compare by exact bytes", lines({R"({"id":1,"method":"Ping"})"}),
       lines({no_method("1", "Ping")})},
  };
  check_transport({"server", "--protocol", "mcp"}, cases);
}

// A header block without a usable length ends the connection quietly, with status 0 and no reply;
// that covers a negative length, an unreadable one after a valid one, and a blank line where
// headers should begin. A length of 0 is usable, and its empty body is answered as not a message.
// Invalid UTF-8 is fatal in a header, but in a body each bad byte becomes U+FFFD and the message
// is still answered, unlike in line framing.
TEST(ServerBinaryTest, ContentLengthFramingByteForByte) {
  // Methods nobody knows keep these answers to the transport alone.
  const std::string kBody = R"({"jsonrpc":"2.0","id":1,"method":"x/nope"})";
  const std::string kReply = framed(no_method("1", "x/nope"));
  // The huge length is 2^60 bytes. It must fail exactly like the body that is cut short, because
  // the input ran out and not because an allocation failed.
  const std::vector<TransportCase> cases = {
      {"empty input", "", ""},
      {"one message", framed(kBody), kReply},
      {"capitals, space before colon, plus sign",
       "CONTENT-LENGTH :+" + std::to_string(kBody.size()) + "\r\n\r\n" + kBody, kReply},
      {"bare line feeds, other headers",
       "Content-Type: x\nContent-Length: " + std::to_string(kBody.size()) + "\n\n" + kBody, kReply},
      {"line of spaces inside the headers",
       "Content-Length: " + std::to_string(kBody.size()) + "\r\n   \r\n\r\n" + kBody, kReply},
      {"negative length", "Content-Length: -5\r\n\r\n" + kBody, ""},
      {"inner space", "Content-Length: 5 5\r\n\r\n" + kBody, ""},
      {"a later invalid length", "Content-Length: 43\r\nContent-Length: x\r\n\r\n" + kBody, ""},
      {"blank line where headers begin", framed(kBody) + "\r\n" + framed(kBody), kReply},
      {"zero length", "Content-Length: 0\r\n\r\n", framed(kNotMessage)},
      {"body cut short", "Content-Length: 99\r\n\r\n" + kBody, "", 2,
       "ostrivel: failed to fill whole buffer\n"},
      {"huge announced length", "Content-Length: 1152921504606846976\r\n\r\n" + kBody, "", 2,
       "ostrivel: failed to fill whole buffer\n"},
      {"invalid UTF-8 in a header line", "Content-Length: 2\xff\r\n\r\n{}", "", 2,
       "ostrivel: stream did not contain valid UTF-8\n"},
      {"invalid UTF-8 in a body", framed("{\"id\":\"a\xff\",\"method\":\"x/nope\"}"),
       framed(no_method("\"a\xEF\xBF\xBD\"", "x/nope"))},
  };
  check_transport({"server", "--protocol", "lsp"}, cases);
}

// A sanitizer reserves more address space than the limit below allows (g++ and clang).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSTRIVEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature test has an `#if` of its own because a preprocessor without `__has_feature` could
// not parse the call, even behind a `defined` check in the same condition.
#define OSTRIVEL_SANITIZED 1
#endif
#endif

#ifndef OSTRIVEL_SANITIZED
// `ulimit -v` counts in KiB, so 524288 is the 512 MiB. The shell takes the first argument after
// its script as `$0`, here the binary, and `exec` replaces the shell with it, so the limit and the
// exit status both belong to the server. Reserving the announced size up front would fail with
// something other than the short-body error expected below.
TEST(ServerBinaryTest, AnAnnouncedLengthCostsNoMemoryOfItsOwn) {
  // 8 GiB announced, under a 512 MiB address-space limit.
  const Outcome got = run_program_on_input(
      "/bin/sh", {"-c", "ulimit -v 524288 && exec \"$0\" server --protocol lsp", OSTRIVEL_BINARY},
      "Content-Length: 8589934592\r\n\r\n{}");
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.err, "ostrivel: failed to fill whole buffer\n");
}
#endif

TEST(ServerBinaryTest, ProtocolsAndFailuresOfTheConnection) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"server", "--protocol", "nope"},
       "ostrivel: unknown --protocol `nope`\n  expected: lsp, mcp\n"},
      {{"server", "--protocol", "MCP"},
       "ostrivel: unknown --protocol `MCP`\n  expected: lsp, mcp\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2]);
    const Outcome got = run_ostrivel_on_input(c.args, R"({"id":1,"method":"ping"})");
    EXPECT_EQ(got.status, 2);
    // A valid ping waits on standard input, so empty output shows that the protocol name is
    // refused before any message is answered.
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, c.err);
  }
  // A peer that closed its end: the write fails, the process is not killed by a signal.
  const Outcome closed = run_program_on_input(OSTRIVEL_BINARY, {"server", "--protocol", "mcp"},
                                              R"({"id":1,"method":"ping"})", {"PATH=/usr/bin:/bin"},
                                              testing::StreamSetup::kStdoutBrokenPipe);
  // Writing to a pipe without a reader raises SIGPIPE, which kills a process by default. Only if
  // the signal is not left at that default can the write return error 32 and the process exit with
  // its own status.
  EXPECT_FALSE(closed.signalled);
  EXPECT_EQ(closed.status, 2);
  EXPECT_EQ(closed.err, "ostrivel: Broken pipe (os error 32)\n");
}

}  // namespace
}  // namespace ostrivel::cli

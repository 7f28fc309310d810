/*
 * Drives the connection loop from strings in memory and checks the bytes written, the status
 * returned and which handlers ran. `run_framed` builds the connection around two small handlers,
 * `echo` and `stop`, and records their calls. The tests cover dispatch and refusals, both
 * framings, and failed reads and writes.
 */
#include "server/transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrivel::server {
namespace {

// Fails every write after the first `allowed` ones.
class FailingSink final : public ByteSink {
 public:
  explicit FailingSink(int allowed) : allowed_(allowed) {}
  Result<void, ServerError> write(std::string_view bytes) override {
    // The count is tested before it drops: with `allowed` 0 the very first write fails, with 1 the
    // second does.
    if (allowed_-- <= 0) return Unexpected(ServerError("Broken pipe (os error 32)"));
    bytes_ += bytes;
    return Ok{};
  }
  Result<void, ServerError> flush() override { return Ok{}; }
  std::string bytes_;

 private:
  int allowed_;
};

struct LoopRun {
  Result<uint8_t, ServerError> status;
  std::vector<std::string> seen;  // the methods the handlers were given
};

LoopRun run_framed(const std::string& input, ByteSink& sink, Framing framing) {
  // Declared ahead of the method table because both handlers record into it by reference.
  LoopRun run{uint8_t{0}, {}};
  const ServerSettings settings{".", ".", std::nullopt};
  const MethodTable methods = {
      {"echo",
       [&run](Connection& connection, const Incoming& request) -> Result<Flow, ServerError> {
         run.seen.push_back("echo");
         if (auto sent = connection.reply(request, request.params); !sent) {
           return Unexpected(std::move(sent).error());
         }
         return Flow::kContinue;
       }},
      {"stop",
       [&run](Connection&, const Incoming&) -> Result<Flow, ServerError> {
         run.seen.push_back("stop");
         return Flow::kEnd;
       }},
  };
  StringSource source(input);
  MessageReader reader(source);
  Connection connection(sink, framing, settings);
  run.status = run_connection(reader, connection, methods);
  return run;
}

LoopRun run_lines(const std::string& input, ByteSink& sink) {
  return run_framed(input, sink, Framing::kLine);
}

std::string content_length(const std::string& text) {
  // The length counts bytes, not characters: one U+FFFD in the text adds three.
  return "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

TEST(RunConnectionTest, DispatchesAnswersAndEnds) {
  struct Case {
    std::string name;
    std::string input;
    std::string want_out;
    std::vector<std::string> want_seen;
  };
  const std::string kNotMessage =
      R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"not a JSON-RPC message"}})"
      "\n";
  // Inputs without a final newline show that the last line is still read. `[1,"echo"]` is a
  // message in array form, id then method, whereas an array of request objects is refused as a
  // whole with a single error. `Echo` misses `echo` because names match by exact bytes, and a null
  // id gets no answer, like a missing one.
  const std::vector<Case> cases = {
      {"empty input", "", "", {}},
      {"known method",
       R"({"id":1,"method":"echo","params":[2]})"
       "\n",
       R"({"jsonrpc":"2.0","id":1,"result":[2]})"
       "\n",
       {"echo"}},
      {"notification of a known method", R"({"method":"echo"})", "", {"echo"}},
      {"unknown method",
       R"({"id":"a","method":"Echo"})",
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"no method `Echo`"}})"
       "\n",
       {}},
      {"unknown method, null id", R"({"id":null,"method":"nope"})", "", {}},
      {"not a message, then on",
       "{\n[1,\"echo\"]\n",
       kNotMessage + R"({"jsonrpc":"2.0","id":1,"result":null})" + "\n",
       {"echo"}},
      {"two texts on one line", R"({"method":"echo"} {"method":"echo"})", kNotMessage, {}},
      {"a batch", R"([{"id":1,"method":"echo"},{"id":2,"method":"echo"}])", kNotMessage, {}},
      {"handler ends the connection", "[1,\"stop\"]\n[2,\"echo\"]\n", "", {"stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringSink sink;
    LoopRun run = run_lines(c.input, sink);
    ASSERT_TRUE(run.status);
    EXPECT_EQ(*run.status, 0);
    EXPECT_EQ(sink.bytes(), c.want_out);
    EXPECT_EQ(run.seen, c.want_seen);
  }
}

TEST(RunConnectionTest, UnpairedSurrogateEscapesAreAnsweredInBothFramings) {
  // JSON.stringify writes a lone surrogate as such an escape; the peer waits for its answer.
  const std::vector<std::string> requests = {
      R"({"id":1,"method":"echo","params":{"name":"a\ud800"}})",
      R"({"id":2,"method":"nope","params":["\udc00"]})",
  };
  const std::vector<std::string> replies = {
      R"({"jsonrpc":"2.0","id":1,"result":{"name":"a)"
      "\xEF\xBF\xBD"
      R"("}})",
      R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"no method `nope`"}})",
  };
  for (const Framing framing : {Framing::kLine, Framing::kContentLength}) {
    SCOPED_TRACE(framing == Framing::kLine ? "line" : "content-length");
    const auto frame = [framing](const std::string& text) {
      return framing == Framing::kLine ? text + "\n" : content_length(text);
    };
    StringSink sink;
    LoopRun run = run_framed(frame(requests[0]) + frame(requests[1]), sink, framing);
    ASSERT_TRUE(run.status);
    EXPECT_EQ(sink.bytes(), frame(replies[0]) + frame(replies[1]));
    EXPECT_EQ(run.seen, std::vector<std::string>{"echo"});
  }
}

TEST(RunConnectionTest, ReadAndWriteFailuresEndTheConnectionAtOnce) {
  {
    // A byte that is not UTF-8 is a read failure, not a text to refuse and pass over: the third
    // line never reaches `echo`.
    StringSink sink;
    LoopRun run = run_lines("[1,\"echo\"]\n\xff\n[2,\"echo\"]\n", sink);
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error().message(), "stream did not contain valid UTF-8");
    EXPECT_EQ(run.seen, std::vector<std::string>{"echo"});
  }
  // With no write allowed, each input fails at a different one: the handler's reply, the refusal
  // of a text that does not parse, and the unknown-method reply.
  for (const std::string input :
       {"[1,\"echo\"]\n[2,\"echo\"]\n", "x\n[2,\"echo\"]\n", "[1,\"nope\"]\n[2,\"echo\"]\n"}) {
    SCOPED_TRACE(input);
    FailingSink sink(0);
    LoopRun run = run_lines(input, sink);
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error().message(), "Broken pipe (os error 32)");
    // The first input runs `echo` once before its reply fails; the other two end before any
    // handler runs.
    EXPECT_LE(run.seen.size(), 1u);
  }
}

}  // namespace
}  // namespace ostrivel::server

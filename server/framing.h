#pragma once
/// Reading and writing message texts in the two framings, over byte streams that stand for
/// standard input and standard output.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "server/message.h"
#include "server/server_error.h"

namespace ostrivel::server {

/// Where a connection's bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// Reads at most `size` bytes into `buffer`; 0 means end of input.
  virtual Result<size_t, ServerError> read(char* buffer, size_t size) = 0;
};

/// Where a connection's bytes go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  /// Writes all of `bytes`.
  virtual Result<void, ServerError> write(std::string_view bytes) = 0;
  /// Hands everything written so far on.
  virtual Result<void, ServerError> flush() = 0;
};

/// A file descriptor read directly; interrupted reads are retried.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  Result<size_t, ServerError> read(char* buffer, size_t size) override;

 private:
  int fd_;
};

/// A file descriptor written directly, so nothing waits in a buffer of ours; interrupted writes
/// are retried.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  Result<void, ServerError> write(std::string_view bytes) override;
  Result<void, ServerError> flush() override { return Ok{}; }

 private:
  int fd_;
};

/// Bytes held in memory, handed out at most `chunk` at a time (for tests and fuzzing).
class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string bytes, size_t chunk = 4096)
      : bytes_(std::move(bytes)), chunk_(chunk == 0 ? 1 : chunk) {}
  Result<size_t, ServerError> read(char* buffer, size_t size) override;

 private:
  std::string bytes_;
  size_t chunk_;
  size_t pos_ = 0;
};

/// Collects what is written (for tests).
class StringSink final : public ByteSink {
 public:
  Result<void, ServerError> write(std::string_view bytes) override;
  Result<void, ServerError> flush() override;

  const std::string& bytes() const { return bytes_; }
  /// How many times `flush` was called.
  size_t flushes() const { return flushes_; }

 private:
  std::string bytes_;
  size_t flushes_ = 0;
};

/// The connection's one buffered reader: bytes read ahead of one message stay for the next.
class MessageReader {
 public:
  explicit MessageReader(ByteSource& source);

  /// The next message's text; nothing at end of input (also for a header block without a valid
  /// Content-Length); or the read failure: "stream did not contain valid UTF-8", "failed to fill
  /// whole buffer", or the operating system's error. A body is decoded as UTF-8 with U+FFFD for
  /// each invalid sequence; it is gathered as its bytes arrive, so an announced length costs no
  /// memory beyond what is actually sent.
  Result<std::optional<std::string>, ServerError> read_message(Framing framing);

 private:
  Result<std::optional<std::string>, ServerError> read_content_length();
  Result<std::optional<std::string>, ServerError> read_line_message();
  /// The next line with its line feed, up to the end of input when none follows; nothing when
  /// the input ends before a line begins. A line that is not UTF-8 is an error.
  Result<std::optional<std::string>, ServerError> read_line();
  Result<std::string, ServerError> read_exact(uint64_t length);
  /// Refills an empty buffer; false at end of input.
  Result<bool, ServerError> fill();

  ByteSource& source_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

/// The Content-Length value of a header value: digits after at most one "+", Unicode white
/// space around it, at most the largest unsigned 64-bit number; nothing when it is not one.
std::optional<uint64_t> parse_content_length(std::string_view value);

/// Serialises `message`, frames it ("Content-Length: {}\r\n\r\n{}" or "{}\n"), writes it and
/// flushes. The first failure of the write or the flush is returned.
Result<void, ServerError> write_message(ByteSink& output, Framing framing, const Outgoing& message);

/// Writes the reply to `request` in `framing`; writes nothing for a request without an id.
Result<void, ServerError> make_response(ByteSink& output, Framing framing, const Incoming& request,
                                        MethodOutcome outcome);

}  // namespace ostrivel::server

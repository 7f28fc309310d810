/*
 * Moves message texts between byte streams and callers. On the way in, `fill` is the one place
 * that reads the source; lines and bodies are both cut from its buffer, so whatever follows a
 * message stays there for the next call. On the way out, a message is serialised, framed, written
 * in one call and flushed. Read failures and end of input are kept apart throughout: the first is
 * an error, the second an empty optional.
 */
#include "server/framing.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "core/text.h"

namespace ostrivel::server {
namespace {

// Both the size of the read buffer and the most that is reserved up front for a body.
constexpr size_t kBufferSize = 64 * 1024;

ServerError not_utf8() { return ServerError("stream did not contain valid UTF-8"); }

// Removes every trailing CR and LF, not just one pair, so a line of "\r\r\n" also counts as blank.
std::string_view strip_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

bool is_content_length(std::string_view name) {
  return core::ascii_lowercase(core::trim_white_space(name)) == "content-length";
}

}  // namespace

Result<size_t, ServerError> FdSource::read(char* buffer, size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, size);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Unexpected(ServerError::from_errno(errno));
  }
}

Result<void, ServerError> FdSink::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Unexpected(ServerError::from_errno(errno));
    }
    // The system may accept only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return Ok{};
}

Result<size_t, ServerError> StringSource::read(char* buffer, size_t size) {
  // With 6 bytes left, a chunk of 4 and a large buffer, successive calls give 4, 2 and then 0,
  // which means end of input.
  const size_t n = std::min({size, chunk_, bytes_.size() - pos_});
  std::memcpy(buffer, bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

Result<void, ServerError> StringSink::write(std::string_view bytes) {
  bytes_ += bytes;
  return Ok{};
}

Result<void, ServerError> StringSink::flush() {
  ++flushes_;
  return Ok{};
}

MessageReader::MessageReader(ByteSource& source) : source_(source), buffer_(kBufferSize) {}

Result<bool, ServerError> MessageReader::fill() {
  // Unread bytes must be used up before the next read, which overwrites the buffer from its start.
  if (begin_ < end_) return true;
  auto got = source_.read(buffer_.data(), buffer_.size());
  if (!got) return Unexpected(std::move(got).error());
  begin_ = 0;
  end_ = *got;
  return end_ > 0;
}

Result<std::optional<std::string>, ServerError> MessageReader::read_line() {
  std::string line;
  // Tells an input that has ended from a last line without a line feed, which is still returned.
  bool any = false;
  for (;;) {
    auto more = fill();
    if (!more) return Unexpected(std::move(more).error());
    if (!*more) break;
    any = true;
    const char* start = buffer_.data() + begin_;
    const char* stop = buffer_.data() + end_;
    const char* feed = std::find(start, stop, '\n');
    const bool found = feed != stop;
    const char* taken_end = found ? feed + 1 : stop;
    line.append(start, taken_end);
    begin_ += static_cast<size_t>(taken_end - start);
    if (found) break;
  }
  if (!any) return std::optional<std::string>();
  // Checked on the whole line, since a character may be split between two reads.
  if (!core::is_valid_utf8(line)) return Unexpected(not_utf8());
  return std::optional<std::string>(std::move(line));
}

Result<std::string, ServerError> MessageReader::read_exact(uint64_t length) {
  std::string body;
  // Grown as bytes arrive: a peer announcing more than it sends costs only what it sent.
  body.reserve(static_cast<size_t>(std::min<uint64_t>(length, kBufferSize)));
  uint64_t missing = length;
  // A length of 0 skips the loop, so an empty body is returned without waiting for more input.
  while (missing > 0) {
    auto more = fill();
    if (!more) return Unexpected(std::move(more).error());
    if (!*more) return Unexpected(ServerError("failed to fill whole buffer"));
    const size_t n = static_cast<size_t>(std::min<uint64_t>(missing, end_ - begin_));
    body.append(buffer_.data() + begin_, n);
    begin_ += n;
    missing -= n;
  }
  return body;
}

std::optional<uint64_t> parse_content_length(std::string_view value) {
  value = core::trim_white_space(value);
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t number = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. After 1844674407370955161 a digit 5 passes and gives
    // the largest 64-bit number; for a digit 6 the limit drops to 1844674407370955160 and the
    // value is refused.
    if (number > (kMax - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

Result<std::optional<std::string>, ServerError> MessageReader::read_content_length() {
  std::optional<uint64_t> length;
  for (;;) {
    auto line = read_line();
    if (!line) return Unexpected(std::move(line).error());
    // Input that ends inside the headers gives nothing, even when a valid length was already seen.
    if (!*line) return std::optional<std::string>();
    const std::string_view header = strip_line_end(**line);
    if (header.empty()) break;
    const size_t colon = header.find(':');
    if (colon == std::string_view::npos || !is_content_length(header.substr(0, colon))) continue;
    // The last Content-Length decides; an invalid one clears an earlier valid one.
    length = parse_content_length(header.substr(colon + 1));
  }
  if (!length) return std::optional<std::string>();
  auto body = read_exact(*length);
  if (!body) return Unexpected(std::move(body).error());
  // Almost every body is valid already: it is then kept, not decoded into a copy.
  if (core::is_valid_utf8(*body)) return std::optional<std::string>(std::move(*body));
  // Decoding comes after the read because the announced length counts the raw bytes, and
  // replacement characters change the size.
  return std::optional<std::string>(core::decode_utf8_lossy(*body));
}

Result<std::optional<std::string>, ServerError> MessageReader::read_line_message() {
  for (;;) {
    auto line = read_line();
    // Passes on both a read failure and the end of input; only blank lines go round again.
    if (!line || !*line) return line;
    const std::string_view text = core::trim_white_space(**line);
    if (!text.empty()) return std::optional<std::string>(std::string(text));
  }
}

Result<std::optional<std::string>, ServerError> MessageReader::read_message(Framing framing) {
  return framing == Framing::kContentLength ? read_content_length() : read_line_message();
}

Result<void, ServerError> write_message(ByteSink& output, Framing framing,
                                        const Outgoing& message) {
  std::string framed = serialize_outgoing(message);
  if (framing == Framing::kContentLength) {
    // The size is taken before the header is inserted, so it counts the bytes of the body alone.
    framed.insert(0, fmt::format("Content-Length: {}\r\n\r\n", framed.size()));
  } else {
    framed.push_back('\n');
  }
  if (auto written = output.write(framed); !written) return written;
  return output.flush();
}

Result<void, ServerError> make_response(ByteSink& output, Framing framing, const Incoming& request,
                                        MethodOutcome outcome) {
  // Without an id there is nobody to answer: the outcome is dropped, and the call succeeds without
  // a write or a flush.
  if (!request.id) return Ok{};
  return write_message(output, framing, reply_to(request, std::move(outcome)));
}

}  // namespace ostrivel::server

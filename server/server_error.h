#pragma once
/// The servers' error value: a failed read or write of the connection, or an unknown protocol.

#include <string>
#include <utility>

namespace ostrivel::server {

/// A failure that ends a connection; `message()` is the whole user-facing text.
class ServerError {
 public:
  explicit ServerError(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }

  /// An error the operating system reported: "{} (os error {})" with the system's description
  /// and the error number.
  static ServerError from_errno(int errnum);

  friend bool operator==(const ServerError&, const ServerError&) = default;

 private:
  std::string message_;
};

}  // namespace ostrivel::server

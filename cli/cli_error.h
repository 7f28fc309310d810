#pragma once
/// The front end's error value and the wrappers that build it from lower errors.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/os_error.h"

namespace ostrivel::cli {

/// A message for the user and an optional cause. `main` prints `display()` after "ostrivel: ".
class CliError {
 public:
  explicit CliError(std::string message) : message_(std::move(message)) {}
  CliError(std::string message, CliError cause)
      : message_(std::move(message)), cause_(std::make_shared<const CliError>(std::move(cause))) {}

  /// Any lower error value with a `message()` text (a `GitError`, `ConfigError` or
  /// `EngineError`): the message is that text, there is no cause.
  template <typename E>
  requires requires(const E& e) { std::string(e.message()); }
  static CliError from(const E& error) { return CliError(std::string(error.message())); }

  const std::string& message() const { return message_; }
  const CliError* cause() const { return cause_.get(); }

  /// The message followed, for each cause in order, by ": " and that cause's message.
  std::string display() const;

 private:
  std::string message_;
  std::shared_ptr<const CliError> cause_;
};

using core::os_error_text;

/// A failed input/output operation (a write to stdout or stderr, say) as a `CliError`.
CliError io_error(int errnum);

/// "cannot write `{}`: {}"
CliError cannot_write_error(const std::filesystem::path& path, std::string_view reason);
/// "cannot create `{}`: {}"
CliError cannot_create_error(const std::filesystem::path& path, std::string_view reason);
/// "cannot watch `{}`: {}"
CliError cannot_watch_error(const std::filesystem::path& path, std::string_view reason);
/// "unknown --format `{}`\n  expected: human, json, sarif, agent"
CliError unknown_format_error(std::string_view format);

}  // namespace ostrivel::cli

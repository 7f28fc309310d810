/*
 * Joins an error's chain of causes into one text and builds the front end's fixed messages, so
 * that callers supply only the path, reason or format.
 */
#include "cli/cli_error.h"

#include <fmt/format.h>

namespace ostrivel::cli {

std::string CliError::display() const {
  std::string out = message_;
  // The walk goes from the outermost cause inwards: message `a` caused by `b`, itself caused by
  // `c`, gives `a: b: c`. Without a cause the message stands alone.
  for (const CliError* cause = cause_.get(); cause != nullptr; cause = cause->cause_.get()) {
    out += ": ";
    out += cause->message_;
  }
  return out;
}

CliError io_error(int errnum) { return CliError(os_error_text(errnum)); }

CliError cannot_write_error(const std::filesystem::path& path, std::string_view reason) {
  return CliError(fmt::format("cannot write `{}`: {}", path.native(), reason));
}

CliError cannot_create_error(const std::filesystem::path& path, std::string_view reason) {
  return CliError(fmt::format("cannot create `{}`: {}", path.native(), reason));
}

CliError cannot_watch_error(const std::filesystem::path& path, std::string_view reason) {
  return CliError(fmt::format("cannot watch `{}`: {}", path.native(), reason));
}

CliError unknown_format_error(std::string_view format) {
  return CliError(
      fmt::format("unknown --format `{}`\n  expected: human, json, sarif, agent", format));
}

}  // namespace ostrivel::cli

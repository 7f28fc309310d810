/*
 * Formats a system error as its description and number, turning a bare errno into a
 * generic-category error code first.
 */
#include "core/os_error.h"

#include <fmt/format.h>

namespace ostrivel::core {

std::string os_error_text(int errnum) {
  return os_error_text(std::error_code(errnum, std::generic_category()));
}

std::string os_error_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

}  // namespace ostrivel::core

#pragma once
/// The one text of an error the operating system reported.

#include <string>
#include <system_error>

namespace ostrivel::core {

/// "{} (os error {})": the system's description of the error and its number.
std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& error);

}  // namespace ostrivel::core

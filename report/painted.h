#pragma once
// Private to its folder.
/// A text shown in one terminal colour when colour is on.

#include <string>
#include <string_view>

namespace ostrivel::report {

/// SGR parameters the reports use.
inline constexpr std::string_view kRed = "31";
inline constexpr std::string_view kYellow = "33";
inline constexpr std::string_view kGreen = "32";
inline constexpr std::string_view kDim = "2";

struct Painted {
  std::string_view code;  ///< the SGR parameter, e.g. "31"
  std::string_view text;
  bool enabled = false;  ///< colour on
};

/// Appends `painted` to `out`: ESC "[" code "m" text ESC "[0m" when enabled, the text alone
/// otherwise.
void fmt_painted(std::string& out, const Painted& painted);

}  // namespace ostrivel::report

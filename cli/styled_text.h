#pragma once
/// Text that the command-line parser prints, kept as styled segments so that each output stream
/// can be rendered with or without terminal colours.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrivel::cli {

/// The role of a segment; each role maps to one terminal style.
enum class TextStyle {
  kPlain,
  kHeading,  ///< section headings such as "Usage:" (bold, underlined)
  kLiteral,  ///< names the user types: commands and options (bold)
  kError,    ///< the "error:" label (bold red)
  kInvalid,  ///< the offending value (yellow)
  kValid,    ///< a suggested value and the "tip:" label (green)
};

/// A sequence of styled segments.
class StyledText {
 public:
  StyledText& add(TextStyle style, std::string_view text);
  StyledText& plain(std::string_view text) { return add(TextStyle::kPlain, text); }
  StyledText& heading(std::string_view text) { return add(TextStyle::kHeading, text); }
  StyledText& literal(std::string_view text) { return add(TextStyle::kLiteral, text); }
  StyledText& error(std::string_view text) { return add(TextStyle::kError, text); }
  StyledText& invalid(std::string_view text) { return add(TextStyle::kInvalid, text); }
  StyledText& valid(std::string_view text) { return add(TextStyle::kValid, text); }
  StyledText& append(const StyledText& other);

  /// The text with ANSI escape sequences around styled segments when `colour`, else plain.
  std::string render(bool colour) const;

 private:
  std::vector<std::pair<TextStyle, std::string>> parts_;
};

/// Reads one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

/// The process environment.
EnvLookup process_env();

/// Whether parser output on a stream is coloured: `NO_COLOR` non-empty gives plain text; else
/// `CLICOLOR_FORCE` non-empty gives colour; else `CLICOLOR` "0" gives plain text; else colour
/// only on a terminal whose `TERM` is set and not "dumb", or when `CLICOLOR` or `CI` is set.
bool stream_wants_colour(bool is_terminal, const EnvLookup& env);

}  // namespace ostrivel::cli

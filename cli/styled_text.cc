/*
 * Collects text as styled segments and adds escape sequences only when rendering, so one text can
 * serve a coloured and a plain stream. The colour decision reads variables through a passed-in
 * lookup, so it doesn't depend on the real environment.
 */
#include "cli/styled_text.h"

#include <cstdlib>

namespace ostrivel::cli {
namespace {

std::string_view escape_for(TextStyle style) {
  switch (style) {
    case TextStyle::kPlain:
      return "";
    case TextStyle::kHeading:
      return "\x1b[1m\x1b[4m";
    case TextStyle::kLiteral:
      return "\x1b[1m";
    case TextStyle::kError:
      return "\x1b[1m\x1b[31m";
    case TextStyle::kInvalid:
      return "\x1b[33m";
    case TextStyle::kValid:
      return "\x1b[32m";
  }
  return "";
}

bool non_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

StyledText& StyledText::add(TextStyle style, std::string_view text) {
  if (text.empty()) return *this;
  // Neighbours of one style merge, so they share a single escape and reset.
  if (!parts_.empty() && parts_.back().first == style) {
    parts_.back().second.append(text);
  } else {
    parts_.emplace_back(style, std::string(text));
  }
  return *this;
}

StyledText& StyledText::append(const StyledText& other) {
  for (const auto& [style, text] : other.parts_) add(style, text);
  return *this;
}

std::string StyledText::render(bool colour) const {
  std::string out;
  for (const auto& [style, text] : parts_) {
    std::string_view escape = colour ? escape_for(style) : "";
    out.append(escape);
    out.append(text);
    // Plain segments have no escape, so they get no reset either.
    if (!escape.empty()) out.append("\x1b[0m");
  }
  return out;
}

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied, because a later change to the environment may overwrite the returned buffer.
    return std::string(value);
  };
}

bool stream_wants_colour(bool is_terminal, const EnvLookup& env) {
  if (non_empty(env("NO_COLOR"))) return false;
  if (non_empty(env("CLICOLOR_FORCE"))) return true;
  std::optional<std::string> clicolor = env("CLICOLOR");
  if (clicolor && *clicolor == "0") return false;
  if (!is_terminal) return false;
  std::optional<std::string> term = env("TERM");
  // Only terminals get this far: `CLICOLOR` or `CI`, even when empty, makes up for a missing or
  // "dumb" `TERM`, but not for a missing terminal.
  return (term && *term != "dumb") || clicolor.has_value() || env("CI").has_value();
}

}  // namespace ostrivel::cli

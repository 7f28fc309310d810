/*
 * Turns a classified `JsError` into the text the user reads. `message()` visits the variant with
 * `Render`, which has one overload per kind. The kinds that carry a stack append `stack_text`,
 * which is either empty or starts with its own newline, so it follows the message with no
 * separator.
 */
#include "js/js_error.h"

#include <fmt/format.h>

#include <string_view>

#include "core/text.h"

namespace ostrivel::js {
namespace {

bool is_blank(std::string_view text) {
  return core::trim_white_space(core::decode_utf8_lossy(text)).empty();
}

std::string stack_text(const std::optional<std::string>& stack) {
  if (!stack || is_blank(*stack)) return {};
  // `rest` and `line` are views into this string, so it must outlive the loop.
  const std::string valid = core::decode_utf8_lossy(*stack);
  std::string_view rest = valid;
  std::string out;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Without a newline left, `end + 1` would wrap to 0 and the loop would never finish, so the
    // last line empties `rest` explicitly.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    // Only the end is trimmed: the leading indentation of a frame is kept.
    const std::string_view trimmed = core::trim_white_space(line);
    if (trimmed.empty()) {
      line = line.substr(0, 0);
    } else {
      // The pointer difference is the width of the indentation: for "    at f  " it is 4, plus 4
      // for "at f", which keeps 8 characters. It needs `trimmed` to point into `line`, so a blank
      // line is handled apart.
      line = line.substr(0, static_cast<size_t>(trimmed.data() - line.data()) + trimmed.size());
    }
    // Blank lines inside the stack stay as lines: "a\n\nb" gives "\n  a\n  \n  b".
    out += "\n  ";
    out += line;
  }
  return out;
}

// `std::visit` needs an overload for each alternative of `JsError::Kind`, so a new kind without
// one does not compile.
struct Render {
  std::string operator()(const JsError::RuleTimeout& e) const {
    const std::string budget = fmt_duration(e.budget);
    return fmt::format(
        "rule execution exceeded its {0} budget\n  the handler was still running after {0} and "
        "was stopped\n  a rule that cannot finish in that time usually needs a tighter query, "
        "not a longer clock — raise it with `timeout` on the rule if the work is genuinely heavy",
        budget);
  }
  std::string operator()(const JsError::RunTimeout& e) const {
    return fmt::format(
        "the run exceeded its {} budget after {}\n  no single rule necessarily misbehaved — the "
        "total simply ran too long\n  raise it with `--timeout`, or narrow what is being checked",
        fmt_duration(e.budget), fmt_duration(e.elapsed));
  }
  std::string operator()(const JsError::MemoryLimit& e) const {
    return fmt::format(
        "rule execution exceeded its {} byte memory ceiling\n  this usually means a rule "
        "accumulated without bound — check for a loop that collects into an array or map that "
        "is never cleared",
        e.bytes);
  }
  std::string operator()(const JsError::Thrown& e) const {
    return fmt::format("rule threw: {}{}", e.message, stack_text(e.stack));
  }
  std::string operator()(const JsError::NonError&) const {
    return "rule threw a non-Error value\n  throwing a string or object loses the stack trace; "
           "throw an Error instead";
  }
  std::string operator()(const JsError::Unsettled& e) const {
    return fmt::format("{}{}\n  {}", e.what, stack_text(e.stack), e.advice);
  }
  std::string operator()(const JsError::Engine& e) const {
    return fmt::format("javascript engine error: {}", e.detail);
  }
};

}  // namespace

std::string JsError::message() const { return std::visit(Render{}, kind); }

std::string fmt_js_error(const JsError& error) { return error.message(); }

}  // namespace ostrivel::js

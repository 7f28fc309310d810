/*
 * Prints two lines per violation, in input order, then a blank line and one summary sentence; an
 * empty list gives a single green line instead. The loop counts errors and warnings as it prints,
 * and those counts then choose the sentence's wording, mark and colour. Colour is added piece by
 * piece, so the plain and coloured forms hold the same text.
 */
#include <fmt/format.h>

#include "report/painted.h"
#include "report/render.h"

namespace ostrivel::report {
namespace {

struct SeverityLook {
  std::string_view word;
  std::string_view colour;
};

SeverityLook look_of(core::Severity severity) {
  if (severity == core::Severity::Error) return {"error", kRed};
  // Off never runs; should one arrive it reads as a warning but counts as neither.
  return {"warn", kYellow};
}

// Names only the kinds that occurred; with both counts zero it falls through to `0 error(s)`.
std::string counts_text(uint64_t errors, uint64_t warnings) {
  if (warnings > 0 && errors > 0)
    return fmt::format("{} error(s), {} warning(s)", errors, warnings);
  if (warnings > 0) return fmt::format("{} warning(s)", warnings);
  return fmt::format("{} error(s)", errors);
}

}  // namespace

std::string render_human(bool plain, std::span<const core::Violation> violations,
                         const ReportSummary& summary) {
  const bool colour = !plain;
  std::string out;
  if (violations.empty()) {
    const std::string text =
        fmt::format("\u2714 no violations in {} file(s)", summary.files_discovered);
    fmt_painted(out, {kGreen, text, colour});
    out += '\n';
    return out;
  }
  uint64_t errors = 0;
  uint64_t warnings = 0;
  for (const core::Violation& v : violations) {
    const SeverityLook look = look_of(v.severity);
    if (v.severity == core::Severity::Error) ++errors;
    if (v.severity == core::Severity::Warn) ++warnings;
    // Painted holds views, so this string and `rule` must stay alive until they are appended.
    const std::string location = v.location.str();
    const std::string rule = fmt::format("[{}]", v.rule_id.str());
    fmt_painted(out, {look.colour, location, colour});
    out += ' ';
    fmt_painted(out, {look.colour, look.word, colour});
    out += ' ';
    fmt_painted(out, {kDim, rule, colour});
    out += ' ';
    out += v.message;
    out += "\n  ";
    fmt_painted(out, {kDim, "\u2192", colour});
    out += ' ';
    out += v.remediation;
    out += '\n';
  }
  // Only errors block, and not under warn_only: one error with warn_only set still gets the yellow
  // warning sign.
  const bool blocking = errors > 0 && !summary.warn_only;
  const std::string sentence =
      fmt::format("{} {} across {} file(s) checked{}", blocking ? "\u2716" : "\u26a0",
                  counts_text(errors, warnings), summary.files_parsed,
                  summary.warn_only ? " \u2014 warn-only, not blocking" : "");
  out += '\n';
  fmt_painted(out, {blocking ? kRed : kYellow, sentence, colour});
  out += '\n';
  return out;
}

}  // namespace ostrivel::report

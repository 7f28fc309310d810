/*
 * Writes the summary members and then the violations array in one pass, straight into a string
 * reserved beforehand. Member order is simply the order of the calls, so moving a call changes the
 * output. PrettyJsonWriter places commas, line breaks and indentation, provided that each begin
 * has its matching end.
 */
#include "core/severity.h"
#include "report/pretty_json.h"
#include "report/render.h"

namespace ostrivel::report {
namespace {

void write_violation(PrettyJsonWriter& w, const core::Violation& v) {
  w.begin_object();
  w.key("rule_id");
  w.string(v.rule_id.str());
  w.key("location");
  w.begin_object();
  w.key("file");
  w.string(v.location.file);
  w.key("position");
  w.begin_object();
  w.key("line");
  w.number(v.location.position.line);
  w.key("column");
  w.number(v.location.position.column);
  w.end_object();
  w.end_object();
  w.key("message");
  w.string(v.message);
  w.key("remediation");
  w.string(v.remediation);
  w.key("severity");
  w.string(core::severity_name(v.severity));
  // The member is left out altogether, not written as null, when there is no fix.
  if (v.fix) {
    w.key("fix");
    w.begin_object();
    w.key("start");
    w.number(v.fix->start);
    w.key("end");
    w.number(v.fix->end);
    w.key("replacement");
    w.string(v.fix->replacement);
    w.key("safe");
    w.boolean(v.fix->safe);
    w.end_object();
  }
  w.end_object();
}

}  // namespace

std::string render_json(std::span<const core::Violation> violations, const ReportSummary& summary) {
  // Room for the whole report up front: a large one would otherwise be copied on every growth.
  size_t expected = 256;
  // Only an estimate: texts of 17, 10, 31 and 30 bytes without a fix add 328 to the base 256.
  // Escaping can exceed it, and the string then grows as usual.
  for (const core::Violation& v : violations) {
    expected += 240 + v.rule_id.str().size() + v.location.file.size() + v.message.size() +
                v.remediation.size() + (v.fix ? 100 + v.fix->replacement.size() : 0);
  }
  std::string out;
  out.reserve(expected);
  PrettyJsonWriter w(out);
  w.begin_object();
  w.key("version");
  w.number(1);
  w.key("ok");
  // Warnings make this false too, and so do violations under warn_only.
  w.boolean(violations.empty());
  w.key("total");
  w.number(violations.size());
  w.key("files_discovered");
  w.number(summary.files_discovered);
  w.key("files_parsed");
  w.number(summary.files_parsed);
  w.key("warn_only");
  w.boolean(summary.warn_only);
  w.key("violations");
  w.begin_array();
  for (const core::Violation& v : violations) write_violation(w, v);
  w.end_array();
  w.end_object();
  out += '\n';
  return out;
}

}  // namespace ostrivel::report

/*
 * Sends a run's violations to the writer of the chosen form, passing on only the arguments that
 * form uses.
 */
#include "report/render.h"

#include "report/sarif.h"

namespace ostrivel::report {

std::string render_report(ReportFormat format, bool plain,
                          std::span<const core::Violation> violations, const ReportSummary& summary,
                          const CardMap& cards) {
  switch (format) {
    case ReportFormat::Human:
      return render_human(plain, violations, summary);
    case ReportFormat::Json:
      return render_json(violations, summary);
    case ReportFormat::Sarif:
      return write_sarif(violations, cards);
    case ReportFormat::Agent:
      return render_agent(violations, cards);
  }
  // Reached only if `format` holds a value outside the enumerators; it then reads as Human.
  return render_human(plain, violations, summary);
}

}  // namespace ostrivel::report

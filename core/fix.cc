#include "core/fix.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/digest.h"
#include "core/file_io.h"
#include "core/text.h"

namespace ostrivel::core {
namespace {

// An offset inside `text` that does not split a UTF-8 sequence; the end counts.
bool on_boundary(std::string_view text, uint64_t offset) {
  if (offset >= text.size()) return offset == text.size();
  return (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

}  // namespace

FixPlan plan_fixes(std::string_view text, std::span<const Fix> fixes) {
  std::vector<Fix> candidates;
  for (const Fix& fix : fixes) {
    if (!fix.safe || fix.start > fix.end || fix.end > text.size()) continue;
    // A range that splits a character would corrupt the text; such a fix is never made.
    if (!on_boundary(text, fix.start) || !on_boundary(text, fix.end)) continue;
    candidates.push_back(fix);
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Fix& a, const Fix& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  FixPlan plan;
  for (Fix& fix : candidates) {
    if (!plan.accepted.empty()) {
      const Fix& last = plan.accepted.back();
      if (last.start < fix.end && fix.start < last.end) {
        ++plan.skipped;
        continue;
      }
    }
    plan.accepted.push_back(std::move(fix));
  }
  return plan;
}

std::string apply_plan(std::string_view text, std::span<const Fix> accepted) {
  std::string out(text);
  for (auto fix = accepted.rbegin(); fix != accepted.rend(); ++fix) {
    out.replace(fix->start, fix->end - fix->start, fix->replacement);
  }
  return out;
}

std::string FixError::message() const {
  return fmt::format("cannot write `{}`: {}", path_.native(), os_error_text(errnum_));
}

Result<FixSummary, FixError> apply_fixes(std::span<const Violation> violations,
                                         const std::filesystem::path& root,
                                         const std::map<ProjectPath, Digest>& checked) {
  std::map<ProjectPath, std::vector<Fix>> by_file;
  for (const Violation& violation : violations) {
    if (violation.fix) by_file[violation.location.file].push_back(*violation.fix);
  }

  // A run killed while it rewrote a file left its temporary file beside it; the folders of the
  // checked files are where any could be.
  std::set<std::filesystem::path> folders;
  for (const auto& [file, digest] : checked) folders.insert((root / file).parent_path());
  for (const std::filesystem::path& folder : folders) remove_dead_replace_temporaries(folder);

  FixSummary summary;
  for (const auto& [file, fixes] : by_file) {
    const std::filesystem::path path = root / file;
    auto digest = checked.find(file);
    if (digest == checked.end()) continue;
    auto text = read_whole_file(path, /*follow_link=*/false);
    if (!text || !is_valid_utf8(*text)) continue;
    // The offsets are into the text as it was checked; an edit since then moved them.
    if (blake3_digest(*text) != digest->second) continue;

    const FixPlan plan = plan_fixes(*text, fixes);
    summary.skipped += plan.skipped;
    if (plan.accepted.empty()) continue;
    if (auto written = replace_file(path, apply_plan(*text, plan.accepted)); !written) {
      return Unexpected(FixError(path, written.error()));
    }
    summary.fixed += plan.accepted.size();
    ++summary.files;
  }
  return summary;
}

}  // namespace ostrivel::core

#pragma once
// Private to its folder.
/// What one rule's handlers left on a file turned into the records the run keeps: reports into
/// violations, emitted facts into stored facts, and the file's reads into dependencies.

#include <vector>

#include "core/fact.h"
#include "core/file_dependency.h"
#include "core/position.h"
#include "core/violation.h"
#include "engine/project.h"
#include "js/ctx_report.h"
#include "js/file_access.h"

namespace ostrivel::engine {

/// One stored fact per fact of `rule` on `path`, in emission order, numbered from 0
/// (saturating).
std::vector<core::StoredFact> store_facts(std::vector<js::Fact> facts, const CompiledRule& rule,
                                          const core::ProjectPath& path);

/// One violation per report of `rule` on `path`, in call order: the report's message or else
/// the card's, the card's remediation, the report's fix and the rule's severity.
std::vector<core::Violation> report_violations(std::vector<js::RuleReport> reports,
                                               const CompiledRule& rule,
                                               const core::ProjectPath& path);

/// One dependency per path the file's rules read, sorted stably by path: the digest of a text,
/// none for a missing file, 32 zero bytes for a file that is not UTF-8 (so a result that read
/// one is never reused). The read key is used as it is: it is exactly the path that was read.
std::vector<core::FileDependency> collect_dependencies(const js::FileAccess& files);

}  // namespace ostrivel::engine

// The per-file check end to end: a small source through a loaded project whose rules read every
// node member of `ctx` for every capture and report it with a fix. The first byte picks the
// rule set, the second the file's language (typescript or tsx); the rest is the source. The
// file's one query pass for all rules must give each rule what its own query gives it.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/format.h"
#include "core/text.h"
#include "engine/check_file.h"
#include "engine/project.h"
#include "engine/project_loading.h"
#include "engine/sandbox_slot.h"
#include "js/interrupt.h"
#include "tests/testing/probe_rules.h"

namespace {

namespace fs = std::filesystem;
using ostrivel::testing::probe_rule_sets;

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A folder of its own, removed when the process ends.
struct Folder {
  fs::path path;
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// A project folder with the probe rules and one config per rule set, made once per process.
const fs::path& project_root() {
  static const Folder root{[] {
    std::string pattern = (fs::temp_directory_path() / "ostrivel-check-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) __builtin_trap();
    const fs::path made = fs::canonical(pattern);
    write(made / "rules/probe.ts", ostrivel::testing::kProbeModule);
    for (size_t i = 0; i < probe_rule_sets().size(); ++i) {
      const auto& set = probe_rule_sets()[i];
      std::vector<size_t> all(set.rules.size());
      std::iota(all.begin(), all.end(), size_t{0});
      write(made / ("set" + std::to_string(i) + ".config.ts"),
            ostrivel::testing::probe_config(set, all));
    }
    return made;
  }()};
  return root.path;
}

// One rule set's loaded project and the job slot that checks its files, kept for the process.
struct Loaded {
  ostrivel::engine::Project project;
  std::unique_ptr<ostrivel::engine::SandboxSlot> slot;
};

Loaded& loaded(size_t set) {
  static std::vector<std::unique_ptr<Loaded>> all(probe_rule_sets().size());
  std::unique_ptr<Loaded>& found = all[set];
  if (!found) {
    const fs::path config = project_root() / ("set" + std::to_string(set) + ".config.ts");
    auto project = ostrivel::engine::load_project(project_root(), config, /*use_cache=*/false);
    if (!project) __builtin_trap();
    found = std::make_unique<Loaded>(Loaded{std::move(project).value(), nullptr});
    // The run budget spans the whole fuzzing process; the per-call timeout still holds.
    found->slot = std::make_unique<ostrivel::engine::SandboxSlot>(
        found->project, ostrivel::js::start_run_budget(ostrivel::js::Duration{86400, 0}));
  }
  return *found;
}

// The violations as text: rule, position, message and fix.
std::string rendered(const ostrivel::engine::FileOutcome& outcome) {
  std::string out;
  for (const ostrivel::core::Violation& violation : outcome.result.violations) {
    out += violation.rule_id.str() + " " + violation.location.str() + " " + violation.message;
    if (violation.fix) {
      out += " " + std::to_string(violation.fix->start) + "-" + std::to_string(violation.fix->end) +
             " " + violation.fix->replacement;
    }
    out += "\n";
  }
  // A file given up on is so under either strategy, and for the same reason.
  if (outcome.not_checked) out += "not checked: " + *outcome.not_checked + "\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  if (!ostrivel::core::is_valid_utf8(text)) return 0;
  Loaded& set = loaded(data[0] % probe_rule_sets().size());
  const std::string path = data[1] % 2 == 0 ? "src/input.ts" : "src/input.tsx";
  write(project_root() / path, text);

  const ostrivel::cache::StoredPayloads no_cache;
  std::string results[2];
  const ostrivel::engine::QueryStrategy strategies[2] = {ostrivel::engine::QueryStrategy::Merged,
                                                         ostrivel::engine::QueryStrategy::Own};
  for (int i = 0; i < 2; ++i) {
    set.project.query_strategy = strategies[i];
    auto outcome = ostrivel::engine::check_file(set.project, *set.slot, no_cache, path);
    results[i] = outcome ? rendered(*outcome) : "error " + outcome.error().message();
  }
  fs::remove(project_root() / path);
  if (results[0] != results[1]) __builtin_trap();
  return 0;
}

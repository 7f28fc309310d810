/*
 * Builds a `Project` in one pass that stops at the first failure. The config is evaluated in a
 * short-lived sandbox, and what it resolves to drives the rest: the globs, the time limits, the
 * rules to compile and the cache identity. That identity decides whether the rules' queries may be
 * taken on trust, so it is computed before they are. The sandbox is needed again near the end, for
 * the module texts it read, and must live until then. The one piece of shared state is an atomic
 * flag that replaces default time limits.
 */
#include "engine/project_loading.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "builtin-rules/builtin_source.h"
#include "cache/key.h"
#include "config/load.h"
#include "config/resolve.h"
#include "core/civil_date.h"
#include "core/discovery.h"
#include "core/gates.h"
#include "core/glob.h"
#include "core/os_error.h"
#include "core/text.h"
#include "engine/engine_error.h"
#include "engine/query_plan.h"
#include "js/interrupt.h"
#include "js/module_loader.h"
#include "js/sandbox.h"
#include "languages/language.h"
#include "languages/registry.h"

namespace ostrivel::engine {
namespace {

namespace fs = std::filesystem;

// The config's evaluation runs under these fixed limits, whatever its own `timeouts` say.
constexpr js::SandboxLimits kBootstrapLimits{64ull * 1024 * 1024, js::Duration{1, 0},
                                             js::Duration{15, 0}};
constexpr js::Duration kBootstrapBudget{15, 0};

// Set only by the test harness (`testing::lift_default_time_limits`).
std::atomic<bool> time_limits_lifted{false};

// A time limit that the harness lifts: past any test's own timeout, so that only JavaScript that
// never ends meets it.
constexpr js::Duration kLiftedTime{86400, 0};

// The exists test of config discovery: symbolic links are followed, any kind of entry counts,
// and an entry that cannot be examined does not exist.
bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// A given path is the sole one tried: when it does not exist the load fails, even if a candidate
// stands in the root. Without one, the first existing candidate wins, so `ostrivel.config.ts`
// hides an `ostrivel.config.mjs` beside it.
Result<fs::path, LoadError> find_config(const fs::path& root,
                                        const std::optional<fs::path>& config) {
  if (config) {
    if (entry_exists(*config)) return *config;
    return Unexpected(LoadError(fmt::format("no config at `{}`", config->native())));
  }
  std::string looked_for;
  for (std::string_view name : kConfigCandidates) {
    fs::path candidate = root / name;
    if (entry_exists(candidate)) return candidate;
    if (!looked_for.empty()) looked_for += ", ";
    looked_for += name;
  }
  // The doubled braces are format escapes: the user reads `defineConfig({ rules: [] })`.
  return Unexpected(LoadError(fmt::format(
      "no config found in `{}`\n  looked for: {}\n  create one exporting `defineConfig({{ rules: "
      "[] }})`",
      root.native(), looked_for)));
}

// Serves both the bootstrap sandbox and the finished project, so the two look modules up under the
// same root and built-in sources.
js::ModuleSource module_source_for(const fs::path& canonical_root) {
  return js::ModuleSource{canonical_root, &builtin_rules::builtin_source,
                          &builtin_rules::builtin_javascript, nullptr};
}

// Lifting compares values, not where they came from: a config that spells out the default is
// lifted too. With a rule timeout of 5000 ms and the default global one, a lifted load gives 5 s
// per call and 86400 s in all.
js::SandboxLimits limits_of(const config::ResolvedConfig& resolved) {
  js::SandboxLimits limits{resolved.memory_limit,
                           js::Duration::from_millis(resolved.rule_timeout.count()),
                           js::Duration::from_millis(resolved.global_timeout.count())};
  if (time_limits_lifted.load(std::memory_order_relaxed)) {
    if (resolved.rule_timeout == config::kDefaultRuleTimeout) {
      limits.rule_timeout = kLiftedTime;
    }
    if (resolved.global_timeout == config::kDefaultGlobalTimeout) {
      limits.global_timeout = kLiftedTime;
    }
  }
  return limits;
}

// Returned unfinished, so that more text can be added on a copy, as `queries_mark_key` does.
cache::KeyHasher cache_identity(const config::ResolvedConfig& resolved,
                                const languages::LanguageRegistry& registry) {
  std::vector<cache::LanguageAbi> abis;
  abis.reserve(registry.by_id().size());
  for (const auto& [id, language] : registry.by_id()) {
    const uint64_t abi = language->abi_version();
    // Clamped, not cut: a version of 4294967296 becomes 4294967295, where a bare cast would give
    // 0.
    abis.push_back(cache::LanguageAbi{
        std::string(id),
        static_cast<uint32_t>(std::min<uint64_t>(abi, std::numeric_limits<uint32_t>::max()))});
  }
  // A fixed order keeps the registry's own order out of the key.
  std::stable_sort(
      abis.begin(), abis.end(),
      [](const cache::LanguageAbi& a, const cache::LanguageAbi& b) { return a.id < b.id; });
  return cache::cache_key_hasher(cache::identity_version(OSTRIVEL_VERSION), resolved.ruleset_digest,
                                 resolved.config_digest, abis);
}

}  // namespace

namespace testing {

void lift_default_time_limits(bool lifted) {
  // Relaxed order is enough for a lone flag that guards no other data. A load reads it twice, for
  // the bootstrap and for the project's limits, so a change during a load can reach just one of
  // them.
  time_limits_lifted.store(lifted, std::memory_order_relaxed);
}

}  // namespace testing

Result<Project, LoadError> load_project(const fs::path& root, const std::optional<fs::path>& config,
                                        bool use_cache, QueriesMark queries_mark) {
  // The root is made canonical once: the rules root, the folder discovery walks and the
  // project root are this one path.
  std::error_code error;
  // `canonical` needs an existing path, so a missing root ends here, before any config is looked
  // for.
  const fs::path canonical_root = fs::canonical(root, error);
  if (error) {
    const js::ModuleError unreadable{
        js::ModuleError::Read{root.native(), core::os_error_text(error)}};
    return Unexpected(
        LoadError(fmt::format("cannot use `{}`: {}", root.native(), unreadable.message())));
  }

  auto config_path = find_config(root, config);
  if (!config_path) return Unexpected(std::move(config_path).error());

  // Declared before the sandbox, hence destroyed after it: the owners of the grammars handed to it
  // outlive it.
  const languages::LanguageRef bootstrap_typescript = std::make_shared<languages::TypeScript>();
  const languages::LanguageRef bootstrap_javascript = std::make_shared<languages::JavaScript>();
  js::SandboxLimits bootstrap_limits = kBootstrapLimits;
  js::Duration bootstrap_budget = kBootstrapBudget;
  if (time_limits_lifted.load(std::memory_order_relaxed)) {
    bootstrap_limits.rule_timeout = bootstrap_budget = kLiftedTime;
  }
  auto sandbox = js::create_sandbox(
      bootstrap_limits, js::start_run_budget(bootstrap_budget), module_source_for(canonical_root),
      js::Grammars{bootstrap_typescript->grammar(), bootstrap_javascript->grammar()});
  if (!sandbox) {
    return Unexpected(LoadError::from(
        config::ConfigError::load(canonical_root.native(), sandbox.error().message())));
  }

  auto resolved = config::load_config(*sandbox, canonical_root, *config_path);
  if (!resolved) return Unexpected(LoadError::from(resolved.error()));

  languages::LanguageRegistry registry;
  for (languages::LanguageRef language : languages::builtin_languages()) {
    // The four built-in languages never conflict; a refusal is a defect of the program.
    if (auto added = registry.register_language(std::move(language)); !added) {
      return Unexpected(LoadError(added.error().message()));
    }
  }

  Project project;
  project.typescript = std::make_shared<languages::TypeScript>();
  project.javascript = std::make_shared<languages::JavaScript>();

  project.discovery.root = canonical_root;
  auto include = core::compile_globs(resolved->include, "include");
  if (!include) return Unexpected(LoadError::from(engine::discover_error(include.error())));
  auto exclude = core::compile_globs(resolved->exclude, "exclude");
  if (!exclude) return Unexpected(LoadError::from(engine::discover_error(exclude.error())));
  project.discovery.include = std::move(include).value();
  project.discovery.exclude = std::move(exclude).value();
  project.discovery.has_include = !resolved->include.empty();
  if (project.discovery.has_include) {
    std::vector<std::string>& extensions = project.included_extensions.emplace();
    for (const std::string& pattern : resolved->include) {
      std::optional<std::string> extension = pattern_extension(pattern);
      if (!extension) {
        project.included_extensions.reset();
        break;
      }
      extensions.push_back(std::move(*extension));
    }
  }

  for (const auto& [id, language] : registry.by_id()) {
    for (std::string_view extension : language->extensions()) {
      // Lowercase keys match what `pattern_extension` returns. Should two languages claim one
      // extension, the later in the registry's order takes it.
      project.languages_by_extension[core::ascii_lowercase(extension)] = std::string(id);
    }
  }

  // Pointers into `resolved->rules`, which must not change until `compile_rules` has returned.
  std::vector<const config::ResolvedRule*> active;
  for (const config::ResolvedRule& rule : resolved->rules) {
    if (rule.severity != core::Severity::Off) active.push_back(&rule);
  }
  project.cache_key = cache_identity(*resolved, registry);
  // A mark in `.ostrivel` records that this very ruleset's queries compiled in an earlier load.
  std::optional<cache::CacheKey> compiled_mark;
  const fs::path& state_root = project.discovery.root;
  if (use_cache || queries_mark == QueriesMark::Read) {
    compiled_mark = engine::queries_mark_key(project.cache_key, OSTRIVEL_VERSION);
  }
  // With the cache off and `WithCache` there is no key, so this is false and the queries are
  // compiled now. When it is true, they are compiled at first use instead.
  const bool compiled_before = compiled_mark && engine::queries_marked(state_root, *compiled_mark);
  auto rules = engine::compile_rules(active, registry, compiled_before);
  if (!rules) return Unexpected(LoadError::from(rules.error()));
  project.rules = std::move(rules).value();
  // Every query compiled: a run with the cache on records it for the loads that follow.
  if (use_cache && compiled_mark && !compiled_before) project.queries_mark = compiled_mark;

  project.today = core::today_civil_date();

  project.root = canonical_root;
  project.module_source = module_source_for(canonical_root);
  // Every sandbox of the project's runs evaluates the module texts read here, the texts the
  // ruleset digest covers, not the files as they may be by then.
  project.module_source.recorded =
      std::make_shared<const js::ModuleRecord>(sandbox->module_record());
  project.config_path = std::move(config_path).value();
  project.limits = limits_of(*resolved);
  project.use_cache = use_cache;
  project.run_reduce = true;
  project.report_unused_suppressions = false;
  project.profile = false;
  // Rules that are off count here as well: with five rules and two of them off this is 5, while
  // `project.rules` holds 3.
  project.config_rule_count = resolved->rules.size();
  return project;
}

}  // namespace ostrivel::engine

/*
 * Builds the `Project` in dependency order: the root is made canonical, the config is evaluated in
 * a sandbox, and its result supplies the rules, globs, limits and digests that fill the remaining
 * fields. The first failure returns its text, so a caller gets either a complete project or none.
 * `copy_fixture` can prepare the directory beforehand and reports failure differently, by
 * throwing.
 */
#pragma once
/// A test helper: a project directory (config, rules, sources) loaded into a `Project` the way
/// the front end does, without the built-in module table. Header-only, for tests and
/// benchmarks.

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include "cache/key.h"
#include "config/load.h"
#include "core/gates.h"
#include "core/glob.h"
#include "core/result.h"
#include "core/text.h"
#include "engine/compiled_rule.h"
#include "engine/project.h"
#include "js/interrupt.h"
#include "js/sandbox.h"
#include "languages/compiled_query.h"
#include "languages/language.h"

namespace ostrivel::engine::testing {

/// Loads `root` with its config file `config_name`; the error text when anything fails.
inline Result<Project, std::string> load_test_project(
    const std::filesystem::path& root, const std::string& config_name = "ostrivel.config.ts") {
  // With an error code, a missing root becomes a returned error instead of an exception.
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(root, error);
  if (error) return Unexpected("cannot canonicalise " + root.native());
  Project project;
  project.typescript = std::make_shared<languages::TypeScript>();
  project.javascript = std::make_shared<languages::JavaScript>();
  project.root = canonical;
  project.module_source = js::ModuleSource{canonical, {}, {}};
  project.config_path = canonical / config_name;

  // The limits a config chooses are unknown until it has been evaluated, so the evaluation runs
  // under a fixed budget; the chosen ones go into `project.limits` below.
  auto sandbox =
      js::create_sandbox({}, js::start_run_budget(js::Duration{15, 0}), project.module_source);
  if (!sandbox) return Unexpected(sandbox.error().message());
  auto resolved = config::load_config(*sandbox, canonical, project.config_path);
  if (!resolved) return Unexpected(resolved.error().message());

  std::vector<cache::LanguageAbi> abis;
  for (const languages::LanguageRef& language : languages::builtin_languages()) {
    for (std::string_view extension : language->extensions()) {
      // Keys are lowercase, so a lookup has to lowercase the file's extension too.
      project.languages_by_extension[core::ascii_lowercase(extension)] =
          std::string(language->id());
    }
    abis.push_back({std::string(language->id()), language->abi_version()});
  }
  // Sorted so that the cache key does not depend on the order in which the built-in languages are
  // listed.
  std::sort(abis.begin(), abis.end(), [](const auto& a, const auto& b) { return a.id < b.id; });

  for (const config::ResolvedRule& rule : resolved->rules) {
    // A rule that is off is not compiled, so a bad query in it goes unnoticed here, yet it still
    // counts in `config_rule_count`.
    if (rule.severity == core::Severity::Off) continue;
    CompiledRule compiled = rule_fields(rule);
    auto gates = core::compile_gates(rule.gates);
    if (!gates) return Unexpected(gates.error().message());
    compiled.compiled_gates = std::move(gates).value();
    for (const std::string& id : rule.languages) {
      for (const languages::LanguageRef& language : languages::builtin_languages()) {
        // The query is compiled once per listed language, against that language's grammar. An id
        // that matches no built-in language adds no query and raises no error.
        if (language->id() != id) continue;
        auto query = languages::compile_query(*language, rule.query);
        if (!query) return Unexpected(query.error().message());
        compiled.queries.emplace_back(language, std::move(query).value());
      }
    }
    project.rules.push_back(std::move(compiled));
  }

  project.discovery.root = canonical;
  auto include = core::compile_globs(resolved->include, "include");
  auto exclude = core::compile_globs(resolved->exclude, "exclude");
  if (!include || !exclude) return Unexpected(std::string("bad include or exclude"));
  project.discovery.include = std::move(include).value();
  project.discovery.exclude = std::move(exclude).value();
  project.discovery.has_include = !resolved->include.empty();
  project.limits = js::SandboxLimits{resolved->memory_limit,
                                     js::Duration::from_millis(resolved->rule_timeout.count()),
                                     js::Duration::from_millis(resolved->global_timeout.count())};
  project.cache_key =
      cache::cache_key_hasher("0.3", resolved->ruleset_digest, resolved->config_digest, abis);
  project.today = core::today_civil_date();
  // The key above is computed even so; a test of the cache has to switch this on itself.
  project.use_cache = false;
  project.config_rule_count = resolved->rules.size();
  return project;
}

}  // namespace ostrivel::engine::testing

namespace ostrivel::engine::testing {

/// Copies the fixture project `name` (under tests/fixtures) into `to`.
inline void copy_fixture(const std::filesystem::path& fixtures, std::string_view name,
                         const std::filesystem::path& to) {
  // An existing `to` is merged into: files of the same name are replaced and others stay.
  std::filesystem::copy(
      fixtures / name, to,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

}  // namespace ostrivel::engine::testing

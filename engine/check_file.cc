#include "engine/check_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "cache/key.h"
#include "cache/lookup.h"
#include "core/digest.h"
#include "core/file_io.h"
#include "core/text.h"
#include "engine/handler_call.h"
#include "engine/harvest.h"
#include "engine/merged_query.h"
#include "engine/suppression.h"
#include "js/ctx.h"
#include "js/file_access.h"
#include "js/file_host.h"
#include "languages/query_run.h"
#include "languages/syntax.h"

namespace ostrivel::engine {
namespace {

using Clock = std::chrono::steady_clock;

// One accepted match: each capture's name and its node.
using MatchEntry = std::vector<std::pair<std::string_view, TSNode>>;

bool path_admits(const CompiledRule& rule, std::string_view path) {
  const core::CompiledGates& gates = rule.compiled_gates;
  if (gates.path_not_matches && gates.path_not_matches->matches(path)) return false;
  return !gates.path_matches || gates.path_matches->matches(path);
}

bool content_admits(const CompiledRule& rule, std::string_view bytes) {
  const core::CompiledGates& gates = rule.compiled_gates;
  for (const std::string& text : gates.file_not_contains) {
    if (core::contains_bytes(bytes, text)) return false;
  }
  for (const std::string& text : gates.file_contains) {
    if (!core::contains_bytes(bytes, text)) return false;
  }
  return true;
}

const LanguageQuery* query_for(const Project& project, const CompiledRule& rule,
                               const std::optional<std::string>& extension) {
  if (!extension) return nullptr;
  auto language = project.languages_by_extension.find(*extension);
  if (language == project.languages_by_extension.end()) return nullptr;
  for (const LanguageQuery& entry : rule.queries) {
    if (entry.language->id() == language->second) return &entry;
  }
  return nullptr;
}

// One parse per grammar per file, and one tree object for it: the hosts of every rule on the
// file share it (and with it the node identities the file's query pass hands them), and it
// lives until the last of them, or of the `ctx` functions over them, lets go. A tree deeper
// than the query cursor can follow is refused: its deep code would pass every rule unseen.
class ParseCache {
 public:
  explicit ParseCache(languages::Parser& parser) : parser_(parser) {}

  /// The file's tree for `grammar`; none when the grammar is refused or the parse gives none.
  Result<js::SharedTree, EngineError> tree_for(const TSLanguage* grammar, std::string_view text,
                                               const core::ProjectPath& path) {
    auto found = std::find_if(trees_.begin(), trees_.end(),
                              [&](const Parsed& parsed) { return parsed.grammar == grammar; });
    const Parsed& parsed = found != trees_.end() ? *found : parse(grammar, text);
    if (parsed.depth > languages::kMaxMatchDepth) {
      return Unexpected(EngineError{EngineError::TooDeep{path, parsed.depth}});
    }
    return parsed.tree;
  }

 private:
  struct Parsed {
    const TSLanguage* grammar;
    js::SharedTree tree;
    uint32_t depth;
  };
  const Parsed& parse(const TSLanguage* grammar, std::string_view text) {
    Parsed& parsed = trees_.emplace_back(Parsed{grammar, nullptr, 0});
    if (!parser_.set_language(grammar)) return parsed;
    std::optional<languages::Tree> tree = parser_.parse(text);
    if (!tree) return parsed;
    parsed.tree = std::make_shared<const languages::Tree>(std::move(*tree));
    // A tree cannot be deeper than it has nodes, and the count is known without a walk: only
    // a tree of more nodes than the query cursor follows levels needs its depth measured.
    if (ts_node_descendant_count(parsed.tree->root()) > languages::kMaxMatchDepth + 1) {
      parsed.depth = languages::tree_depth(parsed.tree->root());
    }
    return parsed;
  }
  languages::Parser& parser_;
  std::vector<Parsed> trees_;
};

// Everything a file's rules gather before suppression matching.
struct Gathered {
  std::vector<core::Violation> violations;
  std::vector<core::StoredFact> facts;
  std::vector<std::pair<core::RuleId, RuleProfile>> profile;
  bool uses_today = false;
};

// One rule's part of a file: its query for the file's language (none when it has none) and,
// once the file's query pass ran, its matches.
struct RuleRun {
  const CompiledRule* rule = nullptr;
  const LanguageQuery* entry = nullptr;
  std::vector<MatchEntry> matches;
  bool matched = false;
};

// The accepted matches of `query` on the host's tree, each capture as a name and a path, handed
// to `add` with the match's pattern. True when the cursor had to drop a match.
template <typename Add>
bool gather_matches(const languages::CompiledQuery& query, const js::FileHost& host, Add add) {
  languages::QueryMatches cursor(query, host.nodes->root(), host.nodes->source());
  while (const languages::QueryMatch* match = cursor.next()) {
    MatchEntry captures;
    captures.reserve(match->captures.size());
    for (const languages::QueryCapture& capture : match->captures) {
      captures.emplace_back(capture.name, capture.node);
    }
    add(match->pattern_index, std::move(captures));
  }
  return cursor.exceeded_match_limit();
}

// The file's one query pass for all of `runs` that have a query: the merged query of their
// queries, each match handed to the rule its pattern came from, so every rule gets its matches
// in the order its own query gives them. False (nothing filled) when the queries cannot be
// merged or the cursor dropped a match, which a rule's own query might have kept.
bool merged_pass(const Project& project, std::span<RuleRun> runs, const js::FileHost& host) {
  std::vector<std::string_view> texts;
  std::vector<RuleRun*> targets;
  for (RuleRun& run : runs) {
    if (run.entry == nullptr) continue;
    texts.push_back(run.rule->query);
    targets.push_back(&run);
  }
  if (texts.size() < 2) return false;
  const MergedQuery* merged = project.merged_queries->get(*targets.front()->entry->language, texts);
  if (merged == nullptr) return false;
  std::vector<std::vector<MatchEntry>> found(targets.size());
  const bool dropped =
      gather_matches(merged->query, host, [&](uint32_t pattern, MatchEntry captures) {
        found[merged->rule_of(pattern)].push_back(std::move(captures));
      });
  if (dropped) return false;
  for (size_t i = 0; i < targets.size(); ++i) {
    targets[i]->matches = std::move(found[i]);
    targets[i]->matched = true;
  }
  return true;
}

// Runs one rule on the file: parse, query (unless the file's query pass gave its matches),
// handler calls, harvest. Adds its profile row and its records to `out`.
Result<void, EngineError> run_rule(const Project& project, SandboxSlot& slot, RuleRun& run,
                                   std::span<RuleRun> later, const core::ProjectPath& path,
                                   const std::shared_ptr<js::SourceText>& source,
                                   const std::string& today,
                                   const std::shared_ptr<js::FileAccess>& files, ParseCache& parses,
                                   Gathered& out) {
  const CompiledRule& rule = *run.rule;
  const LanguageQuery* entry = run.entry;
  RuleProfile row;
  auto add_row = [&] {
    if (project.profile) out.profile.emplace_back(rule.id, row);
  };
  if (entry == nullptr) {
    add_row();
    return {};
  }
  auto tree = parses.tree_for(entry->language->grammar(), source->text(), path);
  if (!tree) return Unexpected(std::move(tree).error());
  if (*tree == nullptr) {
    add_row();
    return {};
  }

  // One tree, one copy of the text (and one JavaScript string of it) serve every rule on the
  // file.
  js::FileHost host = js::new_file_host(std::move(*tree), source, path);
  host = js::with_resolver(std::move(host), *entry->language);
  host = js::with_language(std::move(host), entry->language);
  host = js::with_today(std::move(host), today);
  host = js::with_files(std::move(host), files);

  // Profiling times each rule's own query; otherwise the first rule to run a query runs the
  // one merged query of every rule still to come on this file.
  if (!run.matched && !project.profile) merged_pass(project, later, host);
  std::vector<MatchEntry> matches;
  if (run.matched) {
    matches = std::move(run.matches);
  } else {
    const Clock::time_point start = project.profile ? Clock::now() : Clock::time_point{};
    const languages::CompiledQuery* own = entry->query();
    if (own == nullptr) {
      // Only a query taken on trust from an earlier load can fail here: the same error as a
      // load would have given.
      const languages::QueryError* error = entry->error();
      return Unexpected(invalid_query_error(rule.id, error ? *error : languages::QueryError{}));
    }
    gather_matches(*own, host,
                   [&](uint32_t, MatchEntry captures) { matches.push_back(std::move(captures)); });
    if (project.profile) row.query = to_profile_duration(Clock::now() - start);
  }
  row.matches = matches.size();

  if (!matches.empty()) {
    auto sandbox = slot.obtain_sandbox();
    if (!sandbox) return Unexpected(std::move(sandbox).error());
    const js::Duration timeout = rule.timeout.value_or(project.limits.rule_timeout);
    // The host's reports and facts count toward the sandbox's ceiling until harvested below.
    js::release_native_memory(**sandbox);
    js::CtxBuilder ctx_builder(host, (*sandbox)->context());
    std::vector<std::pair<std::string_view, js::NodeHandle>> handles;
    for (MatchEntry& captures : matches) {
      handles.clear();
      for (const auto& [name, node] : captures) {
        handles.emplace_back(name, host.nodes->intern(node));
      }
      const Clock::time_point start = project.profile ? Clock::now() : Clock::time_point{};
      std::optional<js::JsError> failure = call_handler(
          **sandbox, [&] { return ctx_builder.build(); },
          [&] {
            return slot.check_call().call(**sandbox, static_cast<uint32_t>(rule.index), handles,
                                          timeout);
          },
          timeout);
      if (project.profile) {
        row.handler = saturating_add(row.handler, to_profile_duration(Clock::now() - start));
      }
      if (failure) return Unexpected(rule_failed_error(rule.id, path, *failure));
    }
    js::release_native_memory(**sandbox);
  }

  std::vector<core::StoredFact> facts = store_facts(js::take_facts(host), rule, path);
  std::vector<core::Violation> violations = report_violations(js::take_reports(host), rule, path);
  if (host.today_read && *host.today_read) out.uses_today = true;
  std::move(facts.begin(), facts.end(), std::back_inserter(out.facts));
  std::move(violations.begin(), violations.end(), std::back_inserter(out.violations));
  add_row();
  return {};
}

// Fix offsets are only good for the exact bytes they were computed on; keep their digest (the
// cache keys' own when there are keys).
void note_fix_digest(FileOutcome& outcome, std::string_view bytes,
                     const std::optional<cache::FileKeys>& keys) {
  const auto& violations = outcome.result.violations;
  if (std::any_of(violations.begin(), violations.end(),
                  [](const core::Violation& violation) { return violation.fix.has_value(); })) {
    outcome.checked_digest = keys ? keys->content : core::blake3_digest(bytes);
  }
}

}  // namespace

std::optional<std::string> file_extension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  return core::ascii_lowercase(name.substr(dot + 1));
}

Result<FileOutcome, EngineError> check_file(const Project& project, SandboxSlot& slot,
                                            const cache::StoredPayloads& cache,
                                            const core::ProjectPath& path) {
  FileOutcome outcome;
  outcome.path = path;

  std::vector<const CompiledRule*> kept;
  for (const CompiledRule& rule : project.rules) {
    if (path_admits(rule, path)) kept.push_back(&rule);
  }
  if (kept.empty()) return outcome;

  std::string& bytes = slot.read_buffer();
  if (!core::read_whole_file_into(project.root / path, /*follow_link=*/true, bytes)) {
    return outcome;
  }

  std::optional<cache::FileKeys> keys;
  if (project.use_cache) {
    keys = cache::file_keys(project.cache_key, path, bytes, project.today);
    if (!cache.empty()) {
      const std::vector<cache::CacheKey> candidates = cache::lookup_candidates(*keys);
      if (auto hit = cache::lookup_stored(cache, candidates, project.root)) {
        outcome.key = hit->key;
        outcome.result = std::move(hit->entry);
        outcome.parsed = true;
        outcome.from_cache = true;
        note_fix_digest(outcome, bytes, keys);
        return outcome;
      }
    }
  }

  std::erase_if(kept, [&](const CompiledRule* rule) { return !content_admits(*rule, bytes); });
  if (kept.empty()) {
    if (keys) {
      outcome.key = cache::storage_key(*keys, false);
      outcome.to_cache.emplace();
    }
    return outcome;
  }

  if (!core::is_valid_utf8(bytes)) return outcome;

  // From here on the bytes are the rules' text: they move out of the read buffer into the one
  // copy that the hosts of every rule share (the buffer is made afresh for the next file).
  const auto source = std::make_shared<js::SourceText>(std::move(bytes));
  bytes.clear();
  const std::string_view text = source->text();

  DirectiveScan scan = scan_directives(text);
  auto files = std::make_shared<js::FileAccess>();
  files->root = project.root;
  const std::string today = project.today.str();
  const std::optional<std::string> extension = file_extension(path);

  std::vector<RuleRun> runs;
  runs.reserve(kept.size());
  for (const CompiledRule* rule : kept) {
    runs.push_back(RuleRun{rule, query_for(project, *rule, extension), {}, false});
  }
  Gathered gathered;
  ParseCache parses(slot.parser());
  for (size_t i = 0; i < runs.size(); ++i) {
    auto ran = run_rule(project, slot, runs[i], std::span<RuleRun>(runs).subspan(i), path, source,
                        today, files, parses, gathered);
    if (!ran) return Unexpected(std::move(ran).error());
  }

  cache::CacheEntry& result = outcome.result;
  std::vector<uint32_t> used;
  SuppressionMatcher matcher(scan.suppressions, used);
  for (core::Violation& violation : gathered.violations) {
    if (matcher.is_unsuppressed(violation)) {
      result.violations.push_back(std::move(violation));
    }
  }
  std::sort(used.begin(), used.end());
  std::vector<core::Violation> directive =
      directive_violations(path, scan.problems, scan.suppressions, project.today);
  std::move(directive.begin(), directive.end(), std::back_inserter(result.violations));
  result.facts = std::move(gathered.facts);
  result.dependencies = collect_dependencies(*files);
  result.suppressions = std::move(scan.suppressions);
  result.used_suppressions = std::move(used);

  outcome.profile = std::move(gathered.profile);
  outcome.parsed = true;
  note_fix_digest(outcome, text, keys);
  if (keys) {
    outcome.key = cache::storage_key(*keys, gathered.uses_today);
    outcome.to_cache = result;
  }
  return outcome;
}

}  // namespace ostrivel::engine

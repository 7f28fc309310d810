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
#include "engine/harvest.h"
#include "engine/query_pass.h"
#include "engine/suppression.h"
#include "js/ctx.h"
#include "js/file_access.h"
#include "js/file_host.h"
#include "js/handler_call.h"
#include "js/interrupt.h"
#include "languages/query_run.h"
#include "languages/syntax.h"

namespace ostrivel::engine {
namespace {

using Clock = std::chrono::steady_clock;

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

// One parse per grammar per file, and one tree object for it: the hosts of every rule on the
// file share it (and with it the node identities the file's query pass hands them), and it
// lives until the last of them, or of the `ctx` functions over them, lets go. A tree deeper
// than the query cursor can follow is refused: its deep code would pass every rule unseen. A
// parse runs under the run's budget, as the queries and handlers after it do.
class ParseCache {
 public:
  ParseCache(languages::Parser& parser, const js::RunBudgetRef& budget)
      : parser_(parser), budget_(budget) {}

  /// The file's parse for `grammar`: its tree, none when the grammar is refused or the parse
  /// gives none (`end` says why).
  struct Parsed {
    const TSLanguage* grammar;
    js::SharedTree tree;
    uint32_t depth;
    languages::ParseResult result;
  };

  /// The file's parse for `grammar`; fails when the tree is too deep.
  Result<const Parsed*, EngineError> parse_for(const TSLanguage* grammar, std::string_view text,
                                               const core::ProjectPath& path) {
    auto found = std::find_if(trees_.begin(), trees_.end(),
                              [&](const Parsed& parsed) { return parsed.grammar == grammar; });
    const Parsed& parsed = found != trees_.end() ? *found : parse(grammar, text);
    if (parsed.depth > languages::kMaxMatchDepth) {
      return Unexpected(EngineError{EngineError::TooDeep{path, parsed.depth}});
    }
    return &parsed;
  }

 private:
  const Parsed& parse(const TSLanguage* grammar, std::string_view text) {
    Parsed& parsed = trees_.emplace_back(Parsed{grammar, nullptr, 0, {}});
    if (!parser_.set_language(grammar)) return parsed;
    js::BudgetClock clock(budget_);
    const languages::ParseStop stop{&js::BudgetClock::stop, &clock};
    parsed.result = parser_.parse_bounded(text, &stop);
    if (!parsed.result.tree) return parsed;
    parsed.tree = std::make_shared<const languages::Tree>(std::move(*parsed.result.tree));
    parsed.result.tree.reset();
    // A tree cannot be deeper than it has nodes, and the count is known without a walk: only
    // a tree of more nodes than the query cursor follows levels needs its depth measured.
    if (ts_node_descendant_count(parsed.tree->root()) > languages::kMaxMatchDepth + 1) {
      parsed.depth = languages::tree_depth(parsed.tree->root());
    }
    return parsed;
  }
  languages::Parser& parser_;
  js::RunBudgetRef budget_;
  std::vector<Parsed> trees_;
};

// Everything a file's rules gather before suppression matching.
struct Gathered {
  std::vector<core::Violation> violations;
  std::vector<core::StoredFact> facts;
  std::vector<std::pair<core::RuleId, RuleProfile>> profile;
  bool uses_today = false;
};

// What every rule's run on one file shares.
struct FileRun {
  const Project& project;
  SandboxSlot& slot;
  const core::ProjectPath& path;
  // One copy of the text (and one JavaScript string of it) for every rule on the file.
  std::shared_ptr<js::SourceText> source;
  // Today's date, "YYYY-MM-DD".
  std::string today;
  std::shared_ptr<js::FileAccess> files;
  ParseCache parses;
  Gathered out;
  // Set when the file's parse was given up: what happened, and no rule runs on the file.
  std::optional<std::string> given_up;
};

// Runs `runs[0]` on the file: parse, query (unless the file's query pass gave its matches),
// handler calls, harvest; the later rules of `runs` may get their matches on the way. Adds its
// profile row and its records to `file.out`.
Result<void, EngineError> run_rule(FileRun& file, std::span<RuleQuery> runs) {
  const Project& project = file.project;
  const core::ProjectPath& path = file.path;
  Gathered& out = file.out;
  RuleQuery& run = runs.front();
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
  auto parsed = file.parses.parse_for(entry->language->grammar(), file.source->text(), path);
  if (!parsed) return Unexpected(std::move(parsed).error());
  const languages::ParseResult& parse = (*parsed)->result;
  if (parse.end == languages::ParseEnd::Stopped) {
    const js::RunBudget& budget = *file.slot.budget();
    return Unexpected(
        rule_failed_error(rule.id, path,
                          js::JsError{js::JsError::RunTimeout{
                              budget.limit, js::Duration::from_nanos(js::elapsed_ns(budget))}}));
  }
  if ((*parsed)->tree == nullptr) {
    const std::string given_up = languages::given_up_parse_text(parse);
    if (!given_up.empty()) file.given_up = given_up;
    add_row();
    return {};
  }

  // One tree and one text serve every rule on the file.
  js::FileHost host = js::new_file_host((*parsed)->tree, file.source, path);
  host = js::with_resolver(std::move(host), *entry->language);
  host = js::with_language(std::move(host), entry->language);
  host = js::with_today(std::move(host), file.today);
  host = js::with_files(std::move(host), file.files);

  auto found = rule_matches(project, runs, host, file.slot.budget(), row);
  if (!found) return Unexpected(std::move(found).error());
  std::vector<MatchEntry> matches = std::move(found).value();
  row.matches = matches.size();

  if (!matches.empty()) {
    SandboxSlot& slot = file.slot;
    auto sandbox = slot.obtain_sandbox();
    if (!sandbox) return Unexpected(std::move(sandbox).error());
    const js::Duration timeout = rule_timeout(project, rule);
    // The host's reports and facts count toward the sandbox's ceiling until harvested below.
    js::release_native_memory(**sandbox);
    js::CtxBuilder ctx_builder(host, (*sandbox)->context(), slot.ctx_shapes());
    std::vector<std::pair<std::string_view, js::NodeHandle>> handles;
    for (MatchEntry& captures : matches) {
      handles.clear();
      for (const auto& [name, node] : captures) {
        handles.emplace_back(name, host.nodes->intern(node));
      }
      const Clock::time_point start = project.profile ? Clock::now() : Clock::time_point{};
      std::optional<js::JsError> failure = js::call_handler(
          **sandbox, js::Handler::kCheck, static_cast<uint32_t>(rule.index),
          [&] { return ctx_builder.check_args(handles); }, timeout);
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
                                            const core::ProjectPath& path,
                                            const FileStamps* stamps) {
  FileOutcome outcome;
  outcome.path = path;

  std::vector<const CompiledRule*> kept;
  for (const CompiledRule& rule : project.rules) {
    if (path_admits(rule, path)) kept.push_back(&rule);
  }
  if (kept.empty()) return outcome;

  // A hit of `keys` ends the check; `bytes` are the file's, or none when it was not read.
  auto take_hit = [&](const cache::FileKeys& keys, std::optional<std::string_view> bytes) {
    if (cache.empty()) return false;
    const std::vector<cache::CacheKey> candidates = cache::lookup_candidates(keys);
    auto hit = cache::lookup_stored(cache, candidates, project.root);
    if (!hit) return false;
    outcome.key = hit->key;
    outcome.result = std::move(hit->entry);
    outcome.stored_facts = hit->facts;
    outcome.stored_facts_digest = hit->facts_digest;
    outcome.parsed = true;
    outcome.from_cache = true;
    if (bytes) {
      note_fix_digest(outcome, *bytes, keys);
    } else if (std::any_of(outcome.result.violations.begin(), outcome.result.violations.end(),
                           [](const core::Violation& v) { return v.fix.has_value(); })) {
      outcome.checked_digest = keys.content;
    }
    return true;
  };

  std::optional<FileStamp> stamp;
  if (stamps != nullptr && project.use_cache) {
    // Taken before the read: a change after it changes the status the next run sees.
    stamp = file_stamp(project.root.native(), path);
    if (stamp && !cache.empty()) {
      if (const StampedDigest* known = stamps->find(path, *stamp)) {
        // Keys made under this run's identity and date are this run's keys.
        const bool keyed = known->keyed_under && known->keyed_under == stamps->keys_under;
        const cache::FileKeys keys =
            keyed ? cache::FileKeys{known->plain_key, known->dated_key, known->content,
                                    known->mentions_expiry}
                  : cache::file_keys_of(project.cache_key, path, known->content,
                                        known->mentions_expiry, project.today);
        if (take_hit(keys, std::nullopt)) {
          outcome.stamp = StampedDigest{known->stamp,       keys.content, keys.mentions_expiry,
                                        stamps->keys_under, keys.plain,   keys.dated};
          return outcome;
        }
      }
    }
  }

  std::string& bytes = slot.read_buffer();
  if (!core::read_whole_file_into(project.root / path, /*follow_link=*/true, bytes)) {
    return outcome;
  }

  std::optional<cache::FileKeys> keys;
  if (project.use_cache) {
    keys = cache::file_keys(project.cache_key, path, bytes, project.today);
    if (stamp) {
      outcome.stamp =
          StampedDigest{*stamp,      keys->content, keys->mentions_expiry, stamps->keys_under,
                        keys->plain, keys->dated};
    }
    if (take_hit(*keys, bytes)) return outcome;
  }

  std::erase_if(kept, [&](const CompiledRule* rule) { return !content_admits(*rule, bytes); });
  if (kept.empty()) {
    if (keys) {
      outcome.key = cache::storage_key(*keys, false);
      outcome.to_cache = cache::encode_entry({});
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

  std::vector<RuleQuery> runs = plan_file_queries(project, kept, path);
  FileRun file{.project = project,
               .slot = slot,
               .path = path,
               .source = source,
               .today = project.today.str(),
               .files = files,
               .parses = ParseCache(slot.parser(), slot.budget()),
               .out = {},
               .given_up = std::nullopt};
  for (size_t i = 0; i < runs.size() && !file.given_up; ++i) {
    auto ran = run_rule(file, std::span<RuleQuery>(runs).subspan(i));
    if (!ran) return Unexpected(std::move(ran).error());
  }
  if (file.given_up) {
    // Not checked, and said so: no rule ran on the file, it counts as not parsed, and it gets
    // no cache entry, so every run gives up on it again and says so again.
    outcome.not_checked = std::move(file.given_up);
    return outcome;
  }
  Gathered& gathered = file.out;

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
    outcome.to_cache = cache::encode_entry(result);
  }
  return outcome;
}

}  // namespace ostrivel::engine

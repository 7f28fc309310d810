#include "engine/reduce.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "cache/format.h"
#include "cache/key.h"
#include "cache/reduce_file.h"
#include "core/text.h"
#include "engine/handler_call.h"
#include "engine/parallel.h"
#include "engine/sandbox_slot.h"
#include "js/ctx.h"
#include "js/sandbox.h"

namespace ostrivel::engine {
namespace {

// The path as a JSON string. Unlike the general escaper, only tab, line feed and carriage
// return get short escapes here; every other control character is written as \u00xx.
void append_path_json(std::string& out, std::string_view path) {
  out += '"';
  for (char c : path) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string without_leading_dot_slash(std::string file) {
  std::replace(file.begin(), file.end(), '\\', '/');
  if (file.starts_with("./")) file.erase(0, 2);
  return file;
}

core::Violation reduce_violation(cache::ReduceRecord report, const CompiledRule& rule) {
  core::Violation violation;
  violation.rule_id = rule.id;
  violation.location = core::Location{without_leading_dot_slash(std::move(report.file)),
                                      core::Position{report.line, report.column}};
  violation.message = report.message ? std::move(*report.message) : rule.card.message;
  violation.remediation = rule.card.remediation;
  violation.severity = rule.severity;
  return violation;
}

// One rule's call; its reports, or the error of the call.
Result<std::vector<js::ReduceReport>, js::JsError> call_reduce(
    js::Sandbox& sandbox, const CompiledRule& rule, const std::vector<std::string>& files,
    std::shared_ptr<const std::vector<js::ReduceFact>> facts, js::Duration timeout) {
  auto reports = std::make_shared<std::vector<js::ReduceReport>>();
  const std::string call =
      fmt::format("globalThis.__ostrivelConfig.rules[{}].reduce(ctx)", rule.index);
  js::release_native_memory(sandbox);
  js::reset_memory_ceiling(sandbox);
  std::optional<js::JsError> failure = call_handler(
      sandbox,
      [&] { return js::build_reduce_ctx(sandbox.context(), files, std::move(facts), reports); },
      [&] { return js::evaluate_script(sandbox, call, timeout); }, timeout);
  js::release_native_memory(sandbox);
  if (failure) return Unexpected(std::move(*failure));
  // The report function may outlive this call inside the sandbox; what it appends later is
  // not read, so the list is copied rather than shared.
  return std::vector<js::ReduceReport>(*reports);
}

}  // namespace

void sort_facts(std::vector<core::StoredFact>& facts) {
  auto before = [](const core::StoredFact& a, const core::StoredFact& b) {
    if (auto c = a.rule_id <=> b.rule_id; c != 0) return c < 0;
    if (auto c = a.file.compare(b.file); c != 0) return c < 0;
    return a.sequence < b.sequence;
  };
  // A run hands the facts over file by file in file order, so within each rule they are in
  // order already: grouping them by rule (stably) is then the whole sort. Only when that does
  // not give the order does the general sort run; both keep equal facts in their input order.
  std::vector<core::RuleId> rules;
  std::vector<size_t> group(facts.size());
  size_t last = 0;
  for (size_t i = 0; i < facts.size(); ++i) {
    if (rules.empty() || !(rules[last] == facts[i].rule_id)) {
      auto found = std::find(rules.begin(), rules.end(), facts[i].rule_id);
      if (found == rules.end()) found = rules.insert(rules.end(), facts[i].rule_id);
      last = static_cast<size_t>(found - rules.begin());
    }
    group[i] = last;
  }
  std::vector<size_t> rank(rules.size());
  std::vector<size_t> by_id(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) by_id[i] = i;
  std::sort(by_id.begin(), by_id.end(), [&](size_t a, size_t b) { return rules[a] < rules[b]; });
  for (size_t i = 0; i < by_id.size(); ++i) rank[by_id[i]] = i;
  std::vector<size_t> start(rules.size() + 1, 0);
  for (size_t g : group) ++start[rank[g] + 1];
  for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<core::StoredFact> grouped(facts.size());
  for (size_t i = 0; i < facts.size(); ++i) grouped[start[rank[group[i]]]++] = std::move(facts[i]);
  facts = std::move(grouped);
  if (!std::is_sorted(facts.begin(), facts.end(), before)) {
    std::stable_sort(facts.begin(), facts.end(), before);
  }
}

std::string fact_text(const core::StoredFact& fact) {
  std::string_view body = core::trim_white_space(fact.json);
  if (body.size() >= 2 && body.front() == '{' && body.back() == '}') {
    body = core::trim_white_space(body.substr(1, body.size() - 2));
  } else {
    body = {};
  }
  std::string out;
  out.reserve(body.size() + fact.file.size() + 12);
  out += '{';
  if (!body.empty()) {
    out += body;
    out += ',';
  }
  out += "\"file\":";
  append_path_json(out, fact.file);
  out += '}';
  return out;
}

std::vector<js::ReduceFact> facts_of_rule(std::span<const core::StoredFact> facts,
                                          const CompiledRule& rule) {
  std::vector<js::ReduceFact> out;
  for (const core::StoredFact& fact : facts) {
    if (fact.rule_id == rule.id) out.push_back(js::ReduceFact{fact.kind, fact_text(fact)});
  }
  return out;
}

namespace {

// Where a fact stands in its rule's sorted order.
struct FactPlace {
  core::ProjectPath file;
  uint32_t sequence = 0;
};

bool not_after(const FactPlace& a, const FactPlace& b) {
  const int c = a.file.compare(b.file);
  return c < 0 || (c == 0 && a.sequence <= b.sequence);
}

// One file's facts of one rule, with the places of the first and the last and whether the ones
// between follow each other in sorted order.
struct FileRuleFacts {
  std::vector<js::ReduceFact> facts;
  std::optional<FactPlace> first;
  FactPlace last;
  bool ordered = true;
};

}  // namespace

RuleFacts facts_of_rules(std::span<const FileFacts> files,
                         std::span<const CompiledRule* const> rules) {
  std::vector<std::vector<FileRuleFacts>> per_file(files.size());
  run_on_workers(files.size(), [&](size_t i) {
    std::vector<FileRuleFacts>& out = per_file[i];
    out.resize(rules.size());
    FactPlace place;
    auto take = [&](const core::StoredFact& fact) {
      for (size_t r = 0; r < rules.size(); ++r) {
        if (!(fact.rule_id == rules[r]->id)) continue;
        FileRuleFacts& into = out[r];
        place.file = fact.file;
        place.sequence = fact.sequence;
        if (!into.first) {
          into.first = place;
        } else if (!not_after(into.last, place)) {
          into.ordered = false;
        }
        into.last = place;
        into.facts.push_back(js::ReduceFact{fact.kind, fact_text(fact)});
      }
    };
    if (!files[i].stored.empty()) {
      cache::for_each_fact(files[i].stored, take);
    } else {
      for (const core::StoredFact& fact : files[i].decoded) take(fact);
    }
  });

  RuleFacts out(rules.size());
  bool ordered = true;
  for (size_t r = 0; r < rules.size() && ordered; ++r) {
    size_t count = 0;
    for (const std::vector<FileRuleFacts>& file : per_file) count += file[r].facts.size();
    out[r].reserve(count);
    const FactPlace* last = nullptr;
    for (std::vector<FileRuleFacts>& file : per_file) {
      FileRuleFacts& part = file[r];
      if (!part.first) continue;
      if (!part.ordered || (last != nullptr && !not_after(*last, *part.first))) {
        ordered = false;
        break;
      }
      last = &part.last;
      std::move(part.facts.begin(), part.facts.end(), std::back_inserter(out[r]));
      part.facts = decltype(part.facts)();
    }
  }
  if (ordered) return out;

  // Out of order (a run's files are in sorted order, and so are a file's facts, so only a
  // damaged or foreign list gets here): all of them decoded and sorted.
  out = RuleFacts();
  per_file = decltype(per_file)();
  std::vector<core::StoredFact> facts;
  for (const FileFacts& file : files) {
    if (!file.stored.empty()) {
      cache::decode_facts(file.stored, facts);
    } else {
      facts.insert(facts.end(), file.decoded.begin(), file.decoded.end());
    }
  }
  sort_facts(facts);
  for (const CompiledRule* rule : rules) out.push_back(facts_of_rule(facts, *rule));
  return out;
}

namespace {

cache::ReduceRecord to_record(js::ReduceReport report) {
  return cache::ReduceRecord{std::move(report.file), std::move(report.message), report.line,
                             report.column};
}

// What a reduce phase reads: the cache identity, the run's file list, each reduce rule's place
// and id, and per file the digest of its stored facts, from which the facts of every rule (and
// so, sorted, what each handler is given) follow.
cache::CacheKey reduce_key(const Project& project, std::span<const core::ProjectPath> files,
                           std::span<const CompiledRule* const> rules,
                           std::span<const core::Digest> fact_digests) {
  cache::KeyHasher hasher = project.cache_key;
  hasher.text("reduce facts");
  hasher.u64(files.size());
  for (const core::ProjectPath& file : files) hasher.text(file);
  hasher.u64(rules.size());
  for (const CompiledRule* rule : rules) {
    hasher.u64(rule->index);
    hasher.text(rule->id.str());
  }
  hasher.u64(fact_digests.size());
  for (const core::Digest& digest : fact_digests) hasher.digest(digest);
  return hasher.finish();
}

// Every rule's `reduce` in rule order in one fresh sandbox; per rule its reports, or the error
// of the first failure.
Result<cache::ReducePhase, EngineError> run_reduce_rules(
    const Project& project, std::span<const CompiledRule* const> rules,
    std::span<const std::shared_ptr<const std::vector<js::ReduceFact>>> facts,
    std::span<const core::ProjectPath> files, const js::RunBudgetRef& budget) {
  auto sandbox = build_worker_sandbox(project, budget);
  if (!sandbox) return Unexpected(std::move(sandbox).error());
  const std::vector<std::string> all_files(files.begin(), files.end());
  cache::ReducePhase phase;
  for (size_t i = 0; i < rules.size(); ++i) {
    const CompiledRule& rule = *rules[i];
    const js::Duration timeout = rule.timeout.value_or(project.limits.rule_timeout);
    auto reports = call_reduce(*sandbox, rule, all_files, facts[i], timeout);
    if (!reports) {
      return Unexpected(rule_failed_error(rule.id, std::string(kReduceFile), reports.error()));
    }
    std::vector<cache::ReduceRecord>& records = phase.emplace_back();
    records.reserve(reports->size());
    for (js::ReduceReport& report : *reports) records.push_back(to_record(std::move(report)));
  }
  return phase;
}

}  // namespace

Result<std::vector<core::Violation>, EngineError> run_reduce_phase(
    const Project& project, std::span<const core::ProjectPath> files, const ReduceInput& input,
    const js::RunBudgetRef& budget) {
  std::vector<core::Violation> out;
  if (!project.run_reduce) return out;
  std::vector<const CompiledRule*> rules;
  for (const CompiledRule& rule : project.rules) {
    if (rule.has_reduce) rules.push_back(&rule);
  }
  if (rules.empty()) return out;

  std::optional<cache::CacheKey> key;
  std::optional<cache::ReducePhase> phase;
  if (project.use_cache && input.fact_digests) {
    key = reduce_key(project, files, rules, *input.fact_digests);
    phase = cache::read_reduce_entry(project.root, *key);
    if (phase && phase->size() != rules.size()) phase.reset();
  }
  if (!phase) {
    std::vector<std::shared_ptr<const std::vector<js::ReduceFact>>> rule_facts;
    rule_facts.reserve(rules.size());
    for (std::vector<js::ReduceFact>& facts : input.facts(rules)) {
      rule_facts.push_back(std::make_shared<const std::vector<js::ReduceFact>>(std::move(facts)));
    }
    auto ran = run_reduce_rules(project, rules, rule_facts, files, budget);
    if (!ran) return Unexpected(std::move(ran).error());
    phase = std::move(ran).value();
    if (key) cache::write_reduce_entry(project.root, *key, *phase);
  }
  for (size_t i = 0; i < rules.size(); ++i) {
    for (cache::ReduceRecord& record : (*phase)[i]) {
      out.push_back(reduce_violation(std::move(record), *rules[i]));
    }
  }
  return out;
}

}  // namespace ostrivel::engine

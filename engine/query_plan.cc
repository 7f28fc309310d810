#include "engine/query_plan.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "core/gates.h"
#include "engine/compiled_rule.h"
#include "languages/compiled_query.h"

namespace ostrivel::engine {

std::optional<std::vector<CompiledRule>> compile_rules_merged(
    std::span<const config::ResolvedRule* const> rules, const languages::LanguageRegistry& registry,
    MergedQueryCache& merged_queries, bool queries_known_to_compile) {
  std::map<std::string, std::vector<size_t>> by_language;
  std::vector<CompiledRule> compiled;
  compiled.reserve(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    const config::ResolvedRule& rule = *rules[i];
    for (const std::string& language_id : rule.languages) {
      if (!registry.by_id().contains(language_id)) return std::nullopt;
      std::vector<size_t>& members = by_language[language_id];
      if (members.empty() || members.back() != i) members.push_back(i);
    }
    auto gates = core::compile_gates(rule.gates);
    if (!gates) return std::nullopt;
    compiled.push_back(rule_fields(rule));
    compiled.back().compiled_gates = std::move(gates).value();
  }
  std::map<std::string, std::optional<languages::CompiledQuery>> sole;
  for (const auto& [language_id, members] : by_language) {
    if (queries_known_to_compile) break;
    const languages::LanguageRef& language = registry.by_id().at(language_id);
    std::vector<std::string_view> texts;
    for (size_t i : members) texts.push_back(rules[i]->query);
    std::optional<MergedQuery> merged = merge_queries(*language, texts);
    if (!merged) return std::nullopt;
    if (members.size() == 1) {
      // The merged query of one text is that text's own query.
      sole[language_id].emplace(std::move(merged->query));
    } else {
      merged_queries.add(*language, texts, std::move(*merged));
    }
  }
  for (size_t i = 0; i < rules.size(); ++i) {
    for (const std::string& language_id : rules[i]->languages) {
      const languages::LanguageRef& language = registry.by_id().at(language_id);
      auto own = sole.find(language_id);
      if (own != sole.end() && own->second && by_language[language_id].front() == i) {
        compiled[i].queries.emplace_back(language, std::move(*own->second));
        own->second.reset();
      } else {
        compiled[i].queries.emplace_back(language, rules[i]->query);
      }
    }
  }
  return compiled;
}

}  // namespace ostrivel::engine

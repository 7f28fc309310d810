/*
 * Turns the raw records into a `ResolvedConfig`, or into the first error found. The severity map
 * is parsed first and the declared namespaces second, and both are then handed to the check of
 * each rule in config order. Rule checks return bare text, to which the caller adds the config
 * path and the rule's number. Strings are moved out of the raw config along the way, so later
 * steps, the config digest among them, read from the resolved one.
 */
#include "config/resolve.h"

#include <fmt/format.h>

#include <set>

#include "core/text.h"

namespace ostrivel::config {

namespace {

bool is_blank(std::string_view text) { return core::trim_white_space(text).empty(); }

// Returns a set, so repeated entries collapse and a later error message can list the names in
// sorted order.
Result<std::set<std::string>, ConfigError> declared_namespaces(
    const std::vector<std::string>& namespaces, std::string_view config_path) {
  std::set<std::string> declared;
  for (const std::string& entry : namespaces) {
    // The made-up ID `entry/x` is there for the message: the entry `Team` is reported as namespace
    // `Team` in `Team/x`.
    if (auto r = core::validate_id_segment(entry, entry + "/x"); !r) {
      core::RuleIdError e = std::move(r).error();
      // The validator reports a bad segment as a name, but here the segment is a namespace, so the
      // kind is changed before the message is built. Other kinds, such as the one for an empty
      // entry, pass through as they are.
      if (e.kind == core::RuleIdError::Kind::InvalidName) {
        e.kind = core::RuleIdError::Kind::InvalidNamespace;
      }
      return Unexpected(ConfigError::invalid(
          std::string(config_path),
          fmt::format("`namespaces` contains an invalid entry: {}", e.message())));
    }
    if (entry == "ostrivel") {
      return Unexpected(ConfigError::invalid(
          std::string(config_path),
          "`ostrivel` is reserved for rules shipped with ostrivel — a rule's origin should be "
          "readable from its ID"));
    }
    declared.insert(entry);
  }
  return declared;
}

// Collects every fault of the card in a fixed order, not just the first, and treats an absent text
// like an empty one.
std::vector<CardError> card_errors(const RawCard& card) {
  auto text = [](const std::optional<std::string>& t) -> std::string_view {
    return t ? std::string_view(*t) : std::string_view();
  };
  const std::string_view bad = card.examples ? text(card.examples->bad) : std::string_view();
  const std::string_view good = card.examples ? text(card.examples->good) : std::string_view();
  std::vector<CardError> errors;
  if (is_blank(text(card.message))) errors.push_back(CardError::EmptyMessage);
  if (is_blank(text(card.remediation))) errors.push_back(CardError::EmptyRemediation);
  // One blank example is enough, and two still give a single error. Comparing only in the other
  // branch keeps two blank examples from also being called identical. The comparison ignores outer
  // white space, so `x` and `  x\n` count as the same.
  if (is_blank(bad) || is_blank(good)) {
    errors.push_back(CardError::EmptyExample);
  } else if (core::trim_white_space(bad) == core::trim_white_space(good)) {
    errors.push_back(CardError::IdenticalExamples);
  }
  return errors;
}

// Only an absent language gets the two defaults; an empty list is passed on empty.
std::vector<std::string> languages_of(std::optional<RawLanguages> language) {
  if (!language) return {"typescript", "tsx"};
  if (auto* one = std::get_if<std::string>(&*language)) return {std::move(*one)};
  return std::get<std::vector<std::string>>(std::move(*language));
}

// Checks run in the order ID, namespace, `check`, query, card, severity, and the first failure is
// returned. Reordering them changes which error a config with several faults reports.
Result<ResolvedRule, std::string> resolve_rule(RawRule raw, uint64_t index,
                                               const std::set<std::string>& declared,
                                               const std::map<core::RuleId, core::Severity>& map) {
  if (!raw.id) return Unexpected(std::string("missing `id`"));
  auto parsed = core::parse_rule_id(*raw.id);
  if (!parsed) return Unexpected(parsed.error().message());
  core::RuleId id = std::move(parsed).value();
  const std::string name = id.str();
  // These two namespaces are accepted without being declared. Declaring `ostrivel` is an error,
  // but using it in a rule ID is not.
  if (id.namespace_ != "local" && id.namespace_ != "ostrivel" &&
      !declared.contains(id.namespace_)) {
    std::string allowed = "`ostrivel`, `local`";
    for (const std::string& ns : declared) allowed += fmt::format(", `{}`", ns);
    return Unexpected(fmt::format(
        "rule namespace `{}` is not declared — add it to `namespaces` in the config, or use one "
        "of {}",
        id.namespace_, allowed));
  }
  if (!raw.has_check) {
    return Unexpected(fmt::format(
        "`{}` has no `check` function — a rule without one can never report anything", name));
  }
  if (!raw.query) return Unexpected(fmt::format("`{}` has no `query`", name));
  if (is_blank(*raw.query)) return Unexpected(fmt::format("`{}` has an empty `query`", name));
  if (!raw.card) return Unexpected(fmt::format("`{}` has no `card`", name));
  if (auto errors = card_errors(*raw.card); !errors.empty()) {
    return Unexpected(fmt::format("`{}` has an unusable card: {}", name, fmt_card_errors(errors)));
  }
  std::optional<core::Severity> own;
  // Parsed even if the severity map has an entry for this rule, so a misspelled level is an error
  // although it would have been overridden.
  if (raw.severity) {
    auto level = core::parse_severity(*raw.severity);
    if (!level) return Unexpected(fmt::format("`{}`: {}", name, level.error().message()));
    own = *level;
  }
  ResolvedRule rule;
  // The map's entry wins over the rule's own level, and `Error` applies when neither is given. The
  // lookup has to come before `id` is moved into the result.
  if (auto it = map.find(id); it != map.end()) {
    rule.severity = it->second;
  } else {
    rule.severity = own.value_or(core::Severity::Error);
  }
  RawCard& card = *raw.card;
  RawExamples examples = std::move(card.examples).value_or(RawExamples{});
  // `card_errors` has already refused absent texts, so the empty fallbacks are not reached.
  rule.card =
      core::Card{std::move(card.message).value_or(""), std::move(card.remediation).value_or(""),
                 std::move(examples.bad).value_or(""), std::move(examples.good).value_or("")};
  rule.id = std::move(id);
  rule.languages = languages_of(std::move(raw.language));
  // Kept untrimmed; trimming served only the blank check.
  rule.query = std::move(*raw.query);
  rule.gates = std::move(raw.gates);
  if (raw.timeout) rule.timeout = Millis(*raw.timeout);
  rule.has_reduce = raw.has_reduce;
  rule.index = index;
  return rule;
}

}  // namespace

Result<std::map<core::RuleId, core::Severity>, ConfigError> severity_entries(
    const std::map<std::string, std::string>& severity, std::string_view config_path) {
  std::map<core::RuleId, core::Severity> entries;
  for (const auto& [key, value] : severity) {
    auto id = core::parse_rule_id(key);
    if (!id) {
      return Unexpected(ConfigError::invalid(
          std::string(config_path), fmt::format("in `severity`: {}", id.error().message())));
    }
    auto level = core::parse_severity(value);
    if (!level) {
      return Unexpected(ConfigError::invalid(
          std::string(config_path),
          fmt::format("in `severity` for `{}`: {}", id->str(), level.error().message())));
    }
    // The ID is moved last because the error text above still needs it. Entries matching no rule
    // are kept and also enter the config digest.
    entries.emplace(std::move(id).value(), *level);
  }
  return entries;
}

Result<ResolvedConfig, ConfigError> resolve_config(const ModuleSources& module_sources,
                                                   RawConfig raw, std::string_view config_path) {
  auto severity = severity_entries(raw.severity, config_path);
  if (!severity) return Unexpected(std::move(severity).error());
  auto declared = declared_namespaces(raw.namespaces, config_path);
  if (!declared) return Unexpected(std::move(declared).error());

  ResolvedConfig config;
  config.rules.reserve(raw.rules.size());
  for (size_t i = 0; i < raw.rules.size(); ++i) {
    auto rule = resolve_rule(std::move(raw.rules[i]), i, *declared, *severity);
    if (!rule) {
      // Messages count rules from 1, while the stored index counts from 0.
      return Unexpected(
          ConfigError::invalid_rule(std::string(config_path), i + 1, std::move(rule).error()));
    }
    config.rules.push_back(std::move(rule).value());
  }
  config.include = std::move(raw.include);
  config.exclude = std::move(raw.exclude);
  config.memory_limit = kMemoryLimit;
  // Tests for presence, not for zero, so a written `0` is kept and does not turn into the default.
  config.rule_timeout = raw.timeouts.rule ? Millis(*raw.timeouts.rule) : kDefaultRuleTimeout;
  config.global_timeout =
      raw.timeouts.global ? Millis(*raw.timeouts.global) : kDefaultGlobalTimeout;
  config.ruleset_digest = ruleset_digest(module_sources);
  // Runs after the fields are filled, so it sees the effective timeouts: leaving `rule` out and
  // writing 1000 give the same inputs.
  config.config_digest =
      config_digest(config.include, config.exclude, *severity, config.rule_timeout,
                    config.global_timeout, config.memory_limit);
  return config;
}

}  // namespace ostrivel::config

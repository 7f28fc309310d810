#include "report/sarif.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "report/pretty_json.h"

namespace ostrivel::report {
namespace {

using Json = nlohmann::json;

std::string_view level_of(core::Severity severity) {
  switch (severity) {
    case core::Severity::Warn:
      return "warning";
    case core::Severity::Error:
      return "error";
    case core::Severity::Off:
      return "note";
  }
  return "error";
}

Json text_object(const std::string& text) {
  Json object = Json::object();
  object["text"] = text;
  return object;
}

Json descriptor(const core::RuleId& id, const CardMap& cards) {
  const std::string name = id.str();
  const auto card = cards.find(id);
  const bool has_card = card != cards.end();
  const std::string long_text = has_card ? card->second.remediation : std::string();
  Json rule = Json::object();
  rule["id"] = name;
  rule["name"] = name;
  rule["shortDescription"] = text_object(has_card ? card->second.message : name);
  rule["fullDescription"] = text_object(long_text);
  rule["help"] = text_object(long_text);
  return rule;
}

Json result(const core::Violation& v, uint64_t rule_index) {
  Json region = Json::object();
  // Reduce-phase reports may carry 0, but the format's minimum for both is 1.
  region["startLine"] = uint64_t{std::max<uint32_t>(v.location.position.line, 1)};
  region["startColumn"] = uint64_t{std::max<uint32_t>(v.location.position.column, 1)};
  Json physical = Json::object();
  physical["artifactLocation"] = Json::object();
  physical["artifactLocation"]["uri"] = path_to_uri(v.location.file);
  physical["region"] = std::move(region);
  Json location = Json::object();
  location["physicalLocation"] = std::move(physical);

  Json out = Json::object();
  out["ruleId"] = v.rule_id.str();
  out["ruleIndex"] = rule_index;
  out["level"] = std::string(level_of(v.severity));
  out["message"] = text_object(v.message);
  out["locations"] = Json::array();
  out["locations"].push_back(std::move(location));
  return out;
}

void write_value(PrettyJsonWriter& w, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      w.begin_object();
      // The tree's objects are ordered maps, so members come out sorted by name.
      for (auto it = value.begin(); it != value.end(); ++it) {
        w.key(it.key());
        write_value(w, it.value());
      }
      w.end_object();
      break;
    case Json::value_t::array:
      w.begin_array();
      for (const Json& element : value) write_value(w, element);
      w.end_array();
      break;
    case Json::value_t::string:
      w.string(value.get_ref<const std::string&>());
      break;
    case Json::value_t::number_unsigned:
      w.number(value.get<uint64_t>());
      break;
    default:
      // The log holds only objects, arrays, texts and unsigned numbers.
      break;
  }
}

}  // namespace

std::string path_to_uri(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || c == '/';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string write_sarif(std::span<const core::Violation> violations, const CardMap& cards) {
  std::vector<core::RuleId> ids;
  ids.reserve(violations.size());
  for (const core::Violation& v : violations) ids.push_back(v.rule_id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  Json rules = Json::array();
  for (const core::RuleId& id : ids) rules.push_back(descriptor(id, cards));
  Json results = Json::array();
  for (const core::Violation& v : violations) {
    const auto at = std::lower_bound(ids.begin(), ids.end(), v.rule_id);
    results.push_back(result(v, static_cast<uint64_t>(at - ids.begin())));
  }
  Json driver = Json::object();
  driver["name"] = "ostrivel";
  driver["informationUri"] = std::string(kInformationUri);
  driver["version"] = OSTRIVEL_VERSION;
  driver["rules"] = std::move(rules);
  Json run = Json::object();
  run["tool"] = Json::object();
  run["tool"]["driver"] = std::move(driver);
  run["results"] = std::move(results);
  Json log = Json::object();
  log["$schema"] = std::string(kSarifSchema);
  log["version"] = "2.1.0";
  log["runs"] = Json::array();
  log["runs"].push_back(std::move(run));

  std::string out;
  PrettyJsonWriter w(out);
  write_value(w, log);
  out += '\n';
  return out;
}

}  // namespace ostrivel::report

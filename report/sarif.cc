/*
 * Turns a list of violations into one JSON log by streaming it through a writer into a single
 * string. The distinct rules are gathered first, because each result refers to its rule by index
 * and the results are written before the rules. Member order is kept by the order of the calls
 * alone, so a new member has to be added at its sorted place.
 */
#include "report/sarif.h"

#include <algorithm>
#include <vector>

#include "report/pretty_json.h"

namespace ostrivel::report {
namespace {

std::string_view level_of(core::Severity severity) {
  switch (severity) {
    case core::Severity::Warn:
      return "warning";
    case core::Severity::Error:
      return "error";
    case core::Severity::Off:
      return "note";
  }
  // Reached only by a value that none of the cases names; it is then reported as an error.
  return "error";
}

// Every object's members are written in ascending bytewise order of their names.
void text_object(PrettyJsonWriter& w, std::string_view text) {
  w.begin_object();
  w.key("text");
  w.string(text);
  w.end_object();
}

void descriptor(PrettyJsonWriter& w, const core::RuleId& id, const CardMap& cards) {
  const std::string name = id.str();
  const auto card = cards.find(id);
  const bool has_card = card != cards.end();
  // A rule without a card still gets its full description and help, with empty text, and its own
  // name as the short description.
  const std::string_view long_text =
      has_card ? std::string_view(card->second.remediation) : std::string_view();
  w.begin_object();
  w.key("fullDescription");
  text_object(w, long_text);
  w.key("help");
  text_object(w, long_text);
  w.key("id");
  w.string(name);
  w.key("name");
  w.string(name);
  w.key("shortDescription");
  text_object(w, has_card ? std::string_view(card->second.message) : std::string_view(name));
  w.end_object();
}

// `rule_index` must be the position of the violation's rule in the array of descriptors that
// `write_sarif` writes later.
void result(PrettyJsonWriter& w, const core::Violation& v, uint64_t rule_index) {
  w.begin_object();
  w.key("level");
  w.string(level_of(v.severity));
  w.key("locations");
  w.begin_array();
  w.begin_object();
  w.key("physicalLocation");
  w.begin_object();
  w.key("artifactLocation");
  w.begin_object();
  w.key("uri");
  w.string(path_to_uri(v.location.file));
  w.end_object();
  w.key("region");
  w.begin_object();
  // Reduce-phase reports may carry 0, but the format's minimum for both is 1.
  w.key("startColumn");
  w.number(std::max<uint32_t>(v.location.position.column, 1));
  w.key("startLine");
  w.number(std::max<uint32_t>(v.location.position.line, 1));
  w.end_object();
  w.end_object();
  w.end_object();
  w.end_array();
  w.key("message");
  text_object(w, v.message);
  w.key("ruleId");
  w.string(v.rule_id.str());
  w.key("ruleIndex");
  w.number(rule_index);
  w.end_object();
}

}  // namespace

std::string path_to_uri(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    // Without the cast a byte above 127 could be negative, and the shift below would index before
    // the start of `kHex`.
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || c == '/';
    if (unreserved) {
      out += ch;
    } else {
      // The high four bits come first: a space, byte 0x20, becomes "%20", and the two bytes of "é"
      // become "%C3%A9".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string write_sarif(std::span<const core::Violation> violations, const CardMap& cards) {
  // The rules with violations, sorted: few, whatever the number of violations.
  std::vector<core::RuleId> ids;
  for (const core::Violation& v : violations) {
    // Keeps `ids` sorted and free of duplicates, which the binary search further down relies on.
    const auto at = std::lower_bound(ids.begin(), ids.end(), v.rule_id);
    if (at == ids.end() || *at != v.rule_id) ids.insert(at, v.rule_id);
  }

  // About what the log takes, so that a large one is not copied as it grows.
  size_t expected = 1024 + 512 * ids.size();
  for (const core::Violation& v : violations) {
    // One violation with a 10-byte rule id, a 20-byte path and a 50-byte message gives 1024 + 512
    // + 420 + 20 + 20 + 50 = 2046. This is an estimate only; the string still grows when escapes
    // need more.
    expected += 420 + 2 * v.rule_id.str().size() + v.location.file.size() + v.message.size();
  }
  std::string out;
  out.reserve(expected);
  PrettyJsonWriter w(out);
  w.begin_object();
  w.key("$schema");
  w.string(kSarifSchema);
  w.key("runs");
  w.begin_array();
  w.begin_object();
  w.key("results");
  w.begin_array();
  for (const core::Violation& v : violations) {
    // Every rule was inserted above, so the search finds an exact match. For violations of rules
    // b, a, b, with a sorting first, the indexes are 1, 0, 1.
    const auto at = std::lower_bound(ids.begin(), ids.end(), v.rule_id);
    result(w, v, static_cast<uint64_t>(at - ids.begin()));
  }
  w.end_array();
  w.key("tool");
  w.begin_object();
  w.key("driver");
  w.begin_object();
  w.key("informationUri");
  w.string(kInformationUri);
  w.key("name");
  w.string("ostrivel");
  w.key("rules");
  w.begin_array();
  // Must run in the order of `ids`, or the indexes already written would point at the wrong rules.
  for (const core::RuleId& id : ids) descriptor(w, id, cards);
  w.end_array();
  w.key("version");
  w.string(OSTRIVEL_VERSION);
  w.end_object();
  w.end_object();
  w.end_object();
  w.end_array();
  w.key("version");
  w.string("2.1.0");
  w.end_object();
  out += '\n';
  return out;
}

}  // namespace ostrivel::report

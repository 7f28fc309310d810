// The one query pass per file through the built binary: every rule of a set reports on every
// shape of file exactly what it reports when it runs alone, with every node member of `ctx`
// read for every capture and a fix on the captured node.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "cli/test_process.h"
#include "tests/testing/probe_rules.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::testing {
// A set is named by its name in test output.
inline void PrintTo(const ProbeRuleSet& set, std::ostream* out) { *out << set.name; }
}  // namespace ostrivel::testing

namespace ostrivel::cli {
namespace {

using ostrivel::testing::ProbeRuleSet;
using ostrivel::testing::TempDir;

// Each rule's violations in the JSON report of `--config config`, by rule id.
std::map<std::string, std::vector<nlohmann::json>> run_config(const TempDir& dir,
                                                              const std::string& config) {
  const testing::Outcome run =
      testing::run_ostrivel({"check", dir.path().string(), "--config",
                             (dir.path() / config).string(), "--format", "json", "--no-cache"});
  std::map<std::string, std::vector<nlohmann::json>> by_rule;
  EXPECT_FALSE(run.signalled) << config << "\n" << run.err;
  EXPECT_EQ(run.status, 1) << config << "\n" << run.err;
  const nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
  EXPECT_FALSE(report.is_discarded()) << config << "\n" << run.out << run.err;
  if (report.is_discarded()) return by_rule;
  for (const nlohmann::json& violation : report.at("violations")) {
    by_rule[violation.at("rule_id").get<std::string>()].push_back(violation);
  }
  return by_rule;
}

class QueryPass : public ::testing::TestWithParam<ProbeRuleSet> {};

TEST_P(QueryPass, EveryRuleReportsWhatItReportsAlone) {
  const ProbeRuleSet& set = GetParam();
  TempDir dir;
  dir.write("rules/probe.ts", ostrivel::testing::kProbeModule);
  for (const ostrivel::testing::ProbeSource& source : ostrivel::testing::probe_sources()) {
    dir.write(source.path, source.text);
  }
  std::vector<size_t> all(set.rules.size());
  std::iota(all.begin(), all.end(), size_t{0});
  dir.write("all.config.ts", ostrivel::testing::probe_config(set, all));
  const auto together = run_config(dir, "all.config.ts");

  for (size_t index : all) {
    const std::string id = ostrivel::testing::probe_rule_id(index);
    SCOPED_TRACE(id + " " + std::string(set.rules[index].query));
    const std::string config = "only" + std::to_string(index) + ".config.ts";
    dir.write(config, ostrivel::testing::probe_config(set, std::vector<size_t>{index}));
    const auto alone = run_config(dir, config);
    ASSERT_EQ(alone.size(), 1u);
    ASSERT_TRUE(alone.contains(id));
    const auto found = together.find(id);
    ASSERT_NE(found, together.end());
    const std::vector<nlohmann::json>& expected = alone.at(id);
    const std::vector<nlohmann::json>& actual = found->second;
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(actual[i].dump(1), expected[i].dump(1));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RuleSets, QueryPass,
                         ::testing::ValuesIn(ostrivel::testing::probe_rule_sets()),
                         [](const ::testing::TestParamInfo<ProbeRuleSet>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace ostrivel::cli

#pragma once
/// Test helper: reading the JSON report of a `check` run.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/test_process.h"

namespace ostrivel::cli::testing {

/// The run's stdout as JSON; a report without violations (and a test failure) when it is not.
inline nlohmann::json parsed(const Outcome& run) {
  nlohmann::json report = nlohmann::json::parse(run.out, nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(report.is_discarded()) << run.out << run.err;
  return report.is_discarded() ? nlohmann::json{{"violations", nlohmann::json::array()}} : report;
}

/// One "rule file:line" line per violation of a JSON report.
inline std::vector<std::string> violations_of(const nlohmann::json& report) {
  std::vector<std::string> lines;
  for (const auto& v : report.at("violations")) {
    const auto& location = v.at("location");
    lines.push_back(v.at("rule_id").get<std::string>() + " " +
                    location.at("file").get<std::string>() + ":" +
                    std::to_string(location.at("position").at("line").get<int>()));
  }
  return lines;
}

}  // namespace ostrivel::cli::testing

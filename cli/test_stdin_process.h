#pragma once
/// Test helper: runs the built `ostrivel` binary with chosen bytes on its standard input, for
/// the servers.

#include <string>
#include <vector>

#include "cli/test_process.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::cli::testing {

/// Runs `program` with `args` (argv[0] excluded), exactly the environment `env` and `input` on
/// standard input.
inline Outcome run_program_on_input(const std::string& program,
                                    const std::vector<std::string>& args, const std::string& input,
                                    const std::vector<std::string>& env = {"PATH=/usr/bin:/bin"},
                                    StreamSetup setup = StreamSetup::kFiles) {
  ostrivel::testing::TempDir dir;
  return run_program(program, args, env, setup, dir.write("in", input).string());
}

/// Runs the built `ostrivel` binary with `input` on standard input.
inline Outcome run_ostrivel_on_input(const std::vector<std::string>& args,
                                     const std::string& input) {
  return run_program_on_input(OSTRIVEL_BINARY, args, input);
}

}  // namespace ostrivel::cli::testing

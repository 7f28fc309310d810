#pragma once
/// Test helper: runs the built `ostrivel` binary with chosen bytes on its standard input, for
/// the servers.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/test_process.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::cli::testing {

/// Runs `program` with `args` (argv[0] excluded), exactly the environment `env`, the working
/// directory `cwd` and `input` on standard input. With `broken_pipe` its standard output is a
/// pipe that nobody reads, so every write fails.
inline Outcome run_program_on_input(const std::string& program,
                                    const std::vector<std::string>& args, const std::string& input,
                                    const std::filesystem::path& cwd = {},
                                    const std::vector<std::string>& env = {"PATH=/usr/bin:/bin"},
                                    bool broken_pipe = false) {
  ostrivel::testing::TempDir dir;
  const std::string in_path = dir.write("in", input).string();
  const std::string out_path = (dir.path() / "out").string();
  const std::string err_path = (dir.path() / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  int pipe_fds[2] = {-1, -1};
  if (broken_pipe) {
    if (::pipe(pipe_fds) != 0) return {};
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    ::close(pipe_fds[0]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0644);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  Outcome outcome;
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  if (spawned != 0) return outcome;
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  if (WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
  outcome.signalled = WIFSIGNALED(wait_status);
  if (std::filesystem::exists(out_path)) outcome.out = ostrivel::testing::read_file(out_path);
  if (std::filesystem::exists(err_path)) outcome.err = ostrivel::testing::read_file(err_path);
  return outcome;
}

/// Runs the built `ostrivel` binary with `input` on standard input.
inline Outcome run_ostrivel_on_input(const std::vector<std::string>& args, const std::string& input,
                                     const std::filesystem::path& cwd = {}) {
  return run_program_on_input(OSTRIVEL_BINARY, args, input, cwd);
}

}  // namespace ostrivel::cli::testing

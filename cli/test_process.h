#pragma once
/// Test helper: runs the built `ostrivel` binary with chosen arguments and environment and
/// collects its streams and exit status.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/testing/temp_dir.h"

namespace ostrivel::cli::testing {

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  ///< the exit status, or -1 when the process did not exit normally
  bool signalled = false;
  double cpu_ms = 0;     ///< the child's user and system time
  long peak_rss_kb = 0;  ///< the child's peak resident set
};

/// How the child's standard output and error are set up.
enum class StreamSetup { kFiles, kStdoutClosed, kStderrClosed, kStdoutBrokenPipe };

/// Runs `program` with `args` (argv[0] excluded), exactly the environment `env` and the file
/// `stdin_path` on standard input.
inline Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env,
                           StreamSetup setup = StreamSetup::kFiles,
                           const std::string& stdin_path = "/dev/null") {
  ostrivel::testing::TempDir dir;
  const std::string out_path = (dir.path() / "out").string();
  const std::string err_path = (dir.path() / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
  int pipe_fds[2] = {-1, -1};
  if (setup == StreamSetup::kStdoutClosed) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else if (setup == StreamSetup::kStdoutBrokenPipe) {
    if (::pipe(pipe_fds) != 0) return {};
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT, 0644);
  }
  if (setup == StreamSetup::kStderrClosed) {
    posix_spawn_file_actions_addclose(&actions, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0644);
  }
  if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);  // nobody reads: writes meet a broken pipe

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
  struct rusage usage {};
  ::wait4(pid, &wait_status, 0, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  outcome.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  outcome.peak_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
  outcome.signalled = WIFSIGNALED(wait_status);
  if (std::filesystem::exists(out_path)) outcome.out = ostrivel::testing::read_file(out_path);
  if (std::filesystem::exists(err_path)) outcome.err = ostrivel::testing::read_file(err_path);
  return outcome;
}

/// Runs the built `ostrivel` binary.
inline Outcome run_ostrivel(const std::vector<std::string>& args,
                            const std::vector<std::string>& env = {"PATH=/usr/bin:/bin"},
                            StreamSetup setup = StreamSetup::kFiles) {
  return run_program(OSTRIVEL_BINARY, args, env, setup);
}

}  // namespace ostrivel::cli::testing

#pragma once
/// Test and benchmark helper: `ostrivel check PATH --watch` running as a child process, its
/// stdout and stderr read from pipes while the caller changes files under it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace ostrivel::cli::testing {

/// How many times `part` occurs in `text`, without overlaps.
inline std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++n;
  }
  return n;
}

class WatchProcess {
 public:
  using Clock = std::chrono::steady_clock;

  /// Starts `binary check path --watch extra...` with only PATH in its environment, in the
  /// folder `working_dir` (when not empty) or else in the caller's.
  WatchProcess(const std::string& binary, const std::string& path,
               std::vector<std::string> extra = {}, const std::string& working_dir = {})
      : status_line_("\nwatching " + path + " \u2014 Ctrl-C to stop\n") {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    // As Ctrl-C in a terminal: the interrupt signal with its default action, whatever the
    // calling process inherited.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> args = {binary, "check", path, "--watch"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::string env_path = "PATH=/usr/bin:/bin";
    char* envp[] = {env_path.data(), nullptr};
    if (posix_spawn(&pid_, binary.c_str(), &actions, &attributes, argv.data(), envp) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }

  WatchProcess(const WatchProcess&) = delete;
  WatchProcess& operator=(const WatchProcess&) = delete;

  ~WatchProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }

  /// Reads until `n` status lines have come (one after every run); false when `patience` runs
  /// out or the process ends first.
  bool wait_for_runs(std::size_t n, Clock::duration patience) {
    return read_until([&] { return runs() >= n; }, patience);
  }

  /// Reads until `text` has come on stdout; false when `patience` runs out or the process ends
  /// first.
  bool wait_for_output(const std::string& text, Clock::duration patience) {
    return read_until([&] { return out_.find(text) != std::string::npos; }, patience);
  }

  /// Reads whatever comes within `span`.
  void settle(Clock::duration span) {
    const Clock::time_point until = Clock::now() + span;
    while (read_some(until)) {
    }
  }

  /// Sends SIGINT, collects what is left and reaps the process: its wait status, or -1.
  int interrupt(Clock::duration patience) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGINT);
    return finish(patience);
  }

  /// Collects everything until the process ends by itself and reaps it: its wait status, or -1
  /// (also when it is still running once `patience` runs out; the destructor then ends it).
  int finish(Clock::duration patience) {
    if (pid_ <= 0) return -1;
    const Clock::time_point deadline = Clock::now() + patience;
    while (read_some(deadline)) {
    }
    // Both streams closed: the process is ending, and waiting for it is brief.
    const int options = out_fd_ < 0 && err_fd_ < 0 ? 0 : WNOHANG;
    int status = 0;
    if (::waitpid(pid_, &status, options) != pid_) return -1;
    pid_ = -1;
    return status;
  }

  /// The number of runs so far: one status line follows each.
  std::size_t runs() const { return occurrences(err_, status_line_); }

  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  const std::string& status_line() const { return status_line_; }

 private:
  template <typename Done>
  bool read_until(Done done, Clock::duration patience) {
    const Clock::time_point deadline = Clock::now() + patience;
    while (!done()) {
      if (!read_some(deadline)) return false;
    }
    return true;
  }

  /// Waits for output until `deadline`; false when both streams have ended or time is up.
  bool read_some(Clock::time_point deadline) {
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left)) <= 0) return false;
    drain(fds[0], out_fd_, out_);
    drain(fds[1], err_fd_, err_);
    return true;
  }

  static void drain(const pollfd& polled, int& fd, std::string& into) {
    if (polled.revents == 0) return;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
    } else {
      ::close(fd);
      fd = -1;
    }
  }

  std::string status_line_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

}  // namespace ostrivel::cli::testing

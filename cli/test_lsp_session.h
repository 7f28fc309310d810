#pragma once
/// Test helper: a live `ostrivel server` process with pipes on its standard input and output,
/// spoken to one Content-Length framed message at a time.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/testing/temp_dir.h"

namespace ostrivel::cli::testing {

/// `body` with the Content-Length framing.
inline std::string framed(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

class LspSession {
 public:
  /// Starts the built binary with `args` (argv[0] excluded); stderr goes to a file.
  explicit LspSession(const std::vector<std::string>& args) {
    ::signal(SIGPIPE, SIG_IGN);  // a server that ended must fail a write, not end the test
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string err_path = (dir_.path() / "err").string();
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string program = OSTRIVEL_BINARY;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    char path_env[] = "PATH=/usr/bin:/bin";
    char* envp[] = {path_env, nullptr};
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << program;
      pid_ = -1;
    }
  }

  ~LspSession() {
    close_input();
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (from_child_ >= 0) ::close(from_child_);
  }

  LspSession(const LspSession&) = delete;
  LspSession& operator=(const LspSession&) = delete;

  /// Writes `bytes` to the server's standard input as they are.
  void send_raw(std::string_view bytes) {
    while (!bytes.empty() && to_child_ >= 0) {
      const ssize_t n = ::write(to_child_, bytes.data(), bytes.size());
      if (n <= 0) {
        ADD_FAILURE() << "cannot write to the server";
        return;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  /// Writes one message with the Content-Length framing.
  void send(const nlohmann::json& message) { send_raw(framed(message.dump())); }

  /// The next framed message as it was written, header included, or nothing when none came
  /// within `timeout` or the output ended.
  std::optional<std::string> receive_raw(
      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (auto message = take_message()) return message;
      if (!fill(deadline)) return std::nullopt;
    }
  }

  /// The next message's body, parsed; a failure of the test when none came.
  nlohmann::json receive(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const std::optional<std::string> raw = receive_raw(timeout);
    if (!raw) {
      ADD_FAILURE() << "no message from the server; stderr: " << error_output();
      return nullptr;
    }
    return nlohmann::json::parse(raw->substr(raw->find("\r\n\r\n") + 4));
  }

  /// Closes the server's standard input.
  void close_input() {
    if (to_child_ >= 0) ::close(to_child_);
    to_child_ = -1;
  }

  /// Waits for the server to end; its exit status, or -1 when it did not exit normally.
  int wait() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  /// Whatever the server wrote that was not taken as a message yet, up to the end of output.
  std::string rest() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fill(deadline)) {
    }
    return std::exchange(buffer_, {});
  }

  std::string error_output() const {
    const auto path = dir_.path() / "err";
    return std::filesystem::exists(path) ? ostrivel::testing::read_file(path) : std::string();
  }

 private:
  std::optional<std::string> take_message() {
    const size_t header_end = buffer_.find("\r\n\r\n");
    if (header_end == std::string::npos) return std::nullopt;
    const std::string_view header = std::string_view(buffer_).substr(0, header_end);
    constexpr std::string_view kName = "Content-Length: ";
    if (!header.starts_with(kName)) {
      ADD_FAILURE() << "unexpected header: " << header;
      return std::nullopt;
    }
    const size_t length = std::stoul(std::string(header.substr(kName.size())));
    const size_t total = header_end + 4 + length;
    if (buffer_.size() < total) return std::nullopt;
    std::string message = buffer_.substr(0, total);
    buffer_.erase(0, total);
    return message;
  }

  // Reads what the server wrote into the buffer; false at the end of output or the deadline.
  bool fill(std::chrono::steady_clock::time_point deadline) {
    if (from_child_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{from_child_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(from_child_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  ostrivel::testing::TempDir dir_;
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

}  // namespace ostrivel::cli::testing

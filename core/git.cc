#include "core/git.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/text.h"
#include "core/unique_fd.h"

extern char** environ;

namespace ostrivel::core {
namespace {

std::string os_error(int code) {
  return fmt::format("{} (os error {})", std::generic_category().message(code), code);
}

GitError unavailable(int code) { return GitError{GitError::Kind::Unavailable, os_error(code)}; }

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

int open_pipe(Pipe& p) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  return 0;
}

// Reads both pipes to their end; poll keeps either from filling up while git waits on it.
int drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return errno;
      }
      if (n == 0) {
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      }
    }
  }
  return 0;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string GitError::message() const {
  switch (kind) {
    case Kind::Unavailable:
      return fmt::format(
          "cannot run git: {}\n  --since and --staged ask git which files changed, so they need "
          "it on PATH",
          detail);
    case Kind::Refused:
      return fmt::format("git could not list changed files: {}", detail);
    case Kind::BadRef:
      return fmt::format(
          "invalid --since ref `{}` — it begins with `-`, so git would read it as an option",
          detail);
  }
  return detail;
}

Result<std::vector<std::string>, GitError> run_git(const std::filesystem::path& root,
                                                   const std::vector<std::string>& args) {
  std::vector<std::string> argv_text = {"git", "-C", root.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  Pipe out, err;
  if (int e = open_pipe(out); e != 0) return Unexpected(unavailable(e));
  if (int e = open_pipe(err); e != 0) return Unexpected(unavailable(e));
  posix_spawn_file_actions_t actions;
  if (int e = posix_spawn_file_actions_init(&actions); e != 0) return Unexpected(unavailable(e));
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  out.write.reset();
  err.write.reset();
  if (spawned != 0) return Unexpected(unavailable(spawned));

  std::string stdout_bytes, stderr_bytes;
  int read_error = drain(out.read.get(), err.read.get(), stdout_bytes, stderr_bytes);
  out.read.reset();  // an early reader failure must not leave git blocked on a full pipe
  err.read.reset();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Unexpected(unavailable(errno));
  }
  if (read_error != 0) return Unexpected(unavailable(read_error));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string text = decode_utf8_lossy(stderr_bytes);
    return Unexpected(GitError{GitError::Kind::Refused, std::string(trim_white_space(text))});
  }
  return split_lines(decode_utf8_lossy(stdout_bytes));
}

std::string unquote_git_path(std::string_view line) {
  if (line.size() < 2 || line.front() != '"' || line.back() != '"') return std::string(line);
  std::string out;
  std::string_view body = line.substr(1, line.size() - 2);
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i + 1 >= body.size()) return std::string(line);
    char e = body[++i];
    switch (e) {
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      default: {
        if (i + 2 >= body.size() || e < '0' || e > '3') return std::string(line);
        int value = 0;
        for (size_t k = 0; k < 3; ++k) {
          char d = body[i + k];
          if (d < '0' || d > '7') return std::string(line);
          value = value * 8 + (d - '0');
        }
        out.push_back(static_cast<char>(value));
        i += 2;
      }
    }
  }
  return out;
}

std::vector<ProjectPath> changed_files(const std::filesystem::path& root,
                                       const std::vector<std::string>& lines) {
  std::vector<ProjectPath> files;
  const std::string base = root.string() + "/";
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    std::string path = unquote_git_path(line);
    if (!is_regular_file(base + path)) continue;
    files.push_back(to_project_path(path));
  }
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

Result<void, GitError> check_since_ref(std::string_view ref) {
  if (ref.starts_with('-')) return Unexpected(GitError{GitError::Kind::BadRef, std::string(ref)});
  return Ok{};
}

Result<std::vector<ProjectPath>, GitError> changed_since(const std::filesystem::path& root,
                                                         std::string_view ref) {
  if (auto checked = check_since_ref(ref); !checked) return Unexpected(checked.error());
  // "--" ends the revisions: a path given as the ref is refused by git, not taken as a path.
  auto changed = run_git(root, {"diff", "--name-only", "--relative", std::string(ref), "--"});
  if (!changed) return Unexpected(std::move(changed).error());
  auto untracked = run_git(root, {"ls-files", "--others", "--exclude-standard", "--", "."});
  if (!untracked) return Unexpected(std::move(untracked).error());
  changed->insert(changed->end(), untracked->begin(), untracked->end());
  return changed_files(root, *changed);
}

Result<std::vector<ProjectPath>, GitError> changed_staged(const std::filesystem::path& root) {
  auto staged = run_git(root, {"diff", "--cached", "--name-only", "--relative"});
  if (!staged) return Unexpected(std::move(staged).error());
  return changed_files(root, *staged);
}

}  // namespace ostrivel::core

/*
 * Runs git as a child process and turns its output into a sorted list of project paths.
 * `GitProcess::start` spawns the child with both output streams on pipes, and `finish` drains
 * them, waits for the exit and splits standard output into lines. `ChangedListing` starts its
 * first command on construction and collects it in its own `finish`, adding a second command for
 * untracked files when a ref was given. The lines then pass through `changed_files`, which
 * unquotes, filters, sorts and deduplicates them. A child's pid is held by one `GitProcess` at a
 * time, so it is waited for once.
 */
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
#include <optional>
#include <system_error>
#include <utility>

#include "core/text.h"
#include "core/unique_fd.h"

extern char** environ;

namespace ostrivel::core {
namespace {

// Takes an errno value; code 2 becomes "No such file or directory (os error 2)".
std::string os_error(int code) {
  return fmt::format("{} (os error {})", std::generic_category().message(code), code);
}

GitError unavailable(int code) { return GitError{GitError::Kind::Unavailable, os_error(code)}; }

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Returns 0 or the errno value. Close-on-exec matters because a write end inherited by some other
// child would hold the pipe open, and `drain` would not see its end until that child exited too.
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
      // Any event leads to a read, not just POLLIN: a pipe whose writer has gone may report only
      // POLLHUP, and skipping it would make the loop spin without ever reading the end of file.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return errno;
      }
      if (n == 0) {
        // poll ignores negative descriptors, so a finished stream no longer wakes the loop. The
        // descriptor itself stays open, as the caller owns it.
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      }
    }
  }
  return 0;
}

// "a\r\n\nb" gives "a", "" and "b": blank lines are kept, and a last line without "\n" still
// counts. Empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    // The `end > start` test keeps the look-back inside the current line; for a "\n" at offset 0
    // it also prevents reading before the text.
    size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

// stat follows symbolic links, so a link to a regular file passes and a dangling link fails.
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

GitProcess::GitProcess(GitProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

GitProcess& GitProcess::operator=(GitProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far must be collected before its pid is overwritten, or nothing could wait
    // for it any more.
    reap();
    pid_ = std::exchange(other.pid_, -1);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

GitProcess::~GitProcess() { reap(); }

void GitProcess::reap() {
  // A negative pid marks an object that was moved from or already finished, which leaves nothing
  // to wait for.
  if (pid_ < 0) return;
  // Closed first, so that a git still writing ends rather than waits on a full pipe.
  out_.reset();
  err_.reset();
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

Result<GitProcess, GitError> GitProcess::start(const std::filesystem::path& root,
                                               const std::vector<std::string>& args) {
  std::vector<std::string> argv_text = {"git", "-C", root.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of `argv_text`, so that vector must not change or go away
  // before the spawn.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Both pipes are locals, so on return their write ends close in this process. Without that,
  // `drain` would wait forever for an end of file that its own process was holding back.
  Pipe out, err;
  if (int e = open_pipe(out); e != 0) return Unexpected(unavailable(e));
  if (int e = open_pipe(err); e != 0) return Unexpected(unavailable(e));
  posix_spawn_file_actions_t actions;
  if (int e = posix_spawn_file_actions_init(&actions); e != 0) return Unexpected(unavailable(e));
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 do not carry close-on-exec, so descriptors 1 and 2 survive into git
  // while the original pipe ends close there.
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
  pid_t pid = 0;
  // posix_spawnp searches PATH and returns the error number itself instead of setting errno.
  int spawned = posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return Unexpected(unavailable(spawned));
  GitProcess process;
  process.pid_ = pid;
  process.out_ = std::move(out.read);
  process.err_ = std::move(err.read);
  return process;
}

Result<std::vector<std::string>, GitError> GitProcess::finish() {
  std::string stdout_bytes, stderr_bytes;
  int read_error = drain(out_.get(), err_.get(), stdout_bytes, stderr_bytes);
  out_.reset();  // an early reader failure must not leave git blocked on a full pipe
  err_.reset();
  int status = 0;
  // The pid is given up before the wait, so the destructor will not wait again for a process that
  // has already been collected.
  const pid_t pid = std::exchange(pid_, -1);
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Unexpected(unavailable(errno));
  }
  // Reported only after the wait, so that a failed read still collects the child.
  if (read_error != 0) return Unexpected(unavailable(read_error));
  // A git killed by a signal has no exit status and counts as refused too, often with an empty
  // detail.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string text = decode_utf8_lossy(stderr_bytes);
    return Unexpected(GitError{GitError::Kind::Refused, std::string(trim_white_space(text))});
  }
  return split_lines(decode_utf8_lossy(stdout_bytes));
}

Result<std::vector<std::string>, GitError> run_git(const std::filesystem::path& root,
                                                   const std::vector<std::string>& args) {
  auto process = GitProcess::start(root, args);
  if (!process) return Unexpected(std::move(process).error());
  return process->finish();
}

// A malformed escape gives back the whole line, quotes included, rather than a partly decoded
// path.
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
        // A first digit of at most 3 keeps the value within one byte, 377 octal being 255. For
        // `\303` the loop below computes 3, then 24, then 195, which is byte 0xC3.
        if (i + 2 >= body.size() || e < '0' || e > '3') return std::string(line);
        int value = 0;
        for (size_t k = 0; k < 3; ++k) {
          char d = body[i + k];
          if (d < '0' || d > '7') return std::string(line);
          value = value * 8 + (d - '0');
        }
        out.push_back(static_cast<char>(value));
        // `i` stands on the first digit; this skips the other two up to the last, and the loop's
        // own increment moves past it.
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
    // The file is looked up under the spelling git gave, before `to_project_path` can change it.
    if (!is_regular_file(base + path)) continue;
    files.push_back(to_project_path(path));
  }
  // `unique` drops only neighbouring duplicates, so it depends on the sort. Different spellings
  // such as "./src/a.ts" and "src/a.ts" can become equal once converted.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

Result<void, GitError> check_since_ref(std::string_view ref) {
  if (ref.starts_with('-')) return Unexpected(GitError{GitError::Kind::BadRef, std::string(ref)});
  return Ok{};
}

namespace {

// Starts a listing's first command, or holds why it could not start.
Result<GitProcess, GitError> start_first(const std::filesystem::path& root,
                                         const std::optional<std::string>& since_ref) {
  if (!since_ref) return GitProcess::start(root, {"diff", "--cached", "--name-only", "--relative"});
  if (auto checked = check_since_ref(*since_ref); !checked) return Unexpected(checked.error());
  // "--" ends the revisions: a path given as the ref is refused by git, not taken as a path.
  return GitProcess::start(root, {"diff", "--name-only", "--relative", *since_ref, "--"});
}

}  // namespace

// `first_` is initialised from `root_` and `since_ref_`, so it has to stay declared after them in
// the class.
ChangedListing::ChangedListing(std::filesystem::path root, std::optional<std::string> since_ref)
    : root_(std::move(root)),
      since_ref_(std::move(since_ref)),
      first_(start_first(root_, since_ref_)) {}

ChangedListing ChangedListing::staged(const std::filesystem::path& root) {
  return ChangedListing(root, std::nullopt);
}

ChangedListing ChangedListing::since(const std::filesystem::path& root, std::string_view ref) {
  return ChangedListing(root, std::string(ref));
}

Result<std::vector<ProjectPath>, GitError> ChangedListing::finish() {
  if (!first_) return Unexpected(first_.error());
  auto changed = first_->finish();
  if (!changed) return Unexpected(std::move(changed).error());
  // `git diff` does not name untracked files, so a listing since a ref asks for them separately.
  // The staged listing needs no such step.
  if (since_ref_) {
    auto untracked = run_git(root_, {"ls-files", "--others", "--exclude-standard", "--", "."});
    if (!untracked) return Unexpected(std::move(untracked).error());
    changed->insert(changed->end(), untracked->begin(), untracked->end());
  }
  return changed_files(root_, *changed);
}

Result<std::vector<ProjectPath>, GitError> changed_since(const std::filesystem::path& root,
                                                         std::string_view ref) {
  return ChangedListing::since(root, ref).finish();
}

Result<std::vector<ProjectPath>, GitError> changed_staged(const std::filesystem::path& root) {
  return ChangedListing::staged(root).finish();
}

}  // namespace ostrivel::core

#pragma once
/// The git changed-file listing behind `--since` and `--staged`: running git in the project and
/// turning its output into project paths.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/position.h"
#include "core/result.h"
#include "core/unique_fd.h"

namespace ostrivel::core {

/// Why git did not supply the list; `message()` is the user-facing text.
struct GitError {
  enum class Kind {
    Unavailable,  ///< starting git, waiting for it or reading its output failed
    Refused,      ///< git ran and ended unsuccessfully
    BadRef,       ///< a `--since` ref that git would read as an option; git is not run
  };
  Kind kind;
  /// The OS error as "{message} (os error {number})" (Unavailable), git's trimmed standard error
  /// (Refused), or the ref (BadRef).
  std::string detail;

  std::string message() const;
  friend bool operator==(const GitError&, const GitError&) = default;
};

/// `git -C <root> <args...>` started with standard input on the null device, its standard
/// output and error read by `finish`. One never finished is waited for when it goes, its pipes
/// closed first.
class GitProcess {
 public:
  static Result<GitProcess, GitError> start(const std::filesystem::path& root,
                                            const std::vector<std::string>& args);
  GitProcess(GitProcess&& other) noexcept;
  GitProcess& operator=(GitProcess&& other) noexcept;
  ~GitProcess();

  /// Reads the output to its end and waits for git: its standard output split into lines ("\n"
  /// or "\r\n"; no empty last line for a final "\n"). Called once.
  Result<std::vector<std::string>, GitError> finish();

 private:
  GitProcess() = default;
  void reap();
  pid_t pid_ = -1;
  UniqueFd out_;
  UniqueFd err_;
};

/// Runs `git -C <root> <args...>` to its end: `GitProcess::start`, then `finish`.
Result<std::vector<std::string>, GitError> run_git(const std::filesystem::path& root,
                                                   const std::vector<std::string>& args);

/// The lines that name existing regular files below `root` (following links), as project paths
/// sorted bytewise without duplicates. A line in git's C-quoted form ("\"\\303\\244.ts\"") is
/// unquoted first. Never fails.
std::vector<ProjectPath> changed_files(const std::filesystem::path& root,
                                       const std::vector<std::string>& lines);

/// git's C-quoted path form undone: a line in double quotes with the escapes \a \b \t \n \v \f
/// \r \" \\ and three-digit octal bytes. Any other line is returned unchanged.
std::string unquote_git_path(std::string_view line);

/// A `--since` ref that begins with "-" is refused (BadRef), as git would take it for an option.
Result<void, GitError> check_since_ref(std::string_view ref);

/// The listing of `changed_staged` or `changed_since`, its first git command started when it is
/// made, so that git works while its caller does; `finish` reads what git says and runs the rest.
/// A `--since` ref refused, or git failing to start, is the error `finish` gives.
class ChangedListing {
 public:
  static ChangedListing staged(const std::filesystem::path& root);
  static ChangedListing since(const std::filesystem::path& root, std::string_view ref);
  /// What `changed_staged` or `changed_since` gives. Called once.
  Result<std::vector<ProjectPath>, GitError> finish();

 private:
  ChangedListing(std::filesystem::path root, std::optional<std::string> since_ref);
  std::filesystem::path root_;
  std::optional<std::string> since_ref_;
  Result<GitProcess, GitError> first_;
};

/// The files changed since `ref`, untracked files that git does not ignore included: the lines of
/// "diff --name-only --relative <ref>" and then of "ls-files --others --exclude-standard -- .",
/// through `changed_files`. The first error stops the work.
Result<std::vector<ProjectPath>, GitError> changed_since(const std::filesystem::path& root,
                                                         std::string_view ref);

/// The staged files: the lines of "diff --cached --name-only --relative" through `changed_files`.
Result<std::vector<ProjectPath>, GitError> changed_staged(const std::filesystem::path& root);

}  // namespace ostrivel::core

/*
 * Lists project files by a recursive directory walk. A Walker first loads the global excludes and
 * the ignore files of the root's parents, then descends from the root. Each directory with rules
 * or a ".git" pushes a Level on entry and pops it on exit, so levels_ runs from the outermost
 * directory to the current one. Entries are judged against that stack, and files also against the
 * exclude and include sets.
 */
#include "core/discovery.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/file_io.h"
#include "core/ignore.h"

namespace ostrivel::core {
namespace {

// The ignore files of one directory. `prefix` is the directory's path relative to the root with
// a trailing "/" for walked directories; for a parent of the root, `above` is the root's path
// relative to that parent with a trailing "/".
struct Level {
  std::string prefix;
  std::string above;
  bool is_parent = false;
  IgnoreRules ignore;
  IgnoreRules gitignore;
  IgnoreRules exclude;
  bool has_git = false;

  // A ".git" alone keeps the level, because ignored() must meet it to stop the git rules of outer
  // directories.
  bool empty() const { return ignore.empty() && gitignore.empty() && exclude.empty() && !has_git; }
};

// An unreadable file gives empty rules, which also lets parent levels be loaded without checking
// first that their files exist.
IgnoreRules load_rules(const std::filesystem::path& file) {
  auto text = read_whole_file(file, /*follow_link=*/true);
  return text ? IgnoreRules::parse(*text) : IgnoreRules();
}

void load_level(Level& level, const std::filesystem::path& dir, bool has_ignore, bool has_gitignore,
                bool git_is_dir) {
  if (has_ignore) level.ignore = load_rules(dir / ".ignore");
  if (has_gitignore) level.gitignore = load_rules(dir / ".gitignore");
  if (git_is_dir) level.exclude = load_rules(dir / ".git" / "info" / "exclude");
}

class Walker {
 public:
  explicit Walker(const FileSelection& selection,
                  std::optional<std::span<const ProjectPath>> among = std::nullopt)
      : selection_(selection), among_(among) {
    if (auto global = global_excludes_file()) global_ = load_rules(*global);
    add_parent_levels();
  }

  std::vector<ProjectPath> run() {
    walk(selection_.root.string(), std::string());
    std::sort(found_.begin(), found_.end());
    // Names are decoded lossily, so two entries on disk can end up as one project path.
    found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
    return std::move(found_);
  }

 private:
  struct Entry {
    std::string name;
    unsigned char type;
  };

  void add_parent_levels() {
    std::error_code ec;
    std::filesystem::path root = std::filesystem::absolute(selection_.root, ec).lexically_normal();
    if (ec) return;
    std::vector<std::filesystem::path> parents;
    // For the root /w/a/p this collects /w/a, /w and /, whose `above` values become "p/", "a/p/"
    // and "w/a/p/". The parent of "/" is "/" itself, hence the break.
    for (auto p = root.parent_path(); !p.empty(); p = p.parent_path()) {
      parents.push_back(p);
      if (p == p.parent_path()) break;
    }
    for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
      Level level;
      level.is_parent = true;
      level.above = root.lexically_relative(*it).string() + "/";
      level.has_git = std::filesystem::exists(*it / ".git", ec);
      load_level(level, *it, true, true, std::filesystem::is_directory(*it / ".git", ec));
      if (!level.empty()) levels_.push_back(std::move(level));
    }
  }

  // Goes from the innermost level outwards. The first ".ignore" match ends the search and beats a
  // git match found deeper: with "*.log" in src/.gitignore and "!x.log" in the root's ".ignore",
  // src/x.log is kept. Global excludes decide only when no level does.
  bool ignored(const std::string& rel, bool is_dir) const {
    IgnoreMatch by_ignore = IgnoreMatch::None;
    IgnoreMatch by_git = IgnoreMatch::None;
    IgnoreMatch by_exclude = IgnoreMatch::None;
    bool saw_git = false;
    std::string joined;
    for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
      std::string_view path;
      if (it->is_parent) {
        joined = it->above + rel;
        path = joined;
      } else {
        path = std::string_view(rel).substr(it->prefix.size());
      }
      by_ignore = it->ignore.match(path, is_dir);
      if (by_ignore != IgnoreMatch::None) break;
      // Keeps the deepest git match. The level holding the ".git" still counts, since saw_git is
      // set after its rules are tried; levels farther out then give only ".ignore" rules.
      if (!saw_git) {
        if (by_git == IgnoreMatch::None) by_git = it->gitignore.match(path, is_dir);
        if (by_exclude == IgnoreMatch::None) by_exclude = it->exclude.match(path, is_dir);
      }
      // git's rules above the top of a repository do not reach into it.
      saw_git = saw_git || it->has_git;
    }
    IgnoreMatch decided = by_ignore != IgnoreMatch::None ? by_ignore
                          : by_git != IgnoreMatch::None  ? by_git
                                                         : by_exclude;
    if (decided == IgnoreMatch::None) decided = global_.match(rel, is_dir);
    return decided == IgnoreMatch::Ignore;
  }

  // Whether the walk may hold a file of `among_` below the directory `rel`: a path that is no
  // project path may become one of any name, so it is entered.
  bool leads_to_wanted(const std::string& rel) const {
    if (!among_ || !is_project_path(rel)) return true;
    const std::string dir = rel + "/";
    // Needs `among_` sorted bytewise. For "src/" the search passes "src-x/a.ts", as "-" sorts
    // before "/", and stops at "src/b.ts" if that is listed.
    auto first = std::lower_bound(among_->begin(), among_->end(), dir);
    return first != among_->end() && first->starts_with(dir);
  }

  // Some file systems leave the type unknown in directory entries. lstat keeps a link from passing
  // as its target, and a failed call leaves DT_UNKNOWN, which walk() drops.
  static unsigned char own_type(const std::string& path, unsigned char type) {
    if (type != DT_UNKNOWN) return type;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return DT_UNKNOWN;
    if (S_ISREG(st.st_mode)) return DT_REG;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    return DT_LNK;  // any other kind: dropped like a link
  }

  // Reads the whole directory before judging an entry, since its ignore files may come last, and
  // closes the handle before descending, so depth does not use up descriptors.
  void walk(const std::string& dir, const std::string& prefix) {
    std::vector<Entry> entries;
    bool has_ignore = false, has_gitignore = false, has_git = false;
    if (DIR* handle = opendir(dir.c_str())) {
      while (dirent* e = readdir(handle)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        has_ignore = has_ignore || name == ".ignore";
        has_gitignore = has_gitignore || name == ".gitignore";
        has_git = has_git || name == ".git";
        entries.push_back({std::string(name), e->d_type});
      }
      closedir(handle);
    } else {
      return;
    }
    std::string base = dir + "/";
    bool git_is_dir = false;
    for (Entry& entry : entries) {
      entry.type = own_type(base + entry.name, entry.type);
      // A ".git" that is a plain file still marks a repository top through has_git, but has no
      // "info/exclude" below it to load.
      if (entry.name == ".git") git_is_dir = entry.type == DT_DIR;
    }
    Level level;
    level.prefix = prefix;
    level.has_git = has_git;
    load_level(level, dir, has_ignore, has_gitignore, git_is_dir);
    bool pushed = !level.empty();
    if (pushed) levels_.push_back(std::move(level));

    for (const Entry& entry : entries) {
      std::string rel = prefix + entry.name;
      if (entry.type == DT_DIR) {
        // A ".git" folder holds git's object store and metadata, never project files.
        if (entry.name == ".git" || !leads_to_wanted(rel) || ignored(rel, true)) continue;
        // Skipped directories are never read, so a negated pattern inside one cannot bring its
        // files back.
        walk(base + entry.name, rel + "/");
      } else if (entry.type == DT_REG) {
        ProjectPath path = to_project_path(rel);
        if (among_ && !std::binary_search(among_->begin(), among_->end(), path)) continue;
        if (ignored(rel, false)) continue;
        if (selection_.exclude.matches(path)) continue;
        if (selection_.has_include && !selection_.include.matches(path)) continue;
        found_.push_back(std::move(path));
      }
    }
    if (pushed) levels_.pop_back();
  }

  const FileSelection& selection_;
  std::optional<std::span<const ProjectPath>> among_;
  IgnoreRules global_;
  std::vector<Level> levels_;
  std::vector<ProjectPath> found_;
};

}  // namespace

std::vector<ProjectPath> discover_files(const FileSelection& selection) {
  return Walker(selection).run();
}

std::vector<ProjectPath> discover_files(const FileSelection& selection,
                                        std::span<const ProjectPath> among) {
  if (among.empty()) return {};
  return Walker(selection, among).run();
}

}  // namespace ostrivel::core

#pragma once
/// Project file discovery: a walk of the project root that honours ignore files, filtered by the
/// config's include and exclude sets.

#include <filesystem>
#include <span>
#include <vector>

#include "core/glob.h"
#include "core/position.h"

namespace ostrivel::core {

/// What discovery reads from the loaded project.
struct FileSelection {
  std::filesystem::path root;  ///< the project root, canonical
  GlobSet include;             ///< empty when the config's include list is empty
  GlobSet exclude;             ///< empty when the config's exclude list is empty
  bool has_include = false;    ///< whether the include list has a pattern
};

/// The project's regular files as project paths, sorted bytewise and without duplicates.
///
/// The walk honours ".gitignore" and ".ignore" in the root, in every walked directory and in
/// every parent of the root, git's "info/exclude" of every ".git" folder met on the way and the
/// global git excludes file, whether or not the root is in a git repository; ".ignore" rules take
/// precedence over git's, and deeper files over shallower ones. git's own rules stop at the
/// first directory upwards that holds a ".git". Ignored directories and ".git" folders are never
/// entered; other hidden entries are walked like any other. Links are not followed and not
/// listed. A file is dropped when `exclude` matches it, then when `has_include` is set and
/// `include` does not match it; those sets never prune a directory. Nothing fails: whatever cannot
/// be read is left out.
std::vector<ProjectPath> discover_files(const FileSelection& selection);

/// The files of `discover_files(selection)` that are among `among` (sorted bytewise), found by a
/// walk that enters only the directories leading to one of them: a few changed files of a large
/// project cost a few directory reads.
std::vector<ProjectPath> discover_files(const FileSelection& selection,
                                        std::span<const ProjectPath> among);

}  // namespace ostrivel::core

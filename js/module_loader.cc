/*
 * Works in two steps that share no state but the names passed between them: `resolve_module` turns
 * an import into a module name, and `module_text` turns that name into JavaScript. For project
 * files the name is the canonical path that `module_candidates` finds by probing the disk, so both
 * steps hold it against the rules root. When `source.recorded` is set, both answer from the record
 * first and touch neither files nor built-in lookups. Failures travel as `ModuleError` values and
 * become display text only in `message()`.
 */
#include "js/module_loader.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "core/file_io.h"
#include "core/text.h"
#include "js/rule_path.h"

namespace ostrivel::js {
namespace fs = std::filesystem;

namespace {

// One component of a module name: the root ("/" at the start) or a name.
struct Component {
  bool root;
  // Empty when `root` is true.
  std::string_view name;
};

// Takes one component off the front of `rest`; `at_start` must be true on the first call for a
// path. The root is reported without consuming its slash, which the next call skips. Runs of
// slashes count as one and trailing ones are ignored: "/r//a/" gives the root, "r", "a", then
// nothing.
std::optional<Component> next_component(std::string_view& rest, bool& at_start) {
  if (at_start) {
    at_start = false;
    if (!rest.empty() && rest.front() == '/') return Component{true, {}};
  }
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  const size_t end = rest.find('/');
  const std::string_view name = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  return Component{false, name};
}

std::string text_of(const fs::path& path) { return core::decode_utf8_lossy(path.native()); }

// A plain prefix test would accept "/r/rules2/a.ts" for the root "/r/rules", so the prefix must
// end at a separator: either the root ends in one (as "/" does) or the next character of `path` is
// one. The root lies inside itself; an empty root holds nothing.
bool text_lies_inside(std::string_view root, std::string_view path) {
  if (root.empty()) return false;
  if (path.size() < root.size() || path.substr(0, root.size()) != root) return false;
  if (path.size() == root.size()) return true;
  return root.back() == '/' || path[root.size()] == '/';
}

// Compares text only and follows no links, so a caller that cares where a link leads must pass a
// canonical path.
bool lies_inside(const fs::path& root, const fs::path& path) {
  return text_lies_inside(normalize_rule_path(root.native()), normalize_rule_path(path.native()));
}

// The extensions of JavaScript and TypeScript modules.
bool is_module_extension(std::string_view extension) {
  for (std::string_view known : {"ts", "tsx", "js", "jsx", "mjs", "cjs", "mts", "cts"}) {
    if (extension == known) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

// The directory a relative import is resolved against.
std::string base_directory(const ModuleSource& source, std::string_view importer) {
  // The empty importer and the product module have no directory of their own, so the root stands
  // in.
  if (importer.empty() || importer == "ostrivel") return source.rules_root.native();
  std::string_view trimmed = importer;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed.empty()) return source.rules_root.native();
  const size_t slash = trimmed.rfind('/');
  // An empty result means the importer names no directory; `resolve_module` then uses the
  // specifier alone.
  if (slash == std::string_view::npos) return {};
  // For "/a.ts" the cut below would give an empty string, which means "no directory" to the
  // caller.
  if (slash == 0) return "/";
  return std::string(trimmed.substr(0, slash));
}

Result<std::string, ModuleError> candidate_name(const ModuleSource& source,
                                                std::string_view specifier,
                                                const std::string& path) {
  auto found = module_candidates(source.rules_root, specifier, path);
  if (!found) return Unexpected(std::move(found).error());
  return text_of(*found);
}

Result<std::string, ModuleError> read_text(const std::string& name) {
  // Resolution admits regular files only; reading one never blocks, even if it was swapped.
  auto text = core::read_whole_file(name, /*follow_link=*/true);
  if (!text) {
    return Unexpected(ModuleError{ModuleError::Read{name, core::os_error_text(text.error())}});
  }
  if (!core::is_valid_utf8(*text)) {
    return Unexpected(ModuleError{ModuleError::Read{name, "stream did not contain valid UTF-8"}});
  }
  return std::move(text).value();
}

// Looks at the last path component only, so a dot in a directory name does not count. A name whose
// only dot comes first, such as ".ts", has no extension; "x.d.ts" has "ts".
bool is_typescript_name(std::string_view name) {
  const size_t slash = name.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const size_t dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = file.substr(dot + 1);
  return extension == "ts" || extension == "tsx" || extension == "mts" || extension == "cts";
}

// A source that cannot be converted is reported as a read error under the module's name.
Result<std::string, ModuleError> stripped(const Grammars& grammars, std::string_view name,
                                          std::string_view text) {
  auto javascript = typescript_to_javascript(grammars, text);
  if (!javascript) {
    return Unexpected(
        ModuleError{ModuleError::Read{std::string(name), javascript.error().message()}});
  }
  return std::move(javascript).value();
}

// The built-in modules' texts are part of the program and never change: each is stripped once
// per process, and every later sandbox takes that text.
Result<std::string, ModuleError> stripped_builtin(const Grammars& grammars, std::string_view name,
                                                  std::string_view text) {
  // Held while stripping too, so sandboxes starting at once on several threads wait for the first
  // result instead of repeating the work.
  static std::mutex mutex;
  using Key = std::tuple<const void*, const void*, const char*, size_t, std::string>;
  static std::map<Key, Result<std::string, ModuleError>> done;
  // The text is identified by address and length, not by content, which holds only while built-in
  // texts stay in place for the life of the process. Failures are kept as well, and carry the
  // name.
  const Key key{grammars.typescript, grammars.javascript, text.data(), text.size(),
                std::string(name)};
  std::lock_guard<std::mutex> lock(mutex);
  auto found = done.find(key);
  if (found == done.end()) found = done.emplace(key, stripped(grammars, name, text)).first;
  // Returned as a copy, so the caller holds nothing of the map once the lock is gone.
  return found->second;
}

}  // namespace

bool ModulePathLess::operator()(std::string_view a, std::string_view b) const {
  bool a_start = true;
  bool b_start = true;
  for (;;) {
    const auto x = next_component(a, a_start);
    const auto y = next_component(b, b_start);
    // One path has ended: `a` is less only if `b` goes on. Two that end together are equivalent,
    // so "/r/a" and "/r//a" are the same key in a `ModuleSourceMap`.
    if (!x || !y) return !x && y.has_value();
    if (x->root != y->root) return x->root;
    if (x->name != y->name) return x->name < y->name;
  }
}

std::string ModuleError::message() const {
  // `std::visit` needs an overload for every alternative of `kind`, so a new kind of error does
  // not compile until it has its text here.
  struct Render {
    std::string operator()(const PackageImport& e) const {
      return fmt::format(
          "cannot import `{}`\n  rule modules run in a sandbox with no package resolution, so "
          "only `ostrivel` and relative paths starting with `./` or `../` can be imported\n  if "
          "this needs a package, inline what you need from it instead",
          e.specifier);
    }
    std::string operator()(const OutsideRules& e) const {
      return fmt::format(
          "cannot import `{}`\n  it resolves outside the rules directory, and rule modules may "
          "only import from within it",
          e.specifier);
    }
    std::string operator()(const NotFound& e) const {
      return fmt::format("cannot find module `{}`\n  tried: {}", e.specifier, e.tried);
    }
    std::string operator()(const Read& e) const {
      return fmt::format("cannot read module `{}`: {}", e.path, e.error);
    }
    std::string operator()(const NotRecorded& e) const {
      return fmt::format(
          "cannot import `{}`\n  it was not imported when the project was loaded, and a run "
          "loads exactly the modules that loading the project read",
          e.specifier);
    }
  };
  return std::visit(Render{}, kind);
}

Result<std::string, ModuleError> resolve_module(const ModuleSource& source,
                                                std::string_view importer,
                                                std::string_view specifier) {
  if (source.recorded) {
    const auto& resolutions = source.recorded->resolutions;
    // The key is the importer and specifier exactly as written: "./a" and "./a.ts" are separate
    // entries even when they led to one file.
    auto found = resolutions.find(std::pair(std::string(importer), std::string(specifier)));
    if (found == resolutions.end()) {
      return Unexpected(ModuleError{ModuleError::NotRecorded{std::string(specifier)}});
    }
    return found->second;
  }
  if (specifier == "ostrivel") return std::string("ostrivel");
  if (specifier.starts_with("ostrivel/")) {
    // 9 is the length of "ostrivel/"; the lookup takes the bare name.
    if (source.builtin_source && source.builtin_source(specifier.substr(9))) {
      return std::string(specifier);
    }
    return Unexpected(ModuleError{
        ModuleError::NotFound{std::string(specifier), "no built-in rule by that name"}});
  }
  const auto package_import = [&] {
    return Unexpected(ModuleError{ModuleError::PackageImport{std::string(specifier)}});
  };
  if (specifier.empty()) return package_import();
  if (specifier.front() == '/') {
    // An absolute path is accepted only without an importer; from inside a module it is refused
    // like a package.
    if (!importer.empty()) return package_import();
    return candidate_name(source, specifier, normalize_rule_path(specifier));
  }
  if (specifier.front() == '.') {
    const std::string base = base_directory(source, importer);
    std::string path;
    if (base.empty()) {
      path = std::string(specifier);
    } else {
      path = base;
      if (path.back() != '/') path += '/';
      path += specifier;
    }
    // Normalising comes before the containment check, so that "../" steps are judged by where they
    // end up, not by how the text begins.
    return candidate_name(source, specifier, normalize_rule_path(path));
  }
  return package_import();
}

Result<fs::path, ModuleError> module_candidates(const fs::path& rules_root,
                                                std::string_view specifier, const fs::path& path) {
  // Checked before any probing, so a path outside the root is refused without a look at the disk.
  if (!lies_inside(rules_root, path)) {
    return Unexpected(ModuleError{ModuleError::OutsideRules{std::string(specifier)}});
  }
  const std::string& text = path.native();
  const size_t slash = text.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = text.rfind('.');
  // In "/r/v1.2/util" the last dot is at 5 and the name starts at 8, so there is no extension; a
  // leading dot, as in "/r/.ts", is not one either.
  const bool has_extension = dot != std::string::npos && dot > name_start;
  // A module's own extension is replaced (`./util.js` finds util.ts); any other ending is part
  // of the name (`./no-debugger.rule` finds no-debugger.rule.ts), as TypeScript resolves both.
  const bool module_extension =
      has_extension && is_module_extension(std::string_view(text).substr(dot + 1));
  const std::string stem = module_extension ? text.substr(0, dot) : text;

  std::vector<std::string> candidates;
  // The exact path goes first, so an existing util.js wins over util.ts. A path without an
  // extension is never tried as it stands: "/r/util" begins with util.ts.
  if (has_extension) candidates.push_back(text);
  for (const char* extension : {"ts", "tsx", "js", "jsx", "mjs"}) {
    candidates.push_back(stem + "." + extension);
  }
  // Index files are looked for under the full text, not the stem: "/r/util.js" leads to
  // "/r/util.js/index.ts".
  const std::string directory = text.empty() || text.back() == '/' ? text : text + "/";
  for (const char* index : {"index.ts", "index.tsx", "index.js", "index.jsx", "index.mjs"}) {
    candidates.push_back(directory + index);
  }

  std::vector<std::string> tried;
  for (const std::string& candidate : candidates) {
    tried.push_back(core::decode_utf8_lossy(candidate));
    // A path that holds a NUL byte names no file (the system would read it cut at the NUL).
    if (candidate.find('\0') != std::string::npos) continue;
    std::error_code ec;
    // With `ec` passed, a missing or inaccessible candidate gives false instead of throwing, and
    // the search goes on; a directory named util.ts is passed over too.
    if (!fs::is_regular_file(candidate, ec)) continue;
    // Links are resolved so that a file reached through different links gets one module name.
    fs::path canonical = fs::canonical(candidate, ec);
    if (ec) {
      return Unexpected(ModuleError{ModuleError::Read{tried.back(), core::os_error_text(ec)}});
    }
    // A link that leads out of the root ends the search with an error; later candidates are not
    // tried.
    if (!lies_inside(rules_root, canonical)) {
      return Unexpected(ModuleError{ModuleError::OutsideRules{std::string(specifier)}});
    }
    return canonical;
  }
  return Unexpected(ModuleError{ModuleError::NotFound{std::string(specifier), joined(tried)}});
}

Result<std::string, ModuleError> module_text(const ModuleSource& source, const Grammars& grammars,
                                             std::string_view name) {
  if (source.recorded) {
    auto found = source.recorded->texts.find(name);
    if (found == source.recorded->texts.end()) {
      return Unexpected(ModuleError{ModuleError::NotRecorded{std::string(name)}});
    }
    return found->second;
  }
  if (name == "ostrivel") return std::string(kProductModuleSource);
  if (name.starts_with("ostrivel/") && source.builtin_source) {
    // `builtin_source` decides whether the built-in exists; the ready-made JavaScript is only
    // asked for after that, and the source is stripped when there is none.
    if (auto builtin = source.builtin_source(name.substr(9))) {
      if (source.builtin_javascript) {
        if (auto javascript = source.builtin_javascript(name.substr(9))) {
          return std::string(*javascript);
        }
      }
      return stripped_builtin(grammars, name, *builtin);
    }
  }
  const std::string file(name);
  std::error_code ec;
  // Resolved and checked again, because the file may have been replaced by a link since its name
  // was resolved.
  const fs::path canonical = fs::canonical(file, ec);
  if (ec) return Unexpected(ModuleError{ModuleError::Read{file, core::os_error_text(ec)}});
  if (!lies_inside(source.rules_root, canonical)) {
    return Unexpected(ModuleError{ModuleError::OutsideRules{file}});
  }
  auto text = read_text(file);
  // A read error and plain JavaScript both go back unchanged; only TypeScript is converted.
  if (!text || !is_typescript_name(name)) return text;
  return stripped(grammars, name, *text);
}

}  // namespace ostrivel::js

#include "js/file_access.h"

#include <fmt/format.h>

#include <optional>

#include "core/digest.h"
#include "core/file_io.h"
#include "core/text.h"
#include "js/ctx_members.h"
#include "js/rule_path.h"
#include "js/sandbox.h"

namespace ostrivel::js {

std::string FileAccessError::message() const {
  switch (kind) {
    case Kind::OutsideRoot:
      return fmt::format(
          "cannot read `{}`\n  it resolves outside the project root, and rules may only read "
          "files within it",
          path);
    case Kind::Absolute:
      return fmt::format(
          "cannot read `{}`\n  reads are relative to the project root — an absolute path would "
          "make the rule depend on where the project happens to be checked out",
          path);
    case Kind::NotUtf8:
      return fmt::format(
          "cannot read `{}` as text: it is not valid UTF-8\n  use ctx.fileExists if the question "
          "is whether it is there",
          path);
  }
  return {};
}

namespace {

bool has_parent_component(std::string_view path) {
  size_t from = 0;
  while (from <= path.size()) {
    const size_t slash = path.find('/', from);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (path.substr(from, end - from) == "..") return true;
    from = end + 1;
  }
  return false;
}

// Whether `path` is `root` or lies below it, component by component.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (const auto& component : root) {
    if (component.empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != component) return false;
    ++p;
  }
  return true;
}

FileRead read_outcome(const std::filesystem::path& root, const std::string& key, bool* outside) {
  // A file name cannot hold a NUL byte; the system calls would cut the path there.
  if (key.find('\0') != std::string::npos) return {FileRead::Missing{}};
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(root / key, ec);
  if (ec) return {FileRead::Missing{}};
  // The part of the path that exists is resolved, so a link out of the root is seen here
  // even when what it points to is missing.
  if (!is_within(resolved, root)) {
    *outside = true;
    return {FileRead::Missing{}};
  }
  // The path is canonical when it exists, so a link in its last component is not followed.
  auto bytes = core::read_whole_file(resolved, /*follow_link=*/false);
  if (!bytes) return {FileRead::Missing{}};
  const core::Digest digest = core::blake3_digest(*bytes);
  if (core::is_valid_utf8(*bytes)) return {FileRead::Text{std::move(*bytes), digest}};
  return {FileRead::NotText{digest}};
}

// What a cache entry keeps: the key's text and a file's text beside the entry itself.
uint64_t entry_bytes(const std::string& key, const FileRead& read) {
  const auto* text = std::get_if<FileRead::Text>(&read.value);
  return tree_entry_bytes<decltype(FileAccess::cache)>(
      key.size() + (text != nullptr ? text->contents.size() : 0));
}

}  // namespace

Result<const FileRead*, FileAccessError> read_project_file(
    FileAccess& files, std::string_view path, const std::function<bool(uint64_t bytes)>& admit) {
  std::string key = normalize_rule_path(path);
  if (auto it = files.cache.find(key); it != files.cache.end()) return &it->second;
  if (!path.empty() && path.front() == '/') {
    return Unexpected(FileAccessError{FileAccessError::Kind::Absolute, std::string(path)});
  }
  if (has_parent_component(key)) {
    return Unexpected(FileAccessError{FileAccessError::Kind::OutsideRoot, std::string(path)});
  }
  bool outside = false;
  FileRead outcome = read_outcome(files.root, key, &outside);
  if (outside) {
    return Unexpected(FileAccessError{FileAccessError::Kind::OutsideRoot, std::string(path)});
  }
  if (admit && !admit(entry_bytes(key, outcome))) return nullptr;
  return &files.cache.emplace(std::move(key), std::move(outcome)).first->second;
}

namespace {

// The outcome for the call's path argument; nothing with a pending exception on failure.
const FileRead* read_arg(const NativeCall& call, FileAccess& files) {
  if (!check_arity(call, 1)) return nullptr;
  const std::optional<std::string> path = to_string_arg(call.ctx, call.args[0]);
  if (!path) return nullptr;
  // The cache lives as long as the file's check and keeps every file read, and every path asked
  // for: what it keeps counts toward the sandbox's ceiling, as reports do.
  auto read = read_project_file(
      files, *path, [&](uint64_t bytes) { return hold_native_memory(call.ctx, bytes); });
  if (!read) {
    throw_type_error(call.ctx, read.error().message());
    return nullptr;
  }
  if (*read == nullptr) JS_ThrowOutOfMemory(call.ctx);
  return *read;
}

}  // namespace

std::span<const FunctionMember> file_access_members() {
  static constexpr FunctionMember kMembers[] = {
      {"readFile", 1,
       [](const FileHost& host) -> NativeFn {
         return [files = host.file_access](const NativeCall& call) -> JSValue {
           const FileRead* read = read_arg(call, *files);
           if (read == nullptr) return JS_EXCEPTION;
           if (const auto* text = std::get_if<FileRead::Text>(&read->value)) {
             return new_string(call.ctx, text->contents).release();
           }
           if (std::holds_alternative<FileRead::Missing>(read->value)) {
             return JS_UNDEFINED;
           }
           auto path = to_utf8(call.ctx, call.args[0]);
           return throw_type_error(
               call.ctx,
               FileAccessError{FileAccessError::Kind::NotUtf8, path.value_or("")}.message());
         };
       }},
      {"fileExists", 1, [](const FileHost& host) -> NativeFn {
         return [files = host.file_access](const NativeCall& call) -> JSValue {
           const FileRead* read = read_arg(call, *files);
           if (read == nullptr) return JS_EXCEPTION;
           return JS_NewBool(call.ctx, !std::holds_alternative<FileRead::Missing>(read->value));
         };
       }}};
  return kMembers;
}

}  // namespace ostrivel::js

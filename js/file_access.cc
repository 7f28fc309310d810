/*
 * Answers file questions from rule code out of one cache per FileAccess, so a stored path is not
 * read from disk again. Both JS members go through read_arg, which turns the call's argument into
 * a path, and then read_project_file, which normalises it, looks it up, reads it below the root
 * and stores the outcome. Refusals travel back as FileAccessError values and become TypeErrors
 * only at the JS boundary. Each member then maps the stored outcome to its own JS value.
 */
#include "js/file_access.h"

#include <fmt/format.h>

#include <optional>

#include "core/confined_read.h"
#include "core/digest.h"
#include "core/text.h"
#include "js/ctx_members.h"
#include "js/memory_ceiling.h"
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

// The outcome of reading `key` below the root, or nothing when it is outside.
std::optional<FileRead> read_outcome(const std::filesystem::path& root, std::string_view key) {
  core::ConfinedRead read = core::read_confined(root, key);
  switch (read.status) {
    case core::ConfinedRead::Status::kOutsideRoot:
      return std::nullopt;
    case core::ConfinedRead::Status::kMissing:
      return FileRead{FileRead::Missing{}};
    case core::ConfinedRead::Status::kRead:
      break;
  }
  // Hashed before the move below empties the bytes, and for both kinds of content, so a file that
  // is not text still has a digest.
  const core::Digest digest = core::blake3_digest(read.bytes);
  if (core::is_valid_utf8(read.bytes))
    return FileRead{FileRead::Text{std::move(read.bytes), digest}};
  return FileRead{FileRead::NotText{digest}};
}

// What a cache entry keeps: the key's text and a file's text beside the entry itself.
uint64_t entry_bytes(const std::string& key, const FileRead& read) {
  // Bytes that are not UTF-8 were dropped after hashing, so such an entry counts its key alone, as
  // a missing file does.
  const auto* text = std::get_if<FileRead::Text>(&read.value);
  return tree_entry_bytes<decltype(FileAccess::cache)>(
      key.size() + (text != nullptr ? text->contents.size() : 0));
}

}  // namespace

Result<const FileRead*, FileAccessError> read_project_file(
    FileAccess& files, std::string_view path, const std::function<bool(uint64_t bytes)>& admit) {
  std::string key = normalize_rule_path(path);
  // A hit returns before `admit` is asked, so asking again for a stored path adds no bytes to the
  // count.
  if (auto it = files.cache.find(key); it != files.cache.end()) return &it->second;
  if (!path.empty() && path.front() == '/') {
    return Unexpected(FileAccessError{FileAccessError::Kind::Absolute, std::string(path)});
  }
  std::optional<FileRead> outcome = read_outcome(files.root, key);
  if (!outcome) {
    return Unexpected(FileAccessError{FileAccessError::Kind::OutsideRoot, std::string(path)});
  }
  // The size is taken before the moves below empty the key and the outcome. Null inside a
  // successful Result means `admit` refused, which is distinct from the two path errors.
  if (admit && !admit(entry_bytes(key, *outcome))) return nullptr;
  // std::map never moves its nodes, so pointers handed out earlier survive this insertion.
  return &files.cache.emplace(std::move(key), std::move(*outcome)).first->second;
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
  // Null here means the ceiling refused the bytes; raising the error now gives the callers'
  // JS_EXCEPTION a pending exception to go with it.
  if (*read == nullptr) JS_ThrowOutOfMemory(call.ctx);
  return *read;
}

}  // namespace

MemberGroup<2> file_access_members() {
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
           // Only NotText is left. The outcome does not hold the path, so it is converted again
           // from the argument.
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
           // NotText counts as existing: bytes that cannot be read as text are still a file.
           return JS_NewBool(call.ctx, !std::holds_alternative<FileRead::Missing>(read->value));
         };
       }}};
  return kMembers;
}

}  // namespace ostrivel::js

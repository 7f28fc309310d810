#include "js/file_access.h"

#include <blake3.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/text.h"
#include "js/ctx_members.h"
#include "js/rule_path.h"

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

std::string fmt_file_access_error(const FileAccessError& error) { return error.message(); }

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

// The bytes of a regular file. Opening never blocks (a FIFO is refused after fstat), and a
// symbolic link in the last component is not followed: the path is canonical when it exists.
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::string bytes;
    bytes.reserve(static_cast<size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      if (got == 0) {
        out = std::move(bytes);
        break;
      }
      bytes.append(buffer, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  return out;
}

core::Digest blake3_digest(std::string_view bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  core::Digest out{};
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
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
  std::optional<std::string> bytes = read_regular_file(resolved);
  if (!bytes) return {FileRead::Missing{}};
  const core::Digest digest = blake3_digest(*bytes);
  if (core::is_valid_utf8(*bytes)) return {FileRead::Text{std::move(*bytes), digest}};
  return {FileRead::NotText{digest}};
}

}  // namespace

Result<const FileRead*, FileAccessError> read_project_file(FileAccess& files,
                                                           std::string_view path) {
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
  return &files.cache.emplace(std::move(key), std::move(outcome)).first->second;
}

namespace {

// The outcome for the call's path argument; nothing with a pending exception on failure.
const FileRead* read_arg(const NativeCall& call, FileAccess& files) {
  if (!check_arity(call, 1)) return nullptr;
  const std::optional<std::string> path = to_string_arg(call.ctx, call.args[0]);
  if (!path) return nullptr;
  auto read = read_project_file(files, *path);
  if (!read) {
    throw_type_error(call.ctx, read.error().message());
    return nullptr;
  }
  return *read;
}

}  // namespace

bool install_file_access(JSContext* ctx, JSValueConst object, const FileHost& host) {
  return set_function(
             ctx, object, "readFile", 1,
             [files = host.file_access](const NativeCall& call) -> JSValue {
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
             }) &&
         set_function(ctx, object, "fileExists", 1,
                      [files = host.file_access](const NativeCall& call) -> JSValue {
                        const FileRead* read = read_arg(call, *files);
                        if (read == nullptr) return JS_EXCEPTION;
                        return JS_NewBool(call.ctx,
                                          !std::holds_alternative<FileRead::Missing>(read->value));
                      });
}

}  // namespace ostrivel::js

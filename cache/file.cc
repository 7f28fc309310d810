/*
 * Reads and replaces the state files in a project's `.ostrivel` folder, above all the cache file.
 * A write goes into a temporary file beside the target, which is renamed over it only once the
 * bytes are written and the descriptor is closed. A read loads the whole file into a string, and
 * the entries found by checking or framing it are views into that string, so the two travel
 * together in one shared object. Other state files can be sealed with a digest at the end, which
 * opening them verifies.
 */
#include "cache/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cache/format.h"
#include "cache/mark_file.h"
#include "cache/reduce_file.h"
#include "core/digest.h"
#include "core/file_io.h"
#include "core/unique_fd.h"

namespace ostrivel::cache {

namespace {

constexpr const char* kFileName = kCacheFileName;

// `write` may take fewer bytes than offered: if it takes 4 of 10, `done` becomes 4 and the next
// call offers the other 6.
bool write_all(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // The interrupted call wrote nothing, so the same range is offered again.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes through a buffer, so that many small entries cost few system calls; a write error
// sticks.
class StreamOut final : public ImageSink {
 public:
  explicit StreamOut(int fd) : fd_(fd) { buffer_.reserve(kBuffer); }

  void put(std::span<const uint8_t> bytes) override {
    if (!ok_) return;
    // Buffered bytes must go out first, or a large span written directly below would overtake
    // them. With 1,000,000 bytes held, 100,000 more would pass the limit of 1,048,576, so the
    // buffer is emptied and then holds just the new ones.
    if (buffer_.size() + bytes.size() > kBuffer) flush();
    if (bytes.size() >= kBuffer) {
      ok_ = ok_ && write_all(fd_, bytes);
    } else {
      buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }
  }

  // Must be called last: no destructor flushes, so the bytes still buffered would be lost and an
  // error in writing them would go unseen.
  bool finish() {
    flush();
    return ok_;
  }

 private:
  static constexpr size_t kBuffer = 1 << 20;
  void flush() {
    if (ok_ && !buffer_.empty()) ok_ = write_all(fd_, buffer_);
    buffer_.clear();
  }
  int fd_;
  bool ok_ = true;
  std::vector<uint8_t> buffer_;
};

// Replaces `<root>/.ostrivel/<name>` with what `write` puts into the temporary file's
// descriptor (false: it failed).
void write_state_stream(const std::filesystem::path& root, const char* name,
                        const std::function<bool(int)>& write) {
  const std::filesystem::path dir = root / kStateDirName;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return;
  // Every later step goes through this handle, so a `.ostrivel` that is a link, or one swapped
  // for a link meanwhile, is never written through.
  const core::UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir_fd.get() < 0) return;

  // The process id keeps concurrent processes off each other's files and lets a later clean-up
  // tell whether the writer still lives.
  const std::string temp = std::string(name) + ".tmp" + std::to_string(::getpid());
  // A leftover of an earlier process with our id, or a link planted under that name, goes first;
  // O_EXCL with O_NOFOLLOW then guarantees a file of our own making.
  ::unlinkat(dir_fd.get(), temp.c_str(), 0);
  core::UniqueFd file(::openat(dir_fd.get(), temp.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.get() < 0) return;
  const bool written = write(file.get());
  // `close` stands first so that it runs even after a failed write; it can also report a write
  // error that surfaced late.
  if (file.close() != 0 || !written) {
    ::unlinkat(dir_fd.get(), temp.c_str(), 0);
    return;
  }
  // Within one directory the rename is atomic, so a reader opens either the old file or the
  // complete new one.
  if (::renameat(dir_fd.get(), temp.c_str(), dir_fd.get(), name) != 0) {
    ::unlinkat(dir_fd.get(), temp.c_str(), 0);
  }
  core::remove_dead_temporaries(dir_fd.get(), std::string(name) + ".tmp");
}

}  // namespace

std::shared_ptr<const CacheFileContents> read_cache_contents(const std::filesystem::path& root,
                                                             const ForEachIndex& for_each,
                                                             CacheReadMemo* memo) {
  remove_dead_state_temporaries(root);
  auto contents = std::make_shared<CacheFileContents>();
  contents->image = read_state_file(root, kFileName);
  const CacheFileContents* last = memo != nullptr ? memo->last.get() : nullptr;
  // Entries of the remembered contents point into their own image, so the whole earlier object is
  // returned and the new copy dropped.
  if (last != nullptr && last->image == contents->image) return memo->last;
  // A process that reads the file run after run digests each entry's facts once, as it checks it.
  contents->entries = check_cache_image(
      {reinterpret_cast<const uint8_t*>(contents->image.data()), contents->image.size()}, for_each,
      last != nullptr ? &last->entries : nullptr, /*digest_facts=*/memo != nullptr);
  // No entry refers to the image here, so its bytes can go.
  if (contents->entries.empty()) contents->image.clear();
  // A read without entries leaves the memo as it was, so the next sound image can still reuse the
  // results of the last sound one.
  if (memo != nullptr && !contents->entries.empty()) memo->last = contents;
  return contents;
}

std::shared_ptr<CacheFileContents> read_cache_framed(const std::filesystem::path& root) {
  remove_dead_state_temporaries(root);
  auto contents = std::make_shared<CacheFileContents>();
  contents->image = read_state_file(root, kFileName);
  const std::optional<std::vector<StoredEntry>> framed = index_cache(
      {reinterpret_cast<const uint8_t*>(contents->image.data()), contents->image.size()});
  // With damaged framing the entries stay empty but the image is kept, so that a caller can still
  // check it.
  if (framed) {
    std::vector<StoredPayloads::value_type> entries;
    entries.reserve(framed->size());
    for (const StoredEntry& entry : *framed) {
      entries.emplace_back(entry.key, StoredPayload{entry.payload, false, {}});
    }
    contents->entries = StoredPayloads(std::move(entries));
  }
  return contents;
}

void write_state_file(const std::filesystem::path& root, const char* name,
                      const std::vector<uint8_t>& image) {
  write_state_stream(root, name, [&](int fd) { return write_all(fd, image); });
}

void write_cache_entries(const EncodedPayloads& fresh, const StoredPayloads& stored,
                         const std::filesystem::path& root) {
  write_state_stream(root, kFileName, [&](int fd) {
    StreamOut out(fd);
    write_cache_image(fresh, stored, out);
    return out.finish();
  });
}

void remove_dead_state_temporaries(const std::filesystem::path& root) {
  const core::UniqueFd dir_fd(
      ::open((root / kStateDirName).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir_fd.get() < 0) return;
  // A state file under a new name has to be listed here, or its leftovers stay until that file is
  // next written.
  for (const char* name : {kFileName, kReduceFileName, kQueriesMarkName}) {
    core::remove_dead_temporaries(dir_fd.get(), std::string(name) + ".tmp");
  }
}

std::string read_state_file(const std::filesystem::path& root, const char* name) {
  auto bytes = core::read_whole_file(root / kStateDirName / name, /*follow_link=*/true);
  // A failed read and an empty file look the same to the caller; `open_state_image` turns both
  // away as too short.
  return bytes ? std::move(bytes).value() : std::string();
}

// Has to be the last change to the image, as bytes appended later would put the digest out of its
// place at the end.
void seal_state_image(std::vector<uint8_t>& image) {
  const core::Digest digest =
      core::blake3_digest({reinterpret_cast<const char*>(image.data()), image.size()});
  image.insert(image.end(), digest.begin(), digest.end());
}

std::optional<std::span<const uint8_t>> open_state_image(std::span<const uint8_t> image,
                                                         std::string_view magic) {
  const size_t trailer = core::Digest().size();
  // Makes the magic comparison and the subtraction below stay within the image. An image of
  // exactly this size passes and, if its digest matches, gives an empty span, not `nullopt`.
  if (image.size() < magic.size() + trailer) return std::nullopt;
  if (!std::equal(magic.begin(), magic.end(), image.begin())) return std::nullopt;
  const std::span<const uint8_t> sealed = image.first(image.size() - trailer);
  // The digest covers the magic as well, just as `seal_state_image` computed it over everything
  // before the trailer.
  const core::Digest digest =
      core::blake3_digest({reinterpret_cast<const char*>(sealed.data()), sealed.size()});
  if (!std::equal(digest.begin(), digest.end(), sealed.end())) return std::nullopt;
  // The result is a view into the caller's bytes, which must outlive it.
  return sealed.subspan(magic.size());
}

}  // namespace ostrivel::cache

#pragma once
/// `.ostrivel/reduce`: the reports of the last reduce phases, so that a run whose reduce phase
/// would read exactly what an earlier one read (same cache identity, same file list, same
/// facts) takes that phase's reports instead of running it again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cache/entry.h"
#include "core/file_stamp.h"

namespace ostrivel::cache {

/// One `ctx.report` of a reduce handler, as the handler made it (before suppression matching).
struct ReduceRecord {
  std::string file;
  std::optional<std::string> message;
  uint32_t line = 0;
  uint32_t column = 0;
  friend bool operator==(const ReduceRecord&, const ReduceRecord&) = default;
};

/// One reduce phase: per reduce rule, in rule order, its reports in their order.
using ReducePhase = std::vector<std::vector<ReduceRecord>>;

/// The state file's name in `.ostrivel`.
inline constexpr const char* kReduceFileName = "reduce";

/// How many phases the file keeps, the most recently stored first.
inline constexpr size_t kReduceEntries = 4;

/// The file image of `entries` (key and phase, most recent first). An entry the format cannot
/// describe is left out.
std::vector<uint8_t> encode_reduce_file(
    const std::vector<std::pair<CacheKey, ReducePhase>>& entries);

/// Decodes a file image; any defect gives no entries.
std::vector<std::pair<CacheKey, ReducePhase>> decode_reduce_file(std::span<const uint8_t> bytes);

/// The reduce file that a process read or wrote last and where its entries lie in it, for a
/// process that reads a project's reduce file run after run (a server): an image equal to it
/// byte for byte is not checked again, a phase is decoded from its own bytes alone, and a write
/// copies the kept entries' bytes instead of encoding them again (an entry that decodes encodes
/// back to the bytes it came from). Decoding depends on the bytes alone, so what it gives is what
/// decoding afresh gives. Use from one thread at a time.
///
/// While the file has the status (device, inode, size, modification and change times) it had
/// when it was last read or written, it is taken to hold what it held then, unread. A change
/// that keeps all of them goes unseen until the next one; what that can cost is the entries
/// another process stored, never an answer: every entry the memo holds is one this process read
/// whole and checked, or wrote, and an entry's key names all that its phase follows from.
struct ReduceReadMemo {
  /// One entry of `image`: its key, and its bytes (key included) as offsets into `image`.
  struct Entry {
    CacheKey key{};
    size_t begin = 0;
    size_t end = 0;
  };
  std::vector<uint8_t> image;
  /// The entries of `image` in file order; none when it is missing or damaged.
  std::vector<Entry> entries;
  /// The file's status when `image` was read from it or written to it; none when it has not
  /// been, or the file could not be examined.
  std::optional<core::FileStamp> status;
};

/// Makes `memo` hold `<root>/.ostrivel/reduce` as it is now (no entries when it is missing or
/// damaged): unread while its status is the one `memo` recorded, and checked again only when
/// its bytes are not the ones `memo` holds.
void load_reduce_file(const std::filesystem::path& root, ReduceReadMemo& memo);

/// The phase stored under `key` among the entries `memo` holds.
std::optional<ReducePhase> find_reduce_entry(const ReduceReadMemo& memo, const CacheKey& key);

/// The phase stored under `key` in `<root>/.ostrivel/reduce`; nothing when the file is missing,
/// damaged or holds no such entry. With `memo`, which then remembers this read.
std::optional<ReducePhase> read_reduce_entry(const std::filesystem::path& root, const CacheKey& key,
                                             ReduceReadMemo* memo = nullptr);

/// A phase to store, under its key: per rule, its reports.
struct ReduceEntry {
  CacheKey key{};
  std::span<const std::vector<ReduceRecord>> phase;
};

/// Stores `fresh` as the most recent entries, in their order (a key given twice keeps its
/// first), ahead of the file's other entries, keeping at most `kReduceEntries`, with the same
/// safe temporary-file-and-rename as the cache file. Every failure is silent. With `memo`, which
/// then holds the image meant for the file, whether or not the write went through.
void write_reduce_entries(const std::filesystem::path& root, std::span<const ReduceEntry> fresh,
                          ReduceReadMemo* memo = nullptr);

/// `write_reduce_entries` with the one entry `phase` under `key`.
void write_reduce_entry(const std::filesystem::path& root, const CacheKey& key,
                        const ReducePhase& phase, ReduceReadMemo* memo = nullptr);

}  // namespace ostrivel::cache

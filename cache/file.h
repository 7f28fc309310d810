#pragma once
/// The cache file `.ostrivel/cache` of a project root: reading it whole, replacing it atomically.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cache/entry.h"
#include "cache/format.h"

namespace ostrivel::cache {

/// The cache file as read for a run: its bytes and every entry in them, checked
/// (`check_cache_image`: a defect anywhere leaves no entry at all; a missing file, anything but
/// a regular file, links followed, a foreign image give none either), decoded only when needed.
/// The entries are views into `image`, which a move keeps.
struct CacheFileContents {
  std::string image;
  StoredPayloads entries;
};

/// The cache file that a process read last, and what checking it found, for a process that reads
/// a project's cache file run after run (a server): an image equal to it byte for byte is not
/// checked again, and nor is an entry of another image whose key and payload bytes are those of
/// one of its entries. Checking depends on the bytes alone, so what it gives is what checking
/// afresh gives. Use from one thread at a time.
struct CacheReadMemo {
  std::shared_ptr<const CacheFileContents> last;
};

/// `<root>/.ostrivel/cache` read for a run, its entries checked through `for_each` (so a caller
/// with threads can check them in parallel), or taken from `memo` as they were checked, which
/// then remembers this read; with `memo`, every entry carries its facts' digest. Also removes the
/// temporary files that writers killed before their rename left in `.ostrivel`
/// (`remove_dead_state_temporaries`): a run that writes nothing would otherwise leave them there
/// for good.
std::shared_ptr<const CacheFileContents> read_cache_contents(const std::filesystem::path& root,
                                                             const ForEachIndex& for_each,
                                                             CacheReadMemo* memo = nullptr);

/// `<root>/.ostrivel/cache` read as `read_cache_contents` reads it, its entries only framed: each
/// entry that the image's framing shows (`index_cache`; a repeated key keeps its later one), no
/// payload checked. These are the entries that checking the image gives when it finds no defect,
/// and none when the framing is damaged; `check_cache_image` over `image` decides whether the
/// image is sound. Canonical flags are left false.
std::shared_ptr<CacheFileContents> read_cache_framed(const std::filesystem::path& root);

/// Replaces `<root>/.ostrivel/cache` with the image of `fresh` and `stored` together as
/// `write_cache_image` puts it, streamed into the temporary file as it is made, never whole in
/// memory. The image goes to `.ostrivel/cache.tmp<pid>`, made fresh (a stale file of that name
/// is removed first, and a link planted there is never followed), then renamed over the cache
/// file. Only a real directory `.ostrivel` is written into, never one reached through a link.
/// Every failure is silent: the old cache file stays and the temporary file is removed as far
/// as possible.
void write_cache_entries(const EncodedPayloads& fresh, const StoredPayloads& stored,
                         const std::filesystem::path& root);

/// The folder of a project root that holds the cache file and the other run state.
inline constexpr const char* kStateDirName = ".ostrivel";

/// The cache file's name in `kStateDirName`.
inline constexpr const char* kCacheFileName = "cache";

/// Replaces `<root>/.ostrivel/<name>` with `image` the way `write_cache_entries` replaces the
/// cache file; silent.
void write_state_file(const std::filesystem::path& root, const char* name,
                      const std::vector<uint8_t>& image);

/// Removes from `<root>/.ostrivel` (never through a link) the temporary files of the cache file
/// and the other state files whose writer no longer exists; a live writer's are left alone, as is
/// everything else. Silent. Every write of a state file does this for that file's own.
void remove_dead_state_temporaries(const std::filesystem::path& root);

/// `<root>/.ostrivel/<name>`'s bytes; empty when it is missing or not a regular file (links are
/// followed).
std::string read_state_file(const std::filesystem::path& root, const char* name);

/// Appends the BLAKE3 digest of all of `image` so far: the trailer of a sealed state file.
void seal_state_image(std::vector<uint8_t>& image);

/// The bytes of a sealed image between `magic` and the trailer; nothing when the image does not
/// start with `magic` or its trailer does not match.
std::optional<std::span<const uint8_t>> open_state_image(std::span<const uint8_t> image,
                                                         std::string_view magic);

}  // namespace ostrivel::cache

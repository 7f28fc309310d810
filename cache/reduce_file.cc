/*
 * Stores reduce phases in a small sealed file and finds them again by key. The image is the magic,
 * a 32-bit entry count, the entries one after another and a digest; one parser serves both to
 * check a whole image and to decode a single entry. Reads and writes first bring a memo up to date
 * with the file, the caller's or a local one, then work on its image and the entry offsets into
 * it. Image and offsets must therefore change together. A write builds a new image from encoded
 * new phases and copied old entries, then hands it to the memo.
 */
#include "cache/reduce_file.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "cache/file.h"
#include "cache/format.h"
#include "cache/little_endian.h"
#include "core/text.h"

namespace ostrivel::cache {
namespace {

/// "OVREDUC" then the format number 1.
constexpr std::string_view kReduceMagic{"OVREDUC\x01", 8};

// Counts and string lengths are stored in 32 bits; a larger one must be refused, since narrowing
// it would record a wrong length.
bool fits(size_t size) { return size <= std::numeric_limits<uint32_t>::max(); }

// Appends a 32-bit length and the bytes. Both checks come before the first append, so a refused
// string adds nothing itself, though earlier parts of its record may already be in `out`.
bool put_str(std::vector<uint8_t>& out, std::string_view text) {
  if (!fits(text.size()) || !core::is_valid_utf8(text)) return false;
  append_le(out, static_cast<uint32_t>(text.size()), 4);
  out.insert(out.end(), text.begin(), text.end());
  return true;
}

// An upper bound of the bytes `put_phase` appends for `phase` (exact when it succeeds).
size_t phase_size(const CacheKey& key, std::span<const std::vector<ReduceRecord>> phase) {
  // The 4 is the rule count. A record {"f", "m", 2, 2} adds 4 + 1 for the file, 1 for the message
  // flag, 8 for line and column and 4 + 1 for the message: 19 bytes, after the 4 of its rule's
  // record count.
  size_t size = key.size() + 4;
  for (const std::vector<ReduceRecord>& rule : phase) {
    size += 4;
    for (const ReduceRecord& record : rule) {
      size += 4 + record.file.size() + 1 + 8;
      if (record.message) size += 4 + record.message->size();
    }
  }
  return size;
}

// On false `out` keeps whatever was appended before the refusal, so the caller must cut it back to
// its earlier size.
bool put_phase(std::vector<uint8_t>& out, const CacheKey& key,
               std::span<const std::vector<ReduceRecord>> phase) {
  if (!fits(phase.size())) return false;
  out.insert(out.end(), key.begin(), key.end());
  append_le(out, static_cast<uint32_t>(phase.size()), 4);
  for (const std::vector<ReduceRecord>& rule : phase) {
    if (!fits(rule.size())) return false;
    append_le(out, static_cast<uint32_t>(rule.size()), 4);
    for (const ReduceRecord& record : rule) {
      if (!put_str(out, record.file)) return false;
      out.push_back(record.message ? 1 : 0);
      if (record.message && !put_str(out, *record.message)) return false;
      append_le(out, record.line, 4);
      append_le(out, record.column, 4);
    }
  }
  return true;
}

// Reads one entry at the cursor into `key` and, when given, `phase`; false on any defect.
bool read_phase(Cursor& cursor, CacheKey& key, ReducePhase* phase) {
  // The cursor never passes the end, so this subtraction cannot wrap, whereas adding to the
  // position could.
  if (cursor.bytes.size() - cursor.position < key.size()) return false;
  std::copy_n(cursor.bytes.begin() + static_cast<ptrdiff_t>(cursor.position), key.size(),
              key.begin());
  cursor.position += key.size();
  const std::optional<uint32_t> rules = read_u32(cursor);
  if (!rules) return false;
  // The rule count needs no bound of its own: each round consumes at least the 4 bytes of a record
  // count, so an exaggerated count fails when the bytes run out.
  for (uint32_t r = 0; r < *rules; ++r) {
    const std::optional<uint32_t> records = read_u32(cursor);
    // Each record takes at least 13 bytes: a bound on the count before anything is reserved.
    if (!records || *records > (cursor.bytes.size() - cursor.position) / 13) return false;
    std::vector<ReduceRecord>* out = phase != nullptr ? &phase->emplace_back() : nullptr;
    if (out != nullptr) out->reserve(*records);
    for (uint32_t i = 0; i < *records; ++i) {
      const std::optional<std::string_view> file = read_prefixed_str(cursor);
      if (!file || cursor.position >= cursor.bytes.size()) return false;
      const uint8_t has_message = cursor.bytes[cursor.position++];
      // Accepting only 0 and 1 leaves one encoding per phase, which lets a write copy stored bytes
      // and still match a fresh encoding.
      if (has_message > 1) return false;
      std::optional<std::string_view> message;
      if (has_message == 1) {
        message = read_prefixed_str(cursor);
        if (!message) return false;
      }
      const std::optional<uint32_t> line = read_u32(cursor);
      // The column is read only after a line was, so the one check below covers both.
      const std::optional<uint32_t> column = line ? read_u32(cursor) : std::nullopt;
      if (!column) return false;
      if (out != nullptr) {
        ReduceRecord& record = out->emplace_back();
        record.file = std::string(*file);
        if (message) record.message = std::string(*message);
        record.line = *line;
        record.column = *column;
      }
    }
  }
  return true;
}

// The entries of a file image, each with where its bytes lie in `bytes`, or none when the image
// has any defect; with `phases`, each entry's phase too, in the same order.
std::vector<ReduceReadMemo::Entry> read_entries(std::span<const uint8_t> bytes,
                                                std::vector<ReducePhase>* phases) {
  const std::optional<std::span<const uint8_t>> body = open_state_image(bytes, kReduceMagic);
  if (!body) return {};
  Cursor cursor{*body, 0};
  const std::optional<uint32_t> count = read_u32(cursor);
  if (!count || *count > kReduceEntries) return {};
  // Cursor positions count from the body, entry offsets from the start of the image. The first
  // entry follows the 8-byte magic and the 4-byte count, so its `begin` is 12.
  const size_t offset = kReduceMagic.size();
  std::vector<ReduceReadMemo::Entry> entries;
  for (uint32_t i = 0; i < *count; ++i) {
    ReduceReadMemo::Entry& entry = entries.emplace_back();
    entry.begin = offset + cursor.position;
    // The phase slot is added before its bytes are parsed, so a failure has to clear `phases`, the
    // half-filled last one included. One bad entry rejects all.
    if (!read_phase(cursor, entry.key, phases != nullptr ? &phases->emplace_back() : nullptr)) {
      if (phases != nullptr) phases->clear();
      return {};
    }
    entry.end = offset + cursor.position;
  }
  // Bytes left after the counted entries are a defect too.
  if (cursor.position != body->size()) {
    if (phases != nullptr) phases->clear();
    return {};
  }
  return entries;
}

}  // namespace

std::vector<uint8_t> encode_reduce_file(
    const std::vector<std::pair<CacheKey, ReducePhase>>& entries) {
  std::vector<uint8_t> out(kReduceMagic.begin(), kReduceMagic.end());
  const size_t count_at = out.size();
  // Holds the place of the count, which is known only once the entries that cannot be encoded have
  // been left out.
  append_le(out, 0, 4);
  uint32_t count = 0;
  for (const auto& [key, phase] : entries) {
    if (count == kReduceEntries) break;
    const size_t before = out.size();
    if (put_phase(out, key, phase)) {
      ++count;
    } else {
      // Removes the partial bytes of a refused entry; it is not counted, so a later entry can take
      // its slot.
      out.resize(before);
    }
  }
  store_le(out.data() + count_at, count, 4);
  seal_state_image(out);
  return out;
}

std::vector<std::pair<CacheKey, ReducePhase>> decode_reduce_file(std::span<const uint8_t> bytes) {
  std::vector<ReducePhase> phases;
  const std::vector<ReduceReadMemo::Entry> found = read_entries(bytes, &phases);
  std::vector<std::pair<CacheKey, ReducePhase>> entries;
  entries.reserve(found.size());
  // Both vectors have the same length and order: each entry got its phase in the same round, and a
  // defect empties both.
  for (size_t i = 0; i < found.size(); ++i)
    entries.emplace_back(found[i].key, std::move(phases[i]));
  return entries;
}

namespace {

std::filesystem::path reduce_file_path(const std::filesystem::path& root) {
  return root / kStateDirName / kReduceFileName;
}

}  // namespace

void load_reduce_file(const std::filesystem::path& root, ReduceReadMemo& memo) {
  // Taken before the read: a change after it changes the status the next load sees.
  const std::optional<core::FileStamp> now = core::file_stamp(reduce_file_path(root));
  if (now && memo.status && memo.status->same_file_as(*now)) return;
  // Dropped before reading, so that a read that yields nothing leaves no status behind and the
  // next load reads again.
  memo.status.reset();
  const std::string bytes = read_state_file(root, kReduceFileName);
  // Equal bytes keep the entries already checked, for instance when only the file's times changed.
  // An empty read enters the branch as well, which discards the image and entries of a file that
  // is gone.
  if (bytes.empty() ||
      !std::equal(bytes.begin(), bytes.end(), memo.image.begin(), memo.image.end(),
                  [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; })) {
    memo.image.assign(bytes.begin(), bytes.end());
    // The offsets point into `memo.image`, so they are rebuilt whenever it is replaced.
    memo.entries = read_entries(memo.image, nullptr);
  }
  if (!bytes.empty()) memo.status = now;
}

std::optional<ReducePhase> find_reduce_entry(const ReduceReadMemo& memo, const CacheKey& key) {
  for (const ReduceReadMemo::Entry& entry : memo.entries) {
    if (entry.key != key) continue;
    // Only the phase asked for is decoded; its bytes were checked with the whole image.
    Cursor cursor{
        std::span<const uint8_t>(memo.image).subspan(entry.begin, entry.end - entry.begin), 0};
    CacheKey stored{};
    ReducePhase phase;
    if (!read_phase(cursor, stored, &phase)) return std::nullopt;
    return phase;
  }
  return std::nullopt;
}

std::optional<ReducePhase> read_reduce_entry(const std::filesystem::path& root, const CacheKey& key,
                                             ReduceReadMemo* memo) {
  // Without a caller's memo an empty local one takes its place, which has no status and so forces
  // a real read.
  ReduceReadMemo own;
  ReduceReadMemo& read = memo != nullptr ? *memo : own;
  load_reduce_file(root, read);
  return find_reduce_entry(read, key);
}

void write_reduce_entries(const std::filesystem::path& root, std::span<const ReduceEntry> fresh,
                          ReduceReadMemo* memo) {
  ReduceReadMemo own;
  ReduceReadMemo& file = memo != nullptr ? *memo : own;
  // Must come first: the entries to keep are copied from this image, and a stale one would bring
  // back what the file no longer holds.
  load_reduce_file(root, file);
  // The new phases first, then the file's other entries as they are stored, the oldest dropped.
  size_t size = kReduceMagic.size() + 4 + core::Digest().size();
  for (const ReduceEntry& entry : fresh) size += phase_size(entry.key, entry.phase);
  for (const ReduceReadMemo::Entry& entry : file.entries) size += entry.end - entry.begin;
  std::vector<uint8_t> image;
  image.reserve(size);
  image.assign(kReduceMagic.begin(), kReduceMagic.end());
  const size_t count_at = image.size();
  append_le(image, 0, 4);
  std::vector<ReduceReadMemo::Entry> entries;
  // True when the image under construction already holds `key`; the loop below then skips the
  // repeated phase.
  auto is_new = [&](const CacheKey& key) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const ReduceReadMemo::Entry& entry) { return entry.key == key; });
  };
  for (const ReduceEntry& entry : fresh) {
    if (entries.size() == kReduceEntries) break;
    if (is_new(entry.key)) continue;
    const size_t begin = image.size();
    if (put_phase(image, entry.key, entry.phase)) {
      entries.push_back({entry.key, begin, image.size()});
    } else {
      image.resize(begin);
    }
  }
  for (const ReduceReadMemo::Entry& entry : file.entries) {
    if (entries.size() == kReduceEntries) break;
    // Compared with `fresh`, not with what was encoded: a new phase that the format cannot hold
    // still removes the old entry under its key.
    const bool replaced = std::any_of(fresh.begin(), fresh.end(),
                                      [&](const ReduceEntry& f) { return f.key == entry.key; });
    if (replaced) continue;
    const size_t begin = image.size();
    // Copies key and phase unparsed; only the offsets are new, because the entry usually lands
    // elsewhere in the new image.
    image.insert(image.end(), file.image.begin() + static_cast<ptrdiff_t>(entry.begin),
                 file.image.begin() + static_cast<ptrdiff_t>(entry.end));
    entries.push_back({entry.key, begin, image.size()});
  }
  // The count has to be in place before sealing, as the digest covers it.
  store_le(image.data() + count_at, entries.size(), 4);
  seal_state_image(image);
  write_state_file(root, kReduceFileName, image);
  // What the file now holds, if the write went through: the next load compares the bytes, or,
  // while the file keeps the status it has now, takes them as they are.
  file.image = std::move(image);
  // Moved along with the image, since these offsets fit only that one.
  file.entries = std::move(entries);
  // Taken after the write, so it describes the file as it now stands. If the file cannot be
  // examined, the status is none and the next load reads.
  file.status = core::file_stamp(reduce_file_path(root));
}

void write_reduce_entry(const std::filesystem::path& root, const CacheKey& key,
                        const ReducePhase& phase, ReduceReadMemo* memo) {
  // The entry only views `phase`, which outlives the call.
  const ReduceEntry entry{key, phase};
  write_reduce_entries(root, std::span(&entry, 1), memo);
}

}  // namespace ostrivel::cache

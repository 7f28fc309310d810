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

bool fits(size_t size) { return size <= std::numeric_limits<uint32_t>::max(); }

bool put_str(std::vector<uint8_t>& out, std::string_view text) {
  if (!fits(text.size()) || !core::is_valid_utf8(text)) return false;
  append_le(out, static_cast<uint32_t>(text.size()), 4);
  out.insert(out.end(), text.begin(), text.end());
  return true;
}

bool put_phase(std::vector<uint8_t>& out, const CacheKey& key, const ReducePhase& phase) {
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

std::optional<ReducePhase> read_phase(Cursor& cursor, CacheKey& key) {
  if (cursor.bytes.size() - cursor.position < key.size()) return std::nullopt;
  std::copy_n(cursor.bytes.begin() + static_cast<ptrdiff_t>(cursor.position), key.size(),
              key.begin());
  cursor.position += key.size();
  const std::optional<uint32_t> rules = read_u32(cursor);
  if (!rules) return std::nullopt;
  ReducePhase phase;
  for (uint32_t r = 0; r < *rules; ++r) {
    const std::optional<uint32_t> records = read_u32(cursor);
    // Each record takes at least 13 bytes: a bound on the count before anything is reserved.
    if (!records || *records > (cursor.bytes.size() - cursor.position) / 13) return std::nullopt;
    std::vector<ReduceRecord>& out = phase.emplace_back();
    out.reserve(*records);
    for (uint32_t i = 0; i < *records; ++i) {
      ReduceRecord record;
      const std::optional<std::string_view> file = read_prefixed_str(cursor);
      if (!file || cursor.position >= cursor.bytes.size()) return std::nullopt;
      record.file = std::string(*file);
      const uint8_t has_message = cursor.bytes[cursor.position++];
      if (has_message > 1) return std::nullopt;
      if (has_message == 1) {
        const std::optional<std::string_view> message = read_prefixed_str(cursor);
        if (!message) return std::nullopt;
        record.message = std::string(*message);
      }
      const std::optional<uint32_t> line = read_u32(cursor);
      const std::optional<uint32_t> column = line ? read_u32(cursor) : std::nullopt;
      if (!column) return std::nullopt;
      record.line = *line;
      record.column = *column;
      out.push_back(std::move(record));
    }
  }
  return phase;
}

}  // namespace

std::vector<uint8_t> encode_reduce_file(
    const std::vector<std::pair<CacheKey, ReducePhase>>& entries) {
  std::vector<uint8_t> out(kReduceMagic.begin(), kReduceMagic.end());
  const size_t count_at = out.size();
  append_le(out, 0, 4);
  uint32_t count = 0;
  for (const auto& [key, phase] : entries) {
    if (count == kReduceEntries) break;
    const size_t before = out.size();
    if (put_phase(out, key, phase)) {
      ++count;
    } else {
      out.resize(before);
    }
  }
  store_le(out.data() + count_at, count, 4);
  seal_state_image(out);
  return out;
}

std::vector<std::pair<CacheKey, ReducePhase>> decode_reduce_file(std::span<const uint8_t> bytes) {
  const std::optional<std::span<const uint8_t>> body = open_state_image(bytes, kReduceMagic);
  if (!body) return {};
  Cursor cursor{*body, 0};
  const std::optional<uint32_t> count = read_u32(cursor);
  if (!count || *count > kReduceEntries) return {};
  std::vector<std::pair<CacheKey, ReducePhase>> entries;
  for (uint32_t i = 0; i < *count; ++i) {
    CacheKey key{};
    std::optional<ReducePhase> phase = read_phase(cursor, key);
    if (!phase) return {};
    entries.emplace_back(key, std::move(*phase));
  }
  if (cursor.position != body->size()) return {};
  return entries;
}

namespace {

using ReduceEntries = std::vector<std::pair<CacheKey, ReducePhase>>;

ReduceEntries decode_bytes(const std::string& bytes) {
  return decode_reduce_file({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// Makes `memo` hold the file as it is now: decoded again only when its bytes are not the ones
// it holds.
void refresh(const std::filesystem::path& root, ReduceReadMemo& memo) {
  std::string bytes = read_state_file(root, kReduceFileName);
  if (bytes.empty() || bytes != memo.image) {
    memo.entries = decode_bytes(bytes);
    memo.image = std::move(bytes);
  }
}

}  // namespace

std::optional<ReducePhase> read_reduce_entry(const std::filesystem::path& root, const CacheKey& key,
                                             ReduceReadMemo* memo) {
  if (memo == nullptr) {
    for (auto& [stored, phase] : decode_bytes(read_state_file(root, kReduceFileName))) {
      if (stored == key) return std::move(phase);
    }
    return std::nullopt;
  }
  // Only the phase asked for is copied out of the memo.
  refresh(root, *memo);
  for (const auto& [stored, phase] : memo->entries) {
    if (stored == key) return phase;
  }
  return std::nullopt;
}

void write_reduce_entry(const std::filesystem::path& root, const CacheKey& key,
                        const ReducePhase& phase, ReduceReadMemo* memo) {
  // With a memo, its entries are the file's, changed in place.
  ReduceEntries own;
  if (memo != nullptr) {
    refresh(root, *memo);
  } else {
    own = decode_bytes(read_state_file(root, kReduceFileName));
  }
  ReduceEntries& entries = memo != nullptr ? memo->entries : own;
  std::erase_if(entries, [&](const auto& entry) { return entry.first == key; });
  entries.insert(entries.begin(), {key, phase});
  if (entries.size() > kReduceEntries) entries.resize(kReduceEntries);
  std::vector<uint8_t> image = encode_reduce_file(entries);
  write_state_file(root, kReduceFileName, image);
  if (memo != nullptr) {
    // What the file now holds, if the write went through: the next read compares the bytes.
    // Every entry the image counts decodes to itself; one the format could not describe was
    // left out, and then the image is decoded to know which.
    memo->image.assign(image.begin(), image.end());
    Cursor count{std::span<const uint8_t>(image).subspan(kReduceMagic.size()), 0};
    if (read_u32(count) != entries.size()) memo->entries = decode_reduce_file(image);
  }
}

}  // namespace ostrivel::cache

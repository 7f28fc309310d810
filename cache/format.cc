#include "cache/format.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>

#include "cache/key.h"
#include "cache/little_endian.h"
#include "core/digest.h"
#include "core/position.h"
#include "core/text.h"

namespace ostrivel::cache {

namespace {

constexpr uint64_t kMaxU32 = std::numeric_limits<uint32_t>::max();
// A damaged count may claim billions of items; reserve no more than this up front.
constexpr uint32_t kMaxReserve = 1024;

// Appends little-endian values; `ok` turns false once a value does not fit the format, and the
// caller then drops the whole entry.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}

  bool ok() const { return ok_; }

  void u8(uint8_t value) { out_.push_back(value); }
  void u16(uint16_t value) { le(value, 2); }
  void u32(uint32_t value) { le(value, 4); }
  void u64(uint64_t value) { le(value, 8); }
  void flag(bool value) { u8(value ? 1 : 0); }

  void narrow_u32(uint64_t value) {
    if (value > kMaxU32) ok_ = false;
    u32(static_cast<uint32_t>(value));
  }

  void count(size_t n) { narrow_u32(n); }

  void str(std::string_view text) {
    if (!core::is_valid_utf8(text)) ok_ = false;
    narrow_u32(text.size());
    if (ok_) out_.insert(out_.end(), text.begin(), text.end());
  }

  /// A fact's JSON text; one that is not a JSON object (which the reader refuses) drops the entry.
  void json(std::string_view text) {
    if (!core::is_json_object(text)) ok_ = false;
    str(text);
  }

  void bytes(std::span<const uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }

 private:
  void le(uint64_t value, int width) { append_le(out_, value, width); }

  std::vector<uint8_t>& out_;
  bool ok_ = true;
};

uint8_t severity_byte(core::Severity severity) {
  switch (severity) {
    case core::Severity::Off:
      return 0;
    case core::Severity::Warn:
      return 1;
    case core::Severity::Error:
      return 2;
  }
  return 2;
}

void encode_payload(Writer& w, const CacheEntry& entry) {
  w.count(entry.violations.size());
  for (const core::Violation& v : entry.violations) {
    w.str(v.rule_id.str());
    w.str(v.location.file);
    w.u32(v.location.position.line);
    w.u32(v.location.position.column);
    w.str(v.message);
    w.str(v.remediation);
    w.u8(severity_byte(v.severity));
    w.flag(v.fix.has_value());
    if (v.fix) {
      w.narrow_u32(v.fix->start);
      w.narrow_u32(v.fix->end);
      w.str(v.fix->replacement);
      w.flag(v.fix->safe);
    }
  }
  w.count(entry.facts.size());
  for (const core::StoredFact& f : entry.facts) {
    w.str(f.rule_id.str());
    w.str(f.file);
    w.str(f.kind);
    w.json(f.json);
    w.u32(f.sequence);
  }
  w.count(entry.suppressions.size());
  for (const core::Suppression& s : entry.suppressions) {
    w.flag(s.file_wide);
    w.u32(s.line);
    w.u32(s.column);
    w.str(s.reason);
    w.count(s.rules.size());
    for (const core::RuleId& id : s.rules) w.str(id.str());
    w.flag(s.expires.has_value());
    if (s.expires) {
      w.u16(s.expires->year);
      w.u8(s.expires->month);
      w.u8(s.expires->day);
    }
  }
  w.count(entry.used_suppressions.size());
  for (uint32_t index : entry.used_suppressions) w.u32(index);
  w.count(entry.dependencies.size());
  for (const core::FileDependency& d : entry.dependencies) {
    w.str(d.path);
    w.flag(d.digest.has_value());
    if (d.digest) w.bytes(*d.digest);
  }
}

// Reads little-endian values from a cursor; every read fails rather than pass the cursor's end.
// Without `keep`, every value is checked exactly as it is when kept, but nothing is built: texts
// are not copied and list items not stored.
class Reader {
 public:
  Reader(Cursor& cursor, bool keep) : c_(cursor), keep_(keep) {}

  bool at_end() const { return c_.position == c_.bytes.size(); }
  size_t position() const { return c_.position; }

  bool u8(uint8_t& out) { return le(out, 1); }
  bool u16(uint16_t& out) { return le(out, 2); }
  bool u32(uint32_t& out) { return le(out, 4); }

  bool flag(bool& out) {
    uint8_t byte;
    if (!u8(byte) || byte > 1) return false;
    out = byte == 1;
    return true;
  }

  bool str(std::string& out) {
    const std::optional<std::string_view> text = read_prefixed_str(c_);
    if (!text) return false;
    if (keep_) out.assign(*text);
    return true;
  }

  /// A fact's JSON text: a str that holds one JSON object.
  bool json(std::string& out) {
    const std::optional<std::string_view> text = read_prefixed_str(c_);
    if (!text || !core::is_json_object(*text)) return false;
    if (keep_) out.assign(*text);
    return true;
  }

  bool path(std::string& out) {
    const std::optional<std::string_view> text = read_prefixed_str(c_);
    if (!text) return false;
    // Stored paths are nearly always in normal form already.
    if (core::is_project_path(*text)) {
      if (keep_) out.assign(*text);
      return true;
    }
    out = normalize_path_key(*text);
    if (out != *text) canonical_ = false;
    return true;
  }

  /// Whether every value read so far encodes back to the bytes it was read from. Only a stored
  /// path can differ: it is normalised as it is read; flags, severities and rule ids are
  /// refused unless written as the writer writes them.
  bool canonical() const { return canonical_; }

  bool rule_id(core::RuleId& out) {
    const std::optional<std::string_view> text = read_prefixed_str(c_);
    if (!text) return false;
    // An entry names a few rules many times over: the last one parsed is kept.
    if (!last_rule_text_.empty() && *text == last_rule_text_) {
      if (keep_) out = last_rule_;
      return true;
    }
    auto parsed = core::parse_rule_id(*text);
    if (!parsed) return false;
    last_rule_ = std::move(*parsed);
    last_rule_text_ = *text;
    if (keep_) out = last_rule_;
    return true;
  }

  bool bytes(std::span<uint8_t> out) {
    if (c_.bytes.size() - c_.position < out.size()) return false;
    std::memcpy(out.data(), c_.bytes.data() + c_.position, out.size());
    c_.position += out.size();
    return true;
  }

  template <typename T, typename ReadItem>
  bool list(std::vector<T>& out, ReadItem read_item) {
    uint32_t n;
    if (!u32(n)) return false;
    if (keep_) out.reserve(std::min(n, kMaxReserve));
    for (uint32_t i = 0; i < n; ++i) {
      T item{};
      if (!read_item(item)) return false;
      if (keep_) out.push_back(std::move(item));
    }
    last_count_ = n;  // after the items, whose own lists set it too
    return true;
  }

  /// The item count of the list finished last.
  uint32_t last_count() const { return last_count_; }

 private:
  template <typename T>
  bool le(T& out, size_t width) {
    if (c_.bytes.size() - c_.position < width) return false;
    out = static_cast<T>(load_le(c_.bytes.data() + c_.position, width));
    c_.position += width;
    return true;
  }

  Cursor& c_;
  const bool keep_;
  bool canonical_ = true;
  uint32_t last_count_ = 0;
  std::string_view last_rule_text_;  // a view into the payload being read
  core::RuleId last_rule_;
};

bool read_severity(Reader& r, core::Severity& out) {
  uint8_t byte;
  if (!r.u8(byte)) return false;
  switch (byte) {
    case 0:
      out = core::Severity::Off;
      return true;
    case 1:
      out = core::Severity::Warn;
      return true;
    case 2:
      out = core::Severity::Error;
      return true;
    default:
      return false;
  }
}

bool read_fix(Reader& r, std::optional<core::Fix>& out) {
  bool present;
  if (!r.flag(present)) return false;
  if (!present) return true;
  core::Fix fix;
  uint32_t start, end;
  if (!r.u32(start) || !r.u32(end) || !r.str(fix.replacement) || !r.flag(fix.safe)) return false;
  fix.start = start;
  fix.end = end;
  out = std::move(fix);
  return true;
}

bool read_violation(Reader& r, core::Violation& v) {
  return r.rule_id(v.rule_id) && r.path(v.location.file) && r.u32(v.location.position.line) &&
         r.u32(v.location.position.column) && r.str(v.message) && r.str(v.remediation) &&
         read_severity(r, v.severity) && read_fix(r, v.fix);
}

bool read_fact(Reader& r, core::StoredFact& f) {
  return r.rule_id(f.rule_id) && r.path(f.file) && r.str(f.kind) && r.json(f.json) &&
         r.u32(f.sequence);
}

bool read_expiry(Reader& r, std::optional<core::CivilDate>& out) {
  bool present;
  if (!r.flag(present)) return false;
  if (!present) return true;
  core::CivilDate date;
  if (!r.u16(date.year) || !r.u8(date.month) || !r.u8(date.day)) return false;
  out = date;
  return true;
}

bool read_suppression(Reader& r, core::Suppression& s) {
  return r.flag(s.file_wide) && r.u32(s.line) && r.u32(s.column) && r.str(s.reason) &&
         r.list(s.rules, [&](core::RuleId& id) { return r.rule_id(id); }) &&
         read_expiry(r, s.expires);
}

bool read_dependency(Reader& r, core::FileDependency& d) {
  bool present;
  if (!r.path(d.path) || !r.flag(present)) return false;
  if (!present) return true;
  core::Digest digest;
  if (!r.bytes(digest)) return false;
  d.digest = digest;
  return true;
}

// Moves the cursor past a facts section that was checked before, building nothing.
bool skip_facts(Cursor& cursor) {
  const std::optional<uint32_t> n = read_u32(cursor);
  if (!n) return false;
  for (uint32_t i = 0; i < *n; ++i) {
    for (int text = 0; text < 4; ++text) {
      const std::optional<uint32_t> length = read_u32(cursor);
      if (!length || cursor.bytes.size() - cursor.position < *length) return false;
      cursor.position += *length;
    }
    if (!read_u32(cursor)) return false;
  }
  return true;
}

// Decodes (or, without `keep`, checks) a payload. With `facts_as_stored` the facts section is
// neither checked nor built: it is only walked (or, when it starts where `known` does, passed
// over), and its bytes are given back there.
bool decode_payload(std::span<const uint8_t> payload, CacheEntry& entry, bool& canonical, bool keep,
                    std::span<const uint8_t>* facts_as_stored = nullptr,
                    std::span<const uint8_t> known = {}) {
  Cursor cursor{payload, 0};
  Reader r(cursor, keep);
  uint32_t suppressions = 0;
  auto facts = [&] {
    if (facts_as_stored == nullptr) {
      return r.list(entry.facts, [&](core::StoredFact& f) { return read_fact(r, f); });
    }
    const size_t start = cursor.position;
    if (!known.empty() && known.data() == payload.data() + start &&
        known.size() <= payload.size() - start) {
      cursor.position += known.size();
      *facts_as_stored = known;
      return true;
    }
    if (!skip_facts(cursor)) return false;
    *facts_as_stored = payload.subspan(start, cursor.position - start);
    return true;
  };
  const bool read =
      r.list(entry.violations, [&](core::Violation& v) { return read_violation(r, v); }) &&
      facts() &&
      r.list(entry.suppressions, [&](core::Suppression& s) { return read_suppression(r, s); }) &&
      ((suppressions = r.last_count()), true) &&
      r.list(entry.used_suppressions, [&](uint32_t& i) { return r.u32(i) && i < suppressions; }) &&
      r.list(entry.dependencies, [&](core::FileDependency& d) { return read_dependency(r, d); });
  if (!read || !r.at_end()) return false;
  canonical = r.canonical();
  return true;
}

}  // namespace

std::optional<std::string_view> read_prefixed_str(Cursor& cursor) {
  if (cursor.position > cursor.bytes.size()) return std::nullopt;
  const size_t left = cursor.bytes.size() - cursor.position;
  if (left < 4) return std::nullopt;
  const uint64_t length = load_le(cursor.bytes.data() + cursor.position, 4);
  if (length > left - 4) return std::nullopt;
  const std::string_view text(
      reinterpret_cast<const char*>(cursor.bytes.data()) + cursor.position + 4, length);
  if (!core::is_valid_utf8(text)) return std::nullopt;
  cursor.position += 4 + length;
  return text;
}

std::optional<uint32_t> read_u32(Cursor& cursor) {
  if (cursor.position > cursor.bytes.size() || cursor.bytes.size() - cursor.position < 4) {
    return std::nullopt;
  }
  const uint64_t value = load_le(cursor.bytes.data() + cursor.position, 4);
  cursor.position += 4;
  return static_cast<uint32_t>(value);
}

void write_cache_image(const EncodedPayloads& fresh, const StoredPayloads& stored,
                       ImageSink& sink) {
  // A stored entry that is not canonical is encoded afresh first (rare: a path written in
  // another form), so the count in the header is known before anything is written.
  EncodedPayloads reencoded;
  for (const auto& [key, payload] : stored) {
    if (payload.canonical || fresh.contains(key)) continue;
    CacheEntry entry;
    bool canonical = false;
    if (!decode_entry(payload.bytes, entry, canonical)) continue;
    if (std::optional<std::vector<uint8_t>> bytes = encode_entry(entry)) {
      reencoded.emplace(key, std::move(*bytes));
    }
  }
  uint64_t count = fresh.size();
  for (const auto& [key, payload] : stored) {
    if (fresh.contains(key)) continue;
    if (payload.canonical || reencoded.contains(key)) ++count;
  }

  auto le = [&](uint64_t value, int width) {
    uint8_t bytes[8];
    store_le(bytes, value, width);
    sink.put({bytes, static_cast<size_t>(width)});
  };
  sink.put({reinterpret_cast<const uint8_t*>(kCacheMagic.data()), kCacheMagic.size()});
  le(kCacheFormat, 4);
  le(count, 8);
  auto put = [&](const CacheKey& key, std::span<const uint8_t> payload) {
    sink.put(key);
    le(payload.size(), 8);
    sink.put(payload);
  };
  auto next = fresh.begin();
  auto kept = stored.begin();
  while (next != fresh.end() || kept != stored.end()) {
    if (kept == stored.end() || (next != fresh.end() && next->first <= kept->first)) {
      if (kept != stored.end() && kept->first == next->first) ++kept;
      put(next->first, next->second);
      ++next;
      continue;
    }
    if (kept->second.canonical) {
      put(kept->first, kept->second.bytes);
    } else if (auto found = reencoded.find(kept->first); found != reencoded.end()) {
      put(found->first, found->second);
    }
    ++kept;
  }
}

std::optional<std::vector<StoredEntry>> index_cache(std::span<const uint8_t> bytes) {
  const size_t size = bytes.size();
  if (size < kCacheMagic.size() ||
      std::memcmp(bytes.data(), kCacheMagic.data(), kCacheMagic.size()) != 0) {
    return std::nullopt;
  }
  if (size < kCacheCountOffset || load_le(bytes.data() + kCacheFormatOffset, 4) != kCacheFormat) {
    return std::nullopt;
  }
  if (size < kCacheHeaderBytes) return std::nullopt;
  const uint64_t count = load_le(bytes.data() + kCacheCountOffset, 8);

  std::vector<StoredEntry> entries;
  // Each entry takes at least its frame: a damaged count cannot make this reserve much.
  entries.reserve(std::min<uint64_t>(count, (size - kCacheHeaderBytes) / kEntryFrameBytes));
  size_t position = kCacheHeaderBytes;
  for (uint64_t i = 0; i < count; ++i) {
    if (size - position < kEntryFrameBytes) return std::nullopt;
    StoredEntry& entry = entries.emplace_back();
    std::memcpy(entry.key.data(), bytes.data() + position, entry.key.size());
    const uint64_t length = load_le(bytes.data() + position + kEntryLengthOffset, 8);
    if (length > size - position - kEntryFrameBytes) return std::nullopt;
    entry.payload = bytes.subspan(position + kEntryFrameBytes, length);
    position += kEntryFrameBytes + length;
  }
  if (position != size) return std::nullopt;
  return entries;
}

namespace {

// A key's slot in an index of `mask + 1` slots: its first eight bytes, uniform as it is a hash.
size_t index_slot(const CacheKey& key, size_t mask) {
  uint64_t word = 0;
  std::memcpy(&word, key.data(), sizeof word);
  return static_cast<size_t>(word) & mask;
}

}  // namespace

StoredPayloads::StoredPayloads(std::vector<value_type> items) : items_(std::move(items)) {
  const auto by_key = [](const value_type& a, const value_type& b) {
    return CacheKeyLess()(a.first, b.first);
  };
  if (!std::is_sorted(items_.begin(), items_.end(), by_key)) {
    std::stable_sort(items_.begin(), items_.end(), by_key);
  }
  // Of equal keys (stable: in their given order), the last one stays.
  size_t kept = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (kept > 0 && items_[kept - 1].first == items_[i].first) {
      items_[kept - 1] = std::move(items_[i]);
    } else {
      if (kept != i) items_[kept] = std::move(items_[i]);
      ++kept;
    }
  }
  items_.resize(kept);
  build_index();
}

void StoredPayloads::build_index() {
  index_.clear();
  if (items_.empty() || items_.size() >= UINT32_MAX / 4) return;
  size_t slots = 16;
  while (slots < items_.size() * 2) slots *= 2;
  index_.assign(slots, 0);
  const size_t mask = slots - 1;
  // Keys of a sound file are hashes, so runs of taken slots stay short; a file made to cluster
  // them would make every lookup walk the cluster, and is searched by bisection instead.
  constexpr size_t kMaxProbes = 128;
  for (size_t i = 0; i < items_.size(); ++i) {
    size_t slot = index_slot(items_[i].first, mask);
    for (size_t probes = 0; index_[slot] != 0; ++probes, slot = (slot + 1) & mask) {
      if (probes == kMaxProbes) {
        index_.clear();
        return;
      }
    }
    index_[slot] = static_cast<uint32_t>(i + 1);
  }
}

StoredPayloads::const_iterator StoredPayloads::find(const CacheKey& key) const {
  if (!index_.empty()) {
    const size_t mask = index_.size() - 1;
    for (size_t slot = index_slot(key, mask); index_[slot] != 0; slot = (slot + 1) & mask) {
      const value_type& item = items_[index_[slot] - 1];
      if (item.first == key) return items_.begin() + (index_[slot] - 1);
    }
    return items_.end();
  }
  const auto found = std::lower_bound(
      items_.begin(), items_.end(), key,
      [](const value_type& a, const CacheKey& k) { return CacheKeyLess()(a.first, k); });
  return found != items_.end() && found->first == key ? found : items_.end();
}

const StoredPayload& StoredPayloads::at(const CacheKey& key) const {
  const const_iterator found = find(key);
  if (found == end()) throw std::out_of_range("StoredPayloads::at");
  return found->second;
}

std::vector<StoredPayloads::value_type>::iterator StoredPayloads::lower_bound(const CacheKey& key) {
  // Entries mostly come in key order: the end is tried first.
  if (items_.empty() || CacheKeyLess()(items_.back().first, key)) return items_.end();
  return std::lower_bound(
      items_.begin(), items_.end(), key,
      [](const value_type& a, const CacheKey& k) { return CacheKeyLess()(a.first, k); });
}

bool StoredPayloads::emplace(const CacheKey& key, const StoredPayload& payload) {
  const auto at = lower_bound(key);
  if (at != items_.end() && at->first == key) return false;
  index_.clear();
  items_.insert(at, {key, payload});
  return true;
}

void StoredPayloads::insert_or_assign(const CacheKey& key, const StoredPayload& payload) {
  const auto at = lower_bound(key);
  if (at != items_.end() && at->first == key) {
    at->second = payload;
    return;
  }
  index_.clear();
  items_.insert(at, {key, payload});
}

StoredPayloads check_cache_image(std::span<const uint8_t> image, const ForEachIndex& for_each,
                                 const StoredPayloads* checked, bool digest_facts) {
  const std::optional<std::vector<StoredEntry>> stored = index_cache(image);
  if (!stored) return {};
  // Bytes, not bools: each job writes its own element.
  std::vector<uint8_t> sound(stored->size(), 0);
  std::vector<uint8_t> canonical(stored->size(), 0);
  std::vector<std::optional<core::Digest>> digests(digest_facts ? stored->size() : 0);
  std::vector<std::span<const uint8_t>> sections(digest_facts ? stored->size() : 0);
  for_each(stored->size(), [&](size_t i) {
    const StoredEntry& entry = (*stored)[i];
    if (checked != nullptr) {
      const auto known = checked->find(entry.key);
      if (known != checked->end() && std::ranges::equal(known->second.bytes, entry.payload)) {
        sound[i] = 1;
        canonical[i] = known->second.canonical;
        if (digest_facts) {
          // The same bytes: the section lies where it lay in them.
          const StoredPayload& before = known->second;
          sections[i] = before.facts.empty()
                            ? facts_section(entry.payload)
                            : entry.payload.subspan(
                                  static_cast<size_t>(before.facts.data() - before.bytes.data()),
                                  before.facts.size());
          digests[i] =
              before.facts_digest ? before.facts_digest : facts_section_digest(sections[i]);
        }
        return;
      }
    }
    bool is_canonical = false;
    sound[i] = check_entry(entry.payload, is_canonical);
    canonical[i] = is_canonical;
    if (digest_facts && sound[i] != 0) {
      sections[i] = facts_section(entry.payload);
      digests[i] = facts_section_digest(sections[i]);
    }
  });
  if (std::find(sound.begin(), sound.end(), 0) != sound.end()) return {};
  std::vector<StoredPayloads::value_type> entries;
  entries.reserve(stored->size());
  // In file order, so that a repeated key keeps its later entry.
  for (size_t i = 0; i < stored->size(); ++i) {
    entries.push_back(
        {(*stored)[i].key, StoredPayload{(*stored)[i].payload, canonical[i] != 0,
                                         digest_facts ? digests[i] : std::optional<core::Digest>(),
                                         digest_facts ? sections[i] : std::span<const uint8_t>()}});
  }
  return StoredPayloads(std::move(entries));
}

bool decode_entry(std::span<const uint8_t> payload, CacheEntry& entry, bool& canonical) {
  return decode_payload(payload, entry, canonical, /*keep=*/true);
}

bool check_entry(std::span<const uint8_t> payload, bool& canonical) {
  CacheEntry scratch;
  return decode_payload(payload, scratch, canonical, /*keep=*/false);
}

std::optional<std::vector<uint8_t>> encode_entry(const CacheEntry& entry) {
  std::vector<uint8_t> payload;
  Writer w(payload);
  encode_payload(w, entry);
  if (!w.ok()) return std::nullopt;
  // A run holds every new entry until the cache file is written: none keeps its growth slack.
  payload.shrink_to_fit();
  return payload;
}

bool decode_entry_but_facts(std::span<const uint8_t> payload, CacheEntry& entry,
                            std::span<const uint8_t>& facts) {
  return decode_entry_but_facts(payload, entry, facts, {});
}

bool decode_entry_but_facts(std::span<const uint8_t> payload, CacheEntry& entry,
                            std::span<const uint8_t>& facts, std::span<const uint8_t> known) {
  bool canonical = false;
  return decode_payload(payload, entry, canonical, /*keep=*/true, &facts, known);
}

bool decode_facts(std::span<const uint8_t> section, std::vector<core::StoredFact>& facts) {
  Cursor cursor{section, 0};
  Reader r(cursor, /*keep=*/true);
  return r.list(facts, [&](core::StoredFact& f) { return read_fact(r, f); }) && r.at_end();
}

namespace {

// The text of a length-prefixed field, its bytes taken as they are: for a checked section.
std::optional<std::string_view> read_checked_str(Cursor& cursor) {
  if (cursor.position > cursor.bytes.size() || cursor.bytes.size() - cursor.position < 4) {
    return std::nullopt;
  }
  const uint64_t length = load_le(cursor.bytes.data() + cursor.position, 4);
  if (length > cursor.bytes.size() - cursor.position - 4) return std::nullopt;
  const std::string_view text(
      reinterpret_cast<const char*>(cursor.bytes.data()) + cursor.position + 4, length);
  cursor.position += 4 + length;
  return text;
}

bool read_fact_view(Cursor& cursor, FactView& fact) {
  const std::optional<std::string_view> rule_id = read_checked_str(cursor);
  const std::optional<std::string_view> file = rule_id ? read_checked_str(cursor) : std::nullopt;
  const std::optional<std::string_view> kind = file ? read_checked_str(cursor) : std::nullopt;
  const std::optional<std::string_view> json = kind ? read_checked_str(cursor) : std::nullopt;
  const std::optional<uint32_t> sequence = json ? read_u32(cursor) : std::nullopt;
  // A path is put in normal form only by decoding.
  if (!sequence || !core::is_project_path(*file)) {
    return false;
  }
  fact = FactView{*rule_id, *file, *kind, *json, *sequence};
  return true;
}

}  // namespace

bool for_each_fact_view(std::span<const uint8_t> section,
                        const std::function<void(const FactView&, size_t)>& each) {
  Cursor cursor{section, 0};
  const std::optional<uint32_t> count = read_u32(cursor);
  if (!count) return false;
  FactView fact;
  for (uint32_t i = 0; i < *count; ++i) {
    const size_t offset = cursor.position;
    if (!read_fact_view(cursor, fact)) return false;
    each(fact, offset);
  }
  return cursor.position == section.size();
}

bool read_fact_view_at(std::span<const uint8_t> section, size_t offset, FactView& fact) {
  if (offset > section.size()) return false;
  Cursor cursor{section, offset};
  return read_fact_view(cursor, fact);
}

std::span<const uint8_t> facts_section(std::span<const uint8_t> payload) {
  CacheEntry scratch;
  bool canonical = false;
  std::span<const uint8_t> facts;
  if (!decode_payload(payload, scratch, canonical, /*keep=*/false, &facts)) return {};
  return facts;
}

core::Digest facts_section_digest(std::span<const uint8_t> section) {
  return core::blake3_digest({reinterpret_cast<const char*>(section.data()), section.size()});
}

const core::Digest& no_facts_digest() {
  static const core::Digest digest = [] {
    std::vector<uint8_t> section;
    Writer(section).count(0);
    return facts_section_digest(section);
  }();
  return digest;
}

}  // namespace ostrivel::cache

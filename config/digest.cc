/*
 * Streams labelled fields into one BLAKE3 state to fingerprint the loaded modules and the resolved
 * settings. Texts of varying length are closed by a zero byte, so "ab", "c" and "a", "bc" give
 * different streams; the limits need none because their width is fixed. The order of the calls is
 * the format: moving, adding or renaming a field changes the resulting digests.
 */
#include "config/digest.h"

#include <blake3.h>

#include <algorithm>
#include <vector>

#include "core/text.h"

namespace ostrivel::config {

namespace {

class Hasher {
 public:
  Hasher() { blake3_hasher_init(&state_); }
  void text(std::string_view t) { blake3_hasher_update(&state_, t.data(), t.size()); }
  // The length is given because a view built from the bare literal would stop at the zero and be
  // empty.
  void zero() { text(std::string_view("\0", 1)); }
  // An unsigned 128-bit number, little-endian: the low 8 bytes, then eight zero bytes.
  void u128(uint64_t value) {
    uint8_t bytes[16] = {};
    // 15000 is 0x3A98, so it gives 98 3A followed by fourteen zero bytes.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    blake3_hasher_update(&state_, bytes, sizeof bytes);
  }
  Digest finish() const {
    Digest out;
    blake3_hasher_finalize(&state_, out.data(), out.size());
    return out;
  }

 private:
  blake3_hasher state_;
};

// Sorts views, leaving the caller's list as it was. Duplicates stay, so a pattern listed twice
// hashes differently from one listed once.
void sorted_patterns(Hasher& h, std::span<const std::string> patterns) {
  std::vector<std::string_view> sorted(patterns.begin(), patterns.end());
  std::sort(sorted.begin(), sorted.end());
  for (std::string_view p : sorted) {
    h.text(p);
    h.zero();
  }
}

}  // namespace

Digest ruleset_digest(const ModuleSources& module_sources) {
  Hasher h;
  h.text("ostrivel-ruleset-v1");
  for (const auto& [name, source] : module_sources) {
    h.text(core::decode_utf8_lossy(name));
    h.zero();
    h.text(source);
    h.zero();
  }
  return h.finish();
}

Digest config_digest(std::span<const std::string> include, std::span<const std::string> exclude,
                     const std::map<core::RuleId, core::Severity>& severity, Millis rule_timeout,
                     Millis global_timeout, uint64_t memory_limit) {
  Hasher h;
  h.text("ostrivel-config-v1");
  h.text("include");
  sorted_patterns(h, include);
  h.text("exclude");
  sorted_patterns(h, exclude);
  h.text("severity");
  // The map iterates in key order, so the order in which the entries were inserted has no effect.
  for (const auto& [id, level] : severity) {
    h.text(id.str());
    h.zero();
    h.text(core::severity_name(level));
    h.zero();
  }
  h.text("limits");
  h.u128(rule_timeout.count());
  h.u128(global_timeout.count());
  h.u128(memory_limit);
  return h.finish();
}

}  // namespace ostrivel::config

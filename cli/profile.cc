/*
 * Turns the measured times of each rule into an aligned text table and sends it to standard error.
 * The table builder adds up each rule's two times, sorts by that sum and formats each line through
 * one row helper, so titles and values share the same column widths. Durations are formatted from
 * a single count of nanoseconds in integer arithmetic, without floating point.
 */
#include "cli/profile.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "cli/output.h"

namespace ostrivel::cli {
namespace {

// 64 bits cannot hold the largest seconds count times a billion.
__extension__ typedef unsigned __int128 Nanos;

// The number of characters of a UTF-8 text: every byte that does not continue a sequence.
size_t characters(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

void pad_left(std::string& out, std::string_view text, size_t width) {
  const size_t length = characters(text);
  if (length < width) out.append(width - length, ' ');
  out += text;
}

void pad_right(std::string& out, std::string_view text, size_t width) {
  out += text;
  const size_t length = characters(text);
  if (length < width) out.append(width - length, ' ');
}

void row(std::string& out, std::string_view first, std::string_view query, std::string_view handler,
         std::string_view total, std::string_view matches) {
  out += "  ";
  // A first cell over 40 characters is not cut; it pushes the rest of its row to the right.
  pad_right(out, first, 40);
  for (std::string_view cell : {query, handler, total, matches}) {
    out += ' ';
    pad_left(out, cell, 9);
  }
  out += '\n';
}

}  // namespace

std::string format_duration(engine::ProfileDuration duration) {
  const Nanos nanos = Nanos{duration.seconds} * 1'000'000'000u + duration.nanos;
  Nanos unit = 1;
  std::string_view name = "ns";
  // The unit is chosen before rounding, so 999,999 ns stays in microseconds.
  if (nanos >= 1'000'000'000u) {
    unit = 1'000'000'000u;
    name = "s";
  } else if (nanos >= 1'000'000u) {
    unit = 1'000'000u;
    name = "ms";
  } else if (nanos >= 1'000u) {
    unit = 1'000u;
    name = "\u00b5s";
  }
  Nanos whole = nanos / unit;
  // Adding half a unit rounds half up: 12,250,000 ns leaves 250,000, and (2,500,000 + 500,000) /
  // 1,000,000 gives 3, so "12.3ms".
  Nanos tenths = (nanos % unit * 10 + unit / 2) / unit;
  if (unit == 1) tenths = 0;
  // 999,960,000 ns gives 999 whole and 10 tenths, which carries to "1000.0ms".
  if (tenths == 10) {
    ++whole;
    tenths = 0;
  }
  return fmt::format("{}.{}{}", whole, static_cast<int>(tenths), name);
}

std::string profile_table(const Profile& profile) {
  struct Entry {
    // Both pointers refer into the caller's map, which stays unchanged while the entries are
    // sorted and printed.
    const core::RuleId* id;
    const engine::RuleProfile* row;
    engine::ProfileDuration total;
  };
  std::vector<Entry> entries;
  for (const auto& [id, measured] : profile) {
    entries.push_back({&id, &measured, engine::saturating_add(measured.query, measured.handler)});
  }
  // The map is in id order already, so a stable sort by total keeps equal totals in id order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.total > b.total; });

  std::string out = "\nprofile \u2014 where the run spent its time\n\n";
  row(out, "rule", "query", "handler", "total", "matches");
  for (const Entry& entry : entries) {
    // The temporary strings live until this call returns, so the views that row takes stay valid.
    row(out, entry.id->str(), format_duration(entry.row->query),
        format_duration(entry.row->handler), format_duration(entry.total),
        std::to_string(entry.row->matches));
  }
  out +=
      "\n  query time is a rule matching more than it needs \u2014 narrow the query\n"
      "  handler time is the rule's own code\n\n";
  return out;
}

Result<void, CliError> print_profile(const Profile& profile) {
  return write_stderr(profile_table(profile));
}

}  // namespace ostrivel::cli

/*
 * Appends JSON to the caller's string, with a stack holding one flag per open container. Keys and
 * values first pass through separate(), which uses the top flag to place commas and the stack's
 * depth to indent.
 */
#include "report/pretty_json.h"

#include "core/text.h"

namespace ostrivel::report {

void PrettyJsonWriter::separate() {
  // A value after its key stays on the key's line; the key has already placed the comma.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  out_ += '\n';
  out_.append(2 * has_items_.size(), ' ');
}

void PrettyJsonWriter::open(char bracket) {
  separate();
  out_ += bracket;
  has_items_.push_back(false);
}

// Needs an open container. Popping first aligns the bracket with the line that opened it.
void PrettyJsonWriter::close(char bracket) {
  const bool had_items = has_items_.back();
  has_items_.pop_back();
  if (had_items) {
    out_ += '\n';
    out_.append(2 * has_items_.size(), ' ');
  }
  out_ += bracket;
}

void PrettyJsonWriter::begin_object() { open('{'); }
void PrettyJsonWriter::end_object() { close('}'); }
void PrettyJsonWriter::begin_array() { open('['); }
void PrettyJsonWriter::end_array() { close(']'); }

void PrettyJsonWriter::key(std::string_view name) {
  separate();
  out_ += '"';
  core::append_json_escaped(out_, name);
  out_ += "\": ";
  after_key_ = true;
}

void PrettyJsonWriter::string(std::string_view text) {
  separate();
  out_ += '"';
  core::append_json_escaped(out_, text);
  out_ += '"';
}

void PrettyJsonWriter::number(uint64_t value) {
  separate();
  out_ += std::to_string(value);
}

void PrettyJsonWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
}

}  // namespace ostrivel::report

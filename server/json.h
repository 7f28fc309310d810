#pragma once
/// The servers' one JSON layer: the value type every message field holds, and its compact text.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace ostrivel::server {

/// A JSON value. Objects are ordered maps: members come out in bytewise order of their names.
/// Integers that fit 64 bits, signed or unsigned, keep their exact value.
using Json = nlohmann::json;

/// `value` as compact JSON: no white space between tokens; in strings only `"`, `\` and the
/// control characters below U+0020 are escaped (\b \t \n \f \r where they exist, else \u00XX in
/// lower-case hex), everything else is written as its UTF-8 bytes. Nothing when the value
/// cannot be written (a string that is not UTF-8).
std::optional<std::string> to_compact_json(const Json& value);

}  // namespace ostrivel::server

/*
 * Serialises a JSON value onto one line, giving nothing when a string holds invalid UTF-8.
 */
#include "server/json.h"

namespace ostrivel::server {

std::optional<std::string> to_compact_json(const Json& value) {
  try {
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace ostrivel::server

#include "server/server_error.h"

#include <fmt/format.h>

#include <system_error>

namespace ostrivel::server {

ServerError ServerError::from_errno(int errnum) {
  const std::error_code code(errnum, std::system_category());
  return ServerError(fmt::format("{} (os error {})", code.message(), code.value()));
}

}  // namespace ostrivel::server

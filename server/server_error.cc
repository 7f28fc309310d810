/*
 * Builds the connection's error from the text for a system error number.
 */
#include "server/server_error.h"

#include "core/file_io.h"

namespace ostrivel::server {

ServerError ServerError::from_errno(int errnum) { return ServerError(core::os_error_text(errnum)); }

}  // namespace ostrivel::server

#pragma once
/// The per-host cache of queries that `ctx.querySubtree` and `ctx.closestAncestor` compile.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"
#include "languages/compiled_query.h"

namespace ostrivel::js {

/// Query text (bytewise) to the compiled query or the rendered compilation error. Failures are
/// kept as well as successes, so a text is compiled at most once per host.
using QueryCache =
    std::map<std::string,
             std::variant<std::shared_ptr<const languages::CompiledQuery>, std::string>,
             std::less<>>;

/// The cached outcome for `text`, compiling it against `language` on first use. The error is
/// the full `fmt_query_error` text (the thrown message is cut later).
Result<std::shared_ptr<const languages::CompiledQuery>, std::string> compile_cached(
    QueryCache& cache, const languages::Language& language, std::string_view text);

}  // namespace ostrivel::js

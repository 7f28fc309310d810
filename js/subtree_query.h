#pragma once
/// The per-host cache of queries that `ctx.querySubtree` and `ctx.closestAncestor` compile.

#include <cstdint>
#include <functional>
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
/// the full `fmt_query_error` text (the thrown message is cut later). A new outcome, success or
/// failure, is stored only when `admit`, asked with the bytes its entry keeps (the text, the
/// compiled query or the error text), accepts them; when it refuses, nothing is stored and the
/// result is a null query.
Result<std::shared_ptr<const languages::CompiledQuery>, std::string> compile_cached(
    QueryCache& cache, const languages::Language& language, std::string_view text,
    const std::function<bool(uint64_t bytes)>& admit);

}  // namespace ostrivel::js

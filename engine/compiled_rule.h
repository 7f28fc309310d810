#pragma once
/// A compiled rule's fields that come straight from the resolved config.

#include "config/resolve.h"
#include "engine/project.h"

namespace ostrivel::engine {

/// Everything of a compiled rule but its queries and compiled gates.
CompiledRule rule_fields(const config::ResolvedRule& rule);

}  // namespace ostrivel::engine

/*
 * Copies a resolved rule's settings into a fresh compiled rule, converting the timeout and index
 * types.
 */
#include "engine/compiled_rule.h"

namespace ostrivel::engine {

CompiledRule rule_fields(const config::ResolvedRule& rule) {
  CompiledRule compiled;
  compiled.id = rule.id;
  compiled.languages = rule.languages;
  compiled.card = rule.card;
  compiled.query = rule.query;
  compiled.gates = rule.gates;
  // A rule without its own timeout leaves the field at its default.
  if (rule.timeout) compiled.timeout = js::Duration::from_millis(rule.timeout->count());
  compiled.index = static_cast<size_t>(rule.index);
  compiled.has_reduce = rule.has_reduce;
  compiled.severity = rule.severity;
  return compiled;
}

}  // namespace ostrivel::engine

/**
 * ostrivel/no-mutable-default-argument: parameter defaults built once and shared by every call.
 *
 * A default is evaluated once, when the function is defined, and every call that does not pass
 * the argument shares that one value; the code reads as a per-call default and is not one.
 * The query matches every plain default and the handler picks the mutable kinds: they are few,
 * and the query language cannot say "one of these kinds" without repeating the pattern per kind.
 */
import { defineRule } from 'ostrivel'

export default defineRule({
  id: 'ostrivel/no-mutable-default-argument',
  language: 'python',
  severity: 'error',
  card: {
    message: 'mutable default argument',
    remediation: 'default to None and build the value inside the function, so each call gets its own',
    examples: {
      bad: 'def add(item, items=[]):',
      good: 'def add(item, items=None):\n    items = [] if items is None else items',
    },
  },
  query: '(default_parameter value: (_) @value) @param',
  check(ctx, m) {
    const kind = ctx.kind(m.value)
    if (kind === 'list' || kind === 'dictionary' || kind === 'set') {
      ctx.report(m.param, 'default `' + ctx.text(m.value) + '` is created once and shared by every call')
      return
    }
    if (kind !== 'call') return
    const callee = ctx.namedChildren(m.value)[0]
    if (callee === undefined || ctx.kind(callee) !== 'identifier') return
    const name = ctx.text(callee)
    if (name !== 'list' && name !== 'dict' && name !== 'set') return
    // A project that defines or imports its own `list` is not doing this.
    if (ctx.bindingKind(callee)) return
    ctx.report(m.param, 'default `' + name + '()` is created once and shared by every call')
  },
})

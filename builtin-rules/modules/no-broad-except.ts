/**
 * ostrivel/no-broad-except: exception handlers that catch too much.
 *
 * A bare `except:` also catches the interrupt and exit exceptions, so it swallows a user's
 * Ctrl-C; `except Exception:` is narrower but still catches every bug in the block. The caught
 * name is checked with the binding resolver rather than by text alone, so that a project's own
 * `Exception` class, or an imported one, is not mistaken for the built-in.
 */
import { defineRule } from 'ostrivel'

export default defineRule({
  id: 'ostrivel/no-broad-except',
  language: 'python',
  severity: 'error',
  card: {
    message: 'except catches too much',
    remediation: 'name the exceptions this block can actually raise, so an unexpected one still surfaces',
    examples: {
      bad: 'try:\n    parse(raw)\nexcept Exception:\n    return None',
      good: 'try:\n    parse(raw)\nexcept ValueError:\n    return None',
    },
  },
  gates: { fileContains: ['except'] },
  query: '(except_clause) @clause',
  check(ctx, m) {
    // The keyword is an anonymous token, so in a bare clause the first named child is the block.
    // A comment is a named child too (`except:  # why`) and never what the clause catches.
    const first = firstNonComment(ctx, m.clause)
    if (first === undefined || ctx.kind(first) === 'block') {
      ctx.report(m.clause, 'bare `except:` also catches KeyboardInterrupt and SystemExit')
      return
    }
    const caught = ctx.kind(first) === 'as_pattern' ? firstNonComment(ctx, first) : first
    // A tuple, an attribute such as builtins.Exception or a call is never reported.
    if (caught === undefined || ctx.kind(caught) !== 'identifier') return
    const name = ctx.text(caught)
    if (name !== 'Exception' && name !== 'BaseException') return
    if (ctx.bindingKind(caught)) return
    ctx.report(
      m.clause,
      '`except ' + name + '` catches every error the block can raise, including bugs',
    )
  },
})

function firstNonComment(ctx, node) {
  return ctx.namedChildren(node).find((child) => ctx.kind(child) !== 'comment')
}

import { defineRule, type Ctx } from 'ostrivel'
import type { Node } from './types'

interface Options { max?: number }
type Kind = 'a' | 'b'

export default defineRule({
  id: 'local/no-x',
  query: '(call_expression) @call',
  check(ctx: Ctx, m: { call: number }): void {
    const n = m.call as number
    const f = <T,>(v: T): T => v!
    class A<T extends object> extends Base<T> implements I {
      private x?: number
      declare y: string
      abstract z(): void
      constructor(readonly a: number) { super() }
    }
    ctx.report(f(n) satisfies number)
  },
})

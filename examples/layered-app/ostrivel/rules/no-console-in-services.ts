import { defineRule } from 'ostrivel'

// Services run on the server: they log through the structured logger, never the console.
export default defineRule({
  id: 'local/no-console-in-services',
  severity: 'warn',
  card: {
    message: 'console call in a service',
    remediation: 'log through `log` from src/services/log.ts so the entry is structured and routed',
    examples: {
      bad: "console.log('charged', id)",
      good: "log.info('charged', { id })",
    },
  },
  gates: {
    pathMatches: ['src/services/**'],
    fileContains: ['console'],
  },
  query: `(call_expression
     function: (member_expression object: (identifier) @object)
     (#eq? @object "console")) @call`,
  check(ctx, m) {
    // A local variable named `console` is the author's own object, not the global one.
    if (ctx.bindingKind(m.object) !== undefined) return
    ctx.report(m.call)
  },
})

// Type declarations of the modules a config and its rules import: `ostrivel` (defineConfig,
// defineRule) and the built-in `ostrivel/<name>` modules. They describe what the program accepts
// and hands to handlers; nothing here exists at run time.
//
// Make an editor find them with one line in tsconfig.json, pointing at the folder that holds this
// `ostrivel` folder:
//
//   { "compilerOptions": { "typeRoots": ["./node_modules/@types", "./types"] } }
//
// To type-check the config and the rules alone, give them a project file of their own whose
// `include` holds only them (docs/getting-started.md shows one) and run `tsc -p` on it.

declare module 'ostrivel' {
  /** A rule id: a namespace, "/" and a name, each lowercase letters and digits joined by single hyphens. */
  export type RuleId = `${string}/${string}`

  /** How much a violation of a rule weighs: `error` fails `check`, `warn` does not, `off` does not run the rule. */
  export type Severity = 'error' | 'warn' | 'off'

  /** The languages a rule can target. A rule that names none runs on `typescript` and `tsx` only. */
  export type Language = 'typescript' | 'tsx' | 'javascript' | 'python'

  /**
   * A syntax node as rule code sees it: a number that indexes the per-file node table. `ctx.root`
   * is 0. Handles are only meaningful for the file and rule they were handed out for.
   */
  export type NodeHandle = number

  /**
   * A query match: one member per capture name of the query (the text after "@"), holding the
   * captured node. A capture inside an optional or alternative part of the query is absent from
   * the matches in which it captured nothing: test it against `undefined` before use.
   */
  export interface Match {
    readonly [capture: string]: NodeHandle
  }

  /** The rule card: what the rule reports and what to do about it, with a bad and a good example. */
  export interface Card {
    /** The violation's message when the handler reports none of its own. Must not be blank. */
    message: string
    /** What to do about a violation; shown with every violation. Must not be blank. */
    remediation: string
    /** Two examples, both non-blank and different once trimmed. */
    examples: {
      bad: string
      good: string
    }
  }

  /**
   * Cheap tests that decide before parsing whether a rule looks at a file. Path patterns are
   * globs over project-relative paths ("*" also crosses "/"); texts are plain substrings.
   */
  export interface Gates {
    /** The file's path must match one of these globs. */
    pathMatches?: string[]
    /** The file's path must match none of these globs. */
    pathNotMatches?: string[]
    /** The file's text must contain every one of these texts. */
    fileContains?: string[]
    /** The file's text must contain none of these texts. */
    fileNotContains?: string[]
  }

  /** Where a reduce-phase violation is reported. */
  export interface ReportLocation {
    /** The project-relative path, as `ctx.filePath` or a fact's `file` gives it. */
    file: string
    /** 1-based line. */
    line: number
    /** 1-based column, counted in bytes. */
    column: number
  }

  /** A node's place, as `ctx.loc` returns it. */
  export interface Location {
    readonly file: string
    readonly line: number
    readonly column: number
  }

  /** An edit offered with a violation: the whole of `node` is replaced by `text`. */
  export interface Fix {
    node: NodeHandle
    text: string
    /** `true` marks the fix as preserving behaviour, so `check --fix` writes it; otherwise it is a suggestion. */
    safe?: boolean
  }

  export interface ReportOptions {
    /** The violation's message; without one the card's message is used. */
    message?: string
    fix?: Fix | null
  }

  /** A fact for the reduce phase: any JSON-serialisable object with a non-empty `kind`. */
  export interface Fact {
    kind: string
    [member: string]: unknown
  }

  /**
   * What `ctx.emitFact` holds a fact's type to, member by member: a `kind` that is not the empty
   * text, and no member that JSON cannot keep (a BigInt, which it refuses, or a function or
   * symbol, which it drops). An interface passes as well as a type alias: neither needs an
   * index signature.
   */
  export type FactMembers<F> = {
    readonly [K in keyof F]: F[K] extends bigint | symbol | ((...args: never[]) => unknown)
      ? never
      : K extends 'kind'
        ? F[K] extends '' ? never : F[K]
        : F[K]
  }

  /** What every fact that `ctx.facts` returns carries besides its own members. */
  export interface StoredFact {
    readonly kind: string
    /** The project-relative path of the file whose `check` emitted the fact. */
    readonly file: string
  }

  /** The variable kinds `ctx.bindingKind` names. */
  export type BindingKind =
    | 'import'
    | 'const'
    | 'let'
    | 'var'
    | 'param'
    | 'function'
    | 'class'
    | 'catch-param'
    | 'assignment'
    | 'loop'
    | 'context-manager'
    | 'comprehension'

  /** The `ctx` of a `check` handler: the file under check and everything a rule may ask about it. */
  export interface CheckContext {
    /** The file's project-relative, "/"-separated path. */
    readonly filePath: string
    /** The root node of the file's syntax tree; always 0. */
    readonly root: NodeHandle
    /** The whole text of the file. */
    readonly fileText: string
    /** Today's date in UTC, "YYYY-MM-DD"; reading it makes the file's cached result valid for today only. */
    readonly today: string

    /** The node's kind as the grammar names it ("identifier"), or the token itself for an anonymous node ("("). */
    kind(node: NodeHandle): string | undefined
    /** The node's source text. */
    text(node: NodeHandle): string | undefined
    /** Whether the node is named (`false` for punctuation and keywords). */
    isNamed(node: NodeHandle): boolean | undefined
    /** 1-based line of the node's first byte. */
    line(node: NodeHandle): number | undefined
    /** 1-based column of the node's first byte, counted in bytes. */
    column(node: NodeHandle): number | undefined
    /** The parent node; `undefined` for the root. */
    parent(node: NodeHandle): NodeHandle | undefined
    /** All children, named and anonymous, in order. */
    children(node: NodeHandle): NodeHandle[]
    /** The named children, in order. */
    namedChildren(node: NodeHandle): NodeHandle[]
    /** The ancestors, parent first, root last. */
    ancestors(node: NodeHandle): NodeHandle[]
    /** The node's file, line and column. */
    loc(node: NodeHandle): Location | undefined

    /** Whether the name is imported from exactly `module`, and, given `name`, takes that export ("default", "*" or a name). */
    resolvesToImport(node: NodeHandle, module: string, name?: string): boolean
    /** Whether the name is imported from a module matching `pattern`, in which "*" stands for any run of characters. */
    isImportedFrom(node: NodeHandle, pattern: string): boolean
    /** What declares the name, or `undefined` when nothing in the file does. */
    bindingKind(node: NodeHandle): BindingKind | undefined
    /** Whether the name is declared in more than one enclosing scope. */
    isShadowed(node: NodeHandle): boolean

    /** Reports a violation at the node, with the card's message, a message of its own, or options. */
    report(node: NodeHandle, message?: string | ReportOptions): void
    /**
     * Records a fact for this rule's `reduce` handler: an object literal, or a value of a fact
     * type of the rule's own (`interface ImportFact { kind: 'import'; from: string }`), which
     * `ctx.facts<ImportFact>('import')` reads back.
     */
    emitFact<F extends { readonly kind: string }>(fact: F & FactMembers<F>): void

    /** Another project file's text, by project-relative path; `undefined` when there is no such file. */
    readFile(path: string): string | undefined
    /** Whether a project file exists, by project-relative path. */
    fileExists(path: string): boolean

    /** Every match of `query` within the node's subtree, the node itself included. */
    querySubtree(node: NodeHandle, query: string): Match[]
    /** The match of the nearest ancestor that `query` captures itself, or `undefined`. */
    closestAncestor(node: NodeHandle, query: string): Match | undefined
  }

  /** The `ctx` of a `reduce` handler: the run's files and this rule's facts. */
  export interface ReduceContext {
    /** Every file of the run, project-relative, sorted bytewise. */
    readonly files: string[]
    /**
     * This rule's facts, all of them or those of one `kind`, each with the emitting file's path in
     * `file`. Name the facts' shape as the type argument, or leave it out to read them untyped.
     */
    facts<F = any>(kind?: string): Array<F & StoredFact>
    /** Reports a violation at a place that a fact recorded. */
    report(location: ReportLocation, message?: string | { message: string } | null): void
  }

  /** A rule, as `defineRule` takes it. */
  export interface Rule {
    /** Namespaced id: `local/<name>`, or a namespace the config declares. */
    id: RuleId
    /** The languages it runs on; `typescript` and `tsx` when absent. */
    language?: Language | Language[]
    /** `error` when absent; the config's `severity` map overrides it. */
    severity?: Severity
    card: Card
    gates?: Gates
    /** A tree-sitter query in s-expression form; `check` is called once per match. */
    query: string
    /** This rule's per-call budget in milliseconds; the config's `timeouts.rule` when absent. */
    timeout?: number
    /** Called once for every match of the query in every file the rule applies to. */
    check(ctx: CheckContext, m: Match): void
    /** Called once per run, after every file was checked, over the facts `check` emitted. */
    reduce?(ctx: ReduceContext): void
  }

  /** The config module's default export, as `defineConfig` takes it. */
  export interface Config {
    /** Globs of the files to check; every file the walk finds when empty or absent. */
    include?: string[]
    /** Globs of files never to check. */
    exclude?: string[]
    /** Rule namespaces besides `local` that the project's rules may use. */
    namespaces?: string[]
    /** Severity by rule id, overriding what each rule says. */
    severity?: { [rule: RuleId]: Severity }
    /** Time budgets in milliseconds. */
    timeouts?: {
      /** Per handler call, for rules without their own `timeout`; 1000 when absent. */
      rule?: number
      /** For the whole run; 15000 when absent. `check --timeout` replaces it. */
      global?: number
    }
    rules?: Rule[]
  }

  /** Marks a rule object for editors and type checkers; returns it unchanged. */
  export function defineRule(rule: Rule): Rule
  /** Marks the config object for editors and type checkers; returns it unchanged. */
  export function defineConfig(config: Config): Config
}

declare module 'ostrivel/no-default-export' {
  import type { Rule } from 'ostrivel'
  /** `ostrivel/no-default-export`: named exports only. */
  const rule: Rule
  export default rule
}

declare module 'ostrivel/no-restricted-imports' {
  import type { Rule } from 'ostrivel'
  export interface Restriction {
    /** The import specifier, as written; "*" stands for any run of characters. */
    module: string
    /** Paths of the importing files this holds for; entries starting with "!" carve files out. Everywhere when absent. */
    from?: string[]
    /** Shown in the violation's message. */
    reason?: string
  }
  export interface Options {
    restrictions?: Restriction[]
  }
  /** `ostrivel/no-restricted-imports`: forbid importing given modules, optionally only from given paths. */
  export default function noRestrictedImports(options?: Options): Rule
}

declare module 'ostrivel/no-circular-imports' {
  import type { Rule } from 'ostrivel'
  export interface Options {
    /** The longest cycle reported, in files; 24 when absent. */
    maxDepth?: number
  }
  /** `ostrivel/no-circular-imports`: import cycles between the project's modules (cross-file). */
  export default function noCircularImports(options?: Options): Rule
}

declare module 'ostrivel/no-unused-exports' {
  import type { Rule } from 'ostrivel'
  export interface Options {
    /** Project-relative paths of files whose exports are used from outside the project. */
    entryPoints?: string[]
  }
  /** `ostrivel/no-unused-exports`: exported names that no module of the project imports (cross-file). */
  export default function noUnusedExports(options?: Options): Rule
}

declare module 'ostrivel/no-broad-except' {
  import type { Rule } from 'ostrivel'
  /** `ostrivel/no-broad-except`: Python exception handlers that catch too much. */
  const rule: Rule
  export default rule
}

declare module 'ostrivel/no-mutable-default-argument' {
  import type { Rule } from 'ostrivel'
  /** `ostrivel/no-mutable-default-argument`: Python parameter defaults built once and shared by every call. */
  const rule: Rule
  export default rule
}

declare module 'ostrivel/paths' {
  /**
   * The corpus path that a relative specifier written in `fromFile` names, or `undefined`.
   * `files` is a `Set` (preferred for anything corpus-sized) or a list of project paths.
   */
  export function resolveImport(
    fromFile: string,
    specifier: string,
    files: { has(path: string): boolean } | readonly string[],
  ): string | undefined
  /** Everything before the last "/", or "" when there is none. */
  export function dirname(path: string): string
  /** A directory and a relative specifier joined, with "." and ".." resolved lexically. */
  export function join(directory: string, specifier: string): string
}

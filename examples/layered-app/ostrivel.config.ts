import { defineConfig } from 'ostrivel'
import noDefaultExport from 'ostrivel/no-default-export'
import noRestrictedImports from 'ostrivel/no-restricted-imports'
import noCircularImports from 'ostrivel/no-circular-imports'
import noBroadExcept from 'ostrivel/no-broad-except'
import noMutableDefaultArgument from 'ostrivel/no-mutable-default-argument'

import noConsoleInServices from './ostrivel/rules/no-console-in-services'

// A small layered app: src/ui may use src/services, src/services may use src/db,
// and nothing in src/ui may reach into src/db directly.
export default defineConfig({
  include: ['src/**/*.{ts,tsx}', 'scripts/**/*.py'],

  rules: [
    noDefaultExport,
    noRestrictedImports({
      restrictions: [
        {
          module: '*/db/*',
          from: ['src/ui/**'],
          reason: 'the UI reaches the database only through src/services',
        },
      ],
    }),
    noCircularImports({ maxDepth: 8 }),
    noBroadExcept,
    noMutableDefaultArgument,
    noConsoleInServices,
  ],
})

#pragma once
/// languages: the four languages (typescript, tsx, javascript, python) with their extensions,
/// grammars and ABI versions, the language registry, owning handles over tree-sitter trees and
/// parsers, query compilation with readable errors and text predicates, what a compiled query
/// keeps in memory, running a compiled query over a subtree, and the two binding resolvers
/// behind the `ctx` binding questions.
/// Uses core, tree-sitter and the grammars.

#include "languages/binding.h"
#include "languages/compiled_query.h"
#include "languages/language.h"
#include "languages/query_footprint.h"
#include "languages/query_run.h"
#include "languages/registry.h"
#include "languages/syntax.h"
#include "languages/text_predicate.h"

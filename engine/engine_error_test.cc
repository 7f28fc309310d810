/*
 * Pins the wording of engine errors as users read it, newlines and indentation included. The first
 * test renders hand-built values through both `fmt_engine_error` and `message()`. The second
 * passes errors of the lower layers through the builder functions and checks that their text
 * arrives whole behind the engine's own prefix.
 */
#include "engine/engine_error.h"

#include <gtest/gtest.h>

#include "languages/compiled_query.h"

namespace ostrivel::engine {
namespace {

// Its two parts are rendered joined by a slash, as `local/no-debugger`.
const core::RuleId kRule{"local", "no-debugger"};

TEST(EngineError, EveryVariantRendersItsText) {
  struct Case {
    EngineError error;
    std::string_view text;
  };
  // Details that end in a newline or span lines are expected back unchanged: the renderer neither
  // trims nor indents them.
  const Case cases[] = {
      {{EngineError::RootUnreadable{"proj", "No such file or directory"}},
       "cannot read project root `proj`: No such file or directory"},
      {{EngineError::Discover{"exclude", "a[", "error parsing glob 'a[': unclosed"}},
       "invalid exclude pattern `a[`: error parsing glob 'a[': unclosed"},
      {{EngineError::InvalidQuery{"local/q", "query error: x\n  (foo\n"}},
       "rule `local/q` has an invalid query\nquery error: x\n  (foo\n"},
      {{EngineError::UnknownLanguage{"local/q", "rust", "typescript, tsx, javascript, python"}},
       "rule `local/q` targets unknown language `rust`\n  known languages: typescript, tsx, "
       "javascript, python"},
      {{EngineError::InvalidGates{"local/q", "bad"}}, "rule `local/q` has invalid gates: bad"},
      {{EngineError::RuleFailed{"local/q", std::string(kReduceFile), "rule threw: x"}},
       "rule `local/q` failed on `<reduce>`\nrule threw: x"},
      {{EngineError::WorkerStart{"config `c` failed to evaluate\nboom"}},
       "could not start a worker: config `c` failed to evaluate\nboom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fmt_engine_error(c.error), c.text);
    // The copy owns its strings, so it must render the same text as the error it was made from.
    const EngineError copy = c.error;
    EXPECT_EQ(copy.message(), c.text);
  }
}

TEST(EngineError, BuildersTakeTheLowerErrorsText) {
  const js::JsError thrown{js::JsError::Thrown{"boom", std::nullopt}};
  EXPECT_EQ(rule_failed_error(kRule, "src/a.ts", thrown).message(),
            "rule `local/no-debugger` failed on `src/a.ts`\n" + thrown.message());

  const core::GateError gate{"pathNotMatches", "src/[", "error parsing glob 'src/[': unclosed"};
  EXPECT_EQ(gate_pattern_error(kRule, gate).message(),
            "rule `local/no-debugger` has invalid gates: invalid `pathNotMatches` gate pattern "
            "`src/[`: error parsing glob 'src/[': unclosed");

  const core::DiscoverError bad{core::DiscoverError::BadPattern{"include", "**[", "detail"}};
  EXPECT_EQ(discover_error(bad).message(), "invalid include pattern `**[`: detail");
  // The engine words a bad pattern exactly as the core error does, so the text is the same
  // whichever of the two is printed.
  EXPECT_EQ(discover_error(bad).message(), bad.message());

  // With just the language set, the expected text is taken from `fmt_query_error` itself, so this
  // test does not pin how a query error is worded.
  languages::QueryError query;
  query.language = "typescript";
  EXPECT_EQ(invalid_query_error(kRule, query).message(),
            "rule `local/no-debugger` has an invalid query\n" + languages::fmt_query_error(query));
}

}  // namespace
}  // namespace ostrivel::engine

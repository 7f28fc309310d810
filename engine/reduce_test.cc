/*
 * Checks that sorting facts gives one fixed order, and that the per-rule sources built from the
 * files' facts deliver what sorting all facts together would. The second test sorts a flat list of
 * each shape's facts as the reference, then feeds the same facts per file, stored, decoded or
 * mixed, through `facts_of_rules`. Both sides are read through `visited`, so what is compared is
 * the sequence a handler would see, whichever path built the source.
 */
#include "engine/reduce.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cache/format.h"

namespace ostrivel::engine {
namespace {

TEST(SortFacts, RuleThenFileThenSequenceStably) {
  // `A` and `A2` tie on rule, file and sequence, so only a stable sort is bound to keep them as
  // listed. `Q` comes first although its file is `z.ts`, since the rule outranks the file.
  std::vector<core::StoredFact> facts = {
      {{"local", "r"}, "b.ts", "k", "F1", 0}, {{"local", "r"}, "b.ts", "k", "F2", 1},
      {{"local", "q"}, "z.ts", "k", "Q", 0},  {{"local", "r"}, "a.ts", "k", "A", 0},
      {{"local", "r"}, "a.ts", "k", "A2", 0},
  };
  sort_facts(facts);
  std::string order;
  for (const auto& fact : facts) order += fact.json + " ";
  EXPECT_EQ(order, "Q A A2 F1 F2 ");

  // The order a run hands them over in: file by file, rules in config order.
  std::vector<core::StoredFact> run_order = {
      {{"local", "r"}, "a.ts", "k", "Ra0", 0},  {{"local", "q"}, "a.ts", "k", "Qa0", 0},
      {{"local", "r"}, "a.ts", "k", "Ra1", 1},  {{"local", "q"}, "b.ts", "k", "Qb0", 0},
      {{"local", "q"}, "b.ts", "k", "Qb0'", 0}, {{"local", "r"}, "c.ts", "k", "Rc0", 0},
  };
  sort_facts(run_order);
  order.clear();
  for (const auto& fact : run_order) order += fact.json + " ";
  EXPECT_EQ(order, "Qa0 Qb0 Qb0' Ra0 Ra1 Rc0 ");
}

// What a source hands `ctx.facts` for a selection: each fact's file and text, in order.
std::string visited(const js::ReduceFactSource& facts, const std::optional<std::string>& kind) {
  std::string out;
  facts.for_each(kind, [&](std::string_view file, std::string_view json) {
    out += fmt::format("{} {}\n", file, json);
  });
  return out;
}

// Each rule's facts come straight from the files' facts where those are in sorted order already,
// and from sorting them all where they are not: either way as sorting them all gives them.
TEST(FactsOfRules, AsSortingAllFactsGivesThemWhateverTheirOrder) {
  using Files = std::vector<std::vector<core::StoredFact>>;
  const core::RuleId r{"local", "r"};
  const core::RuleId q{"local", "q"};
  // Within a shape each fact has its own `n`, so a dropped, doubled or swapped fact changes the
  // visited text.
  auto fact = [](const core::RuleId& rule, const char* file, const char* kind, int n,
                 uint32_t sequence) {
    return core::StoredFact{rule, file, kind, fmt::format(R"({{"kind":"{}","n":{}}})", kind, n),
                            sequence};
  };
  // The middle three shapes each break the order for `r` in a different place: between two files,
  // inside one file's index, and where a first file ending at `z.ts` is followed by `b.ts`. A list
  // holding only `q` still reads them in place.
  const std::pair<const char*, Files> shapes[] = {
      {"in order",
       {{fact(r, "a.ts", "x", 1, 0), fact(q, "a.ts", "y", 2, 0), fact(r, "a.ts", "y", 3, 1)},
        {},
        {fact(q, "b.ts", "y", 4, 0), fact(q, "b.ts", "y", 5, 0)},
        {fact(r, "c.ts", "x", 6, 0)}}},
      {"files out of order",
       {{fact(r, "b.ts", "x", 1, 0)}, {fact(r, "a.ts", "x", 2, 0), fact(q, "a.ts", "x", 3, 0)}}},
      {"sequences out of order",
       {{fact(r, "a.ts", "x", 1, 1), fact(r, "a.ts", "x", 2, 0)}, {fact(r, "b.ts", "x", 3, 0)}}},
      {"a fact naming a later file",
       {{fact(r, "a.ts", "x", 1, 0), fact(r, "z.ts", "x", 2, 0)}, {fact(r, "b.ts", "x", 3, 0)}}},
      {"no facts", {{}, {}}},
  };
  CompiledRule rule_r;
  rule_r.id = r;
  CompiledRule rule_q;
  rule_q.id = q;
  // The list with `r` twice needs both positions to get all of its facts, so indexing may not stop
  // at the first matching id.
  const std::vector<std::vector<const CompiledRule*>> rule_lists = {
      {&rule_r, &rule_q}, {&rule_q}, {&rule_r, &rule_r}};
  for (const auto& [shape, files] : shapes) {
    std::vector<core::StoredFact> all;
    for (const auto& file : files) all.insert(all.end(), file.begin(), file.end());
    sort_facts(all);
    // Every file stored, every file decoded, and every other file stored.
    for (int form = 0; form < 3; ++form) {
      // `FileFacts::stored` is a span that owns no bytes, so these buffers have to outlive every
      // source read below.
      std::vector<std::vector<uint8_t>> encoded;
      encoded.reserve(files.size());
      std::vector<FileFacts> input;
      for (size_t i = 0; i < files.size(); ++i) {
        if (form == 0 || (form == 2 && i % 2 == 0)) {
          cache::CacheEntry entry;
          entry.facts = files[i];
          encoded.push_back(*cache::encode_entry(entry));
          input.push_back(FileFacts{{}, cache::facts_section(encoded.back()), {}});
        } else {
          input.push_back(FileFacts{files[i], {}, {}});
        }
      }
      // None indexed, and every other file indexed ahead, as the pass does for new entries.
      for (const auto& [rules, ahead] :
           {std::pair(rule_lists[0], false), std::pair(rule_lists[0], true),
            std::pair(rule_lists[1], false), std::pair(rule_lists[2], true)}) {
        SCOPED_TRACE(fmt::format("{}, form {}, {} rules, indexed ahead: {}", shape, form,
                                 rules.size(), ahead));
        // A fresh copy for each case, because `facts_of_rules` writes indexes into its files and
        // empties their lists. Indexes are made on the copy, since their places view that copy's
        // decoded file names.
        std::vector<FileFacts> given = input;
        for (size_t i = 0; ahead && i < given.size(); i += 2) {
          given[i].index = index_file_facts(given[i], rule_id_texts(rules));
        }
        const RuleFacts got = facts_of_rules(given, rules);
        ASSERT_EQ(got.size(), rules.size());
        for (size_t i = 0; i < rules.size(); ++i) {
          const js::ReduceFactList expected(facts_of_rule(all, *rules[i]));
          // No fact has kind `z`, so that selection must visit nothing. For `r` in the first
          // shape, `y` leaves only `n` 3 out of 1, 3 and 6.
          for (const std::optional<std::string>& kind :
               {std::optional<std::string>(), std::optional<std::string>("x"),
                std::optional<std::string>("y"), std::optional<std::string>("z")}) {
            EXPECT_EQ(visited(*got[i], kind), visited(expected, kind)) << kind.value_or("(all)");
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace ostrivel::engine

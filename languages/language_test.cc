/*
 * Checks the built-in language descriptors, the registry that indexes languages by id and
 * extension, and the parser and node helpers. The descriptor and resolver tests index the built-in
 * list by position, with Python last. Made-up descriptors bring the registry to refusals and
 * spellings that the built-ins do not cause. The last test keeps one parser across abandoned and
 * finished parses, so nothing of one may leak into the next.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "languages/registry.h"
#include "languages/syntax.h"

namespace ostrivel::languages {
namespace {

// A language made up for registry tests: any id and extensions.
class FakeLanguage final : public Language {
 public:
  // The id and extensions remain views of the caller's text, here string literals, which must
  // outlive the object; only the vector is owned.
  FakeLanguage(std::string_view id, std::vector<std::string_view> extensions)
      : id_(id), extensions_(std::move(extensions)) {}
  std::string_view id() const override { return id_; }
  std::shared_ptr<const BindingResolver> resolver() const override { return nullptr; }
  std::span<const std::string_view> extensions() const override { return extensions_; }
  const TSLanguage* grammar() const override { return nullptr; }
  // Overridden because the base version would hand the null grammar to tree-sitter.
  uint32_t abi_version() const override { return 0; }

 private:
  std::string_view id_;
  std::vector<std::string_view> extensions_;
};

// Keys come out in the map's iteration order, so the expected lists fix that order too. The views
// own no text; use them while the registry lives.
std::vector<std::string_view> keys(const LanguageRegistry::Map& map) {
  std::vector<std::string_view> out;
  for (const auto& [key, language] : map) out.push_back(key);
  return out;
}

TEST(Languages, DescriptorsCarryTheirIdsExtensionsAndAbi) {
  auto languages = builtin_languages();
  // An assertion that ends the test, since the loop below indexes four entries.
  ASSERT_EQ(languages.size(), 4u);
  struct Expected {
    std::string_view id;
    std::vector<std::string_view> extensions;
    uint32_t abi;
    std::string_view root_kind;
  };
  const Expected expected[] = {
      {"typescript", {"ts", "mts", "cts"}, 14, "program"},
      {"tsx", {"tsx"}, 14, "program"},
      {"javascript", {"js", "mjs", "cjs", "jsx"}, 15, "program"},
      {"python", {"py", "pyi"}, 15, "module"},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].id);
    const Language& language = *languages[i];
    EXPECT_EQ(language.id(), expected[i].id);
    EXPECT_EQ(
        std::vector<std::string_view>(language.extensions().begin(), language.extensions().end()),
        expected[i].extensions);
    EXPECT_EQ(language.abi_version(), expected[i].abi);
    Parser parser;
    ASSERT_TRUE(parser.set_language(language.grammar()));
    auto tree = parser.parse("x = 1\n");
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(ts_node_type(tree->root()), expected[i].root_kind);
  }
}

TEST(Languages, ResolversAreOneInstancePerFamilyEvenWhenFirstCallsRace) {
  auto languages = builtin_languages();  // typescript, tsx, javascript, python
  // Sized up front so that each thread writes its own slot without a lock or a reallocation; the
  // joins come before any read.
  std::vector<std::shared_ptr<const BindingResolver>> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // i is copied because the loop goes on changing it. Threads i and i + 4 ask the same language,
    // so each of the four is asked twice.
    threads.emplace_back([&, i] { seen[i] = languages[i % 4]->resolver(); });
  }
  for (auto& thread : threads) thread.join();
  std::set<const BindingResolver*> js;
  std::set<const BindingResolver*> python;
  // Slots 3 and 7 are Python's and the other six go to js; a set of size one then means a single
  // address.
  for (size_t i = 0; i < seen.size(); ++i) (i % 4 == 3 ? python : js).insert(seen[i].get());
  ASSERT_EQ(js.size(), 1u);
  ASSERT_EQ(python.size(), 1u);
  EXPECT_NE(*js.begin(), *python.begin());
  EXPECT_NE(*js.begin(), nullptr);
  // seen still holds the shared resolver here, so the new one cannot have been given the same
  // address.
  EXPECT_NE(js_resolver_new().get(), *js.begin());
}

TEST(LanguageRegistry, RegistersTheBuiltinsInOrder) {
  LanguageRegistry registry;
  for (auto& language : builtin_languages()) {
    ASSERT_TRUE(registry.register_language(language).has_value());
  }
  // Byte order, not registration order. Below, 3 + 1 + 4 + 2 extensions give ten keys.
  EXPECT_EQ(keys(registry.by_id()),
            (std::vector<std::string_view>{"javascript", "python", "tsx", "typescript"}));
  EXPECT_EQ(keys(registry.by_extension()),
            (std::vector<std::string_view>{"cjs", "cts", "js", "jsx", "mjs", "mts", "py", "pyi",
                                           "ts", "tsx"}));
  EXPECT_EQ(registry.by_extension().at("mts")->id(), "typescript");
}

TEST(LanguageRegistry, RefusesConflictsAndLeavesNoTrace) {
  struct Case {
    std::string_view id;
    std::vector<std::string_view> extensions;
    std::string message;
  };
  // The first case clashes by id and by extension, and the id is what gets reported. Where fresh
  // comes first, a valid extension precedes the bad one, so a registration that stored entries as
  // it went would leave fresh behind. The last id holds a quote and a backslash to fix how
  // messages escape them.
  const Case cases[] = {
      {"tsx", {"tsx"}, R"(DuplicateId("tsx"))"},
      {"new",
       {"fresh", "mts"},
       R"(DuplicateExtension { extension: "mts", existing: "typescript", incoming: "new" })"},
      {"new",
       {"fresh", ""},
       R"(InvalidExtension { language: "new", extension: "", reason: "must not be empty" })"},
      {"new",
       {".nw"},
       R"(InvalidExtension { language: "new", extension: ".nw", reason: "must not include the leading dot" })"},
      {"new",
       {"nW"},
       R"(InvalidExtension { language: "new", extension: "nW", reason: "must be lowercase; lookup lowercases the path's extension" })"},
      {"q\"\\",
       {"Q"},
       R"(InvalidExtension { language: "q\"\\", extension: "Q", reason: "must be lowercase; lookup lowercases the path's extension" })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    LanguageRegistry registry;
    ASSERT_TRUE(registry.register_language(std::make_shared<TypeScript>()).has_value());
    ASSERT_TRUE(registry.register_language(std::make_shared<Tsx>()).has_value());
    auto result = registry.register_language(std::make_shared<FakeLanguage>(c.id, c.extensions));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(keys(registry.by_id()), (std::vector<std::string_view>{"tsx", "typescript"}));
    EXPECT_EQ(keys(registry.by_extension()),
              (std::vector<std::string_view>{"cts", "mts", "ts", "tsx"}));
  }
}

// The first extension ends in a capital É and is still accepted, so the lowercase rule that
// refuses nW does not reach this letter. The second a repeats the language's own extension, which
// is no conflict and leaves one key.
TEST(LanguageRegistry, AcceptsNonAsciiLowercaseAndRepeatedOwnExtensions) {
  LanguageRegistry registry;
  ASSERT_TRUE(registry
                  .register_language(std::make_shared<FakeLanguage>(
                      "x", std::vector<std::string_view>{"\xC3\xA9t\xC3\x89", "a", "a"}))
                  .has_value());
  EXPECT_EQ(keys(registry.by_extension()),
            (std::vector<std::string_view>{"a", "\xC3\xA9t\xC3\x89"}));
}

TEST(Syntax, NodeTextIsEmptyOffCharacterBoundaries) {
  Parser parser;
  ASSERT_TRUE(parser.set_language(JavaScript().grammar()));
  auto tree = parser.parse("ab;");
  ASSERT_TRUE(tree.has_value());
  // The node covers bytes 0 to 2. The checks below apply that same range to other texts, which
  // were never parsed.
  TSNode id = ts_node_named_descendant_for_byte_range(tree->root(), 0, 2);
  ASSERT_STREQ(ts_node_type(id), "identifier");
  EXPECT_EQ(node_text("ab;", id), "ab");
  EXPECT_EQ(node_text("\xC3\xA9;", id), "\xC3\xA9");
  EXPECT_EQ(node_text("a\xC3\xA9", id), "");  // ends inside "é"
  // The literal is split because b is a hex digit and would be read as part of the escape.
  EXPECT_EQ(node_text("\xA9"
                      "b;",
                      id),
            "");                      // starts on a continuation byte
  EXPECT_EQ(node_text("a", id), "");  // past the end
  // The chain runs from the root down to the parent and leaves out the node itself, so the root
  // has no ancestors.
  auto chain = ancestors_of(id);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_STREQ(ts_node_type(chain[0]), "program");
  EXPECT_STREQ(ts_node_type(chain[1]), "expression_statement");
  EXPECT_TRUE(ancestors_of(tree->root()).empty());
}

// The TSX grammar's error recovery never ends on some texts; the parse stops within its work
// limit and gives no tree, and the parser parses the next text as ever. Texts that every grammar
// misreads still parse, far under the limit.
TEST(Syntax, AParseThatWouldNotEndStopsWithNoTree) {
  Parser parser;
  ASSERT_TRUE(parser.set_language(Tsx().grammar()));
  for (std::string_view endless : {"e={a'':``)u,n=0s", "<a {{b:>c:d(e f)\n"}) {
    SCOPED_TRACE(endless);
    EXPECT_FALSE(parser.parse(endless).has_value());
    // Given up where the recovery stalls, long before the work limit, and said so.
    const ParseResult given_up = parser.parse_bounded(endless, nullptr);
    EXPECT_FALSE(given_up.tree.has_value());
    EXPECT_EQ(given_up.end, ParseEnd::NoProgress);
    // The byte comes from the result itself, so this fixes the wording and not where recovery
    // stalls.
    EXPECT_EQ(given_up_parse_text(given_up),
              "its parse did not end (error recovery made no progress past byte " +
                  std::to_string(given_up.furthest_byte) + ")");
    auto after = parser.parse("const e = <div a={1} />;\n");
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(ts_node_has_error(after->root()));
  }
  std::string misread;
  // Each round adds 39 bytes, so the text is 78,000 bytes of Python read by the TSX grammar.
  for (int i = 0; i < 2000; ++i) misread += "def f(x):\n    return {k: v for k in x}\n";
  auto tree = parser.parse(misread);
  ASSERT_TRUE(tree.has_value());
  EXPECT_TRUE(ts_node_has_error(tree->root()));

  // A stop asked at every progress check ends a parse with no tree, and the parser parses the
  // next text from scratch.
  int asked = 0;
  // The count reaches the lambda through payload. Asks 1 to 3 answer false and the fourth answers
  // true, so asked ends at 4 only if no check follows the stop.
  const ParseStop stop{[](void* payload) { return ++*static_cast<int*>(payload) > 3; }, &asked};
  const ParseResult stopped = parser.parse_bounded(misread, &stop);
  EXPECT_EQ(stopped.end, ParseEnd::Stopped);
  EXPECT_FALSE(stopped.tree.has_value());
  EXPECT_EQ(asked, 4);
  EXPECT_EQ(given_up_parse_text(stopped), "");
  // asked is already 4, so one more ask would answer true; Done means this short text finished
  // without being stopped.
  EXPECT_EQ(parser.parse_bounded("const e = 1;\n", &stop).end, ParseEnd::Done);
}

}  // namespace
}  // namespace ostrivel::languages

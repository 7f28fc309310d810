// The floor of a cold check: what any tool over the same tree-sitter build and grammars must do,
// with none of ours on top. Reads, parses and frees every file of a folder on N threads, and with
// a query file also runs, per file, one pass of the merged query of the rules it was written
// from, as the program merges them (`languages::merged_prefix`, `languages::merge_queries`).
//
//   bench_floor queries <project> <out>            writes the queries of the project's rules
//   bench_floor parse [-j N] <folder> <ext>...     reads and parses the files with those extensions
//   bench_floor query [-j N] <queries> <folder> <ext>...   ... and runs the merged query once
//
// The first form loads the project (its config evaluated, as `ostrivel rules` does) and is not
// meant to be timed; the other two are, from the process's start. Files are taken in sorted
// path order under the folder, each by the language its extension names; the totals go to
// stdout, so that nothing of the work can be left out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/project_loading.h"
#include "languages/compiled_query.h"
#include "languages/language.h"
#include "languages/merged_query.h"
#include "languages/query_run.h"
#include "languages/syntax.h"

namespace fs = std::filesystem;
using namespace ostrivel;

namespace {

// In the query file: a record per language (its id, then its rules' query texts in rule order),
// fields split by the unit separator, records ended by the record separator.
constexpr char kField = '\x1f';
constexpr char kRecord = '\x1e';

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "bench_floor: %s\n", message.c_str());
  std::exit(2);
}

int write_queries(const fs::path& project_root, const fs::path& out) {
  auto project = engine::load_project(project_root, std::nullopt, /*use_cache=*/false);
  if (!project) fail(project.error().message());
  std::map<std::string, std::vector<std::string>> by_language;
  std::vector<std::string> order;
  for (const engine::CompiledRule& rule : project->rules) {
    for (const std::string& language : rule.languages) {
      auto [at, added] = by_language.try_emplace(language);
      if (added) order.push_back(language);
      at->second.push_back(rule.query);
    }
  }
  std::ofstream file(out, std::ios::binary);
  for (const std::string& language : order) {
    file << language;
    for (const std::string& text : by_language[language]) file << kField << text;
    file << kRecord;
  }
  return file ? 0 : 2;
}

// A language's merged queries: as many rules in each, in rule order, as one can hold, as the
// program splits them; a text that merges with none is compiled alone.
struct LanguageQueries {
  languages::LanguageRef language;
  std::vector<languages::CompiledQuery> queries;
};

std::vector<LanguageQueries> read_queries(const fs::path& path,
                                          const std::vector<languages::LanguageRef>& all) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) fail("cannot read " + path.string());
  std::vector<LanguageQueries> out;
  std::istringstream records(text);
  std::string record;
  while (std::getline(records, record, kRecord)) {
    std::vector<std::string> fields;
    std::istringstream split(record);
    for (std::string field; std::getline(split, field, kField);) fields.push_back(field);
    if (fields.size() < 2) continue;
    auto language =
        std::find_if(all.begin(), all.end(), [&](const auto& l) { return l->id() == fields[0]; });
    if (language == all.end()) fail("unknown language " + fields[0]);
    LanguageQueries& entry = out.emplace_back(LanguageQueries{*language, {}});
    std::vector<std::string_view> rest(fields.begin() + 1, fields.end());
    while (!rest.empty()) {
      const size_t count = std::max<size_t>(languages::merged_prefix(rest), 1);
      const std::span<const std::string_view> part(rest.data(), count);
      if (count > 1) {
        if (auto merged = languages::merge_queries(**language, part)) {
          entry.queries.push_back(std::move(merged->query));
          rest.erase(rest.begin(), rest.begin() + static_cast<ptrdiff_t>(count));
          continue;
        }
      }
      auto own = languages::compile_query(**language, rest.front());
      if (!own) fail(own.error().message());
      entry.queries.push_back(std::move(*own));
      rest.erase(rest.begin());
    }
  }
  return out;
}

struct Work {
  std::vector<std::pair<fs::path, languages::LanguageRef>> files;
  const std::vector<LanguageQueries>* queries = nullptr;  // none: parse only
};

struct Totals {
  uint64_t bytes = 0;
  uint64_t nodes = 0;
  uint64_t matches = 0;
  uint64_t failed = 0;
};

void read_into(const fs::path& path, std::string& buffer) {
  buffer.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0) buffer.resize(static_cast<size_t>(info.st_size));
  size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  buffer.resize(got);
  ::close(fd);
}

void worker(const Work& work, std::atomic<size_t>& next, Totals& totals) {
  languages::Parser parser;
  std::string text;
  for (size_t i = next++; i < work.files.size(); i = next++) {
    const auto& [path, language] = work.files[i];
    read_into(path, text);
    totals.bytes += text.size();
    if (!parser.set_language(language->grammar())) fail("grammar refused");
    languages::ParseResult parsed = parser.parse_bounded(text, nullptr);
    if (!parsed.tree) {
      ++totals.failed;
      continue;
    }
    const TSNode root = parsed.tree->root();
    if (work.queries == nullptr) {
      totals.nodes += ts_node_descendant_count(root);
      continue;
    }
    for (const LanguageQueries& entry : *work.queries) {
      if (entry.language != language) continue;
      for (const languages::CompiledQuery& query : entry.queries) {
        languages::QueryMatches matches(query, root, text);
        while (matches.next() != nullptr) ++totals.matches;
        totals.nodes += matches.nodes();
      }
    }
  }
}

int run(int argc, char** argv, bool with_query) {
  int at = 2;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  if (at + 1 < argc && std::string_view(argv[at]) == "-j") {
    threads = static_cast<unsigned>(std::max(1, std::atoi(argv[at + 1])));
    at += 2;
  }
  const std::vector<languages::LanguageRef> all = languages::builtin_languages();
  std::vector<LanguageQueries> queries;
  if (with_query) {
    if (at >= argc) fail("no query file");
    queries = read_queries(argv[at++], all);
  }
  if (at >= argc) fail("no folder");
  const fs::path folder = argv[at++];
  std::map<std::string, languages::LanguageRef> by_extension;
  for (; at < argc; ++at) {
    const std::string_view wanted = argv[at];
    for (const languages::LanguageRef& language : all) {
      for (std::string_view extension : language->extensions()) {
        if (extension == wanted) by_extension.emplace(std::string(extension), language);
      }
    }
    if (!by_extension.contains(std::string(wanted)))
      fail("no language for ." + std::string(wanted));
  }
  Work work;
  work.queries = with_query ? &queries : nullptr;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string extension = entry.path().extension().string();
    if (extension.empty()) continue;
    auto language = by_extension.find(extension.substr(1));
    if (language != by_extension.end()) work.files.emplace_back(entry.path(), language->second);
  }
  std::sort(work.files.begin(), work.files.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  std::atomic<size_t> next{0};
  std::vector<Totals> totals(threads);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] { worker(work, next, totals[t]); });
  }
  for (std::thread& thread : pool) thread.join();
  Totals sum;
  for (const Totals& part : totals) {
    sum.bytes += part.bytes;
    sum.nodes += part.nodes;
    sum.matches += part.matches;
    sum.failed += part.failed;
  }
  std::printf(
      "%zu files, %llu bytes, %llu nodes, %llu matches, %llu not parsed\n", work.files.size(),
      static_cast<unsigned long long>(sum.bytes), static_cast<unsigned long long>(sum.nodes),
      static_cast<unsigned long long>(sum.matches), static_cast<unsigned long long>(sum.failed));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "queries" && argc == 4) return write_queries(argv[2], argv[3]);
  if (mode == "parse") return run(argc, argv, false);
  if (mode == "query") return run(argc, argv, true);
  std::fprintf(stderr,
               "usage: bench_floor queries <project> <out>\n"
               "       bench_floor parse [-j N] <folder> <ext>...\n"
               "       bench_floor query [-j N] <queries> <folder> <ext>...\n");
  return 2;
}

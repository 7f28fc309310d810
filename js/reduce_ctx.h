#pragma once
/// The `ctx` of a `reduce` handler: the run's files, the rule's facts (`ctx.facts`) and the
/// reduce-phase `ctx.report`, which places a violation by file, line and column.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "js/binding.h"
#include "js/js_error.h"

namespace ostrivel::js {

/// One fact of the reduce rule: its kind, the file that emitted it and its JSON object text as
/// stored.
struct ReduceFact {
  std::string kind;
  std::string file;
  std::string json;
  friend bool operator==(const ReduceFact&, const ReduceFact&) = default;
};

/// Calls a visitor with a fact's file and JSON object text.
using FactVisitor = std::function<void(std::string_view file, std::string_view json)>;

/// A reduce rule's facts in their order, as `ctx.facts` reads them.
class ReduceFactSource {
 public:
  virtual ~ReduceFactSource() = default;
  /// Calls `each` with every fact of `kind` (with every fact without one), in order.
  virtual void for_each(const std::optional<std::string>& kind, const FactVisitor& each) const = 0;
};

/// Facts held as they are given.
class ReduceFactList final : public ReduceFactSource {
 public:
  explicit ReduceFactList(std::vector<ReduceFact> facts) : facts_(std::move(facts)) {}
  void for_each(const std::optional<std::string>& kind, const FactVisitor& each) const override;

 private:
  std::vector<ReduceFact> facts_;
};

/// Appends the JSON text of the object `ctx.facts` gives for a fact: its stored object (white
/// space trimmed; anything but an object counts as an empty one) with the emitting file's path
/// added as the last member `file`.
void append_fact_text(std::string& out, std::string_view file, std::string_view json);

/// The array `ctx.facts(kind)` gives: what JSON.parse makes of `[` + the facts' texts joined by
/// commas + `]`, where each fact's text is `append_fact_text`'s. Facts of the usual flat shape are
/// made member by member without a text, the objects of one file share its path's string, and
/// every other fact is parsed from its text. JS_EXCEPTION (pending) when it cannot be made.
JSValue fact_array(JSContext* ctx, const ReduceFactSource& facts,
                   const std::optional<std::string>& kind);

/// One successful reduce-phase `ctx.report` call.
struct ReduceReport {
  /// The location's `file`, unchanged (the engine normalises it).
  std::string file;
  /// Absent: the violation takes the rule card's message.
  std::optional<std::string> message;
  uint32_t line = 0;
  uint32_t column = 0;
  friend bool operator==(const ReduceReport&, const ReduceReport&) = default;
};

/// One `reduce` handler call: the rule's facts and the reports made so far, which the members
/// of the call's `ctx` reach while the call lasts. Once `end()` has ended it, `ctx.facts` and
/// `ctx.report` (kept, or taken off the object) throw the TypeError of a `ctx` whose call has
/// ended, and the call holds no facts; `ctx.files` stays the array it was.
class ReduceCall {
 public:
  explicit ReduceCall(std::shared_ptr<const ReduceFactSource> facts) : facts_(std::move(facts)) {}
  /// Ends the call; gives its reports, in call order.
  std::vector<ReduceReport> end();
  bool ended() const { return ended_; }
  /// The rule's facts; none once the call has ended.
  const ReduceFactSource* facts() const { return facts_.get(); }
  /// The reports so far, in call order.
  const std::vector<ReduceReport>& reports() const { return reports_; }
  void add_report(ReduceReport report) { reports_.push_back(std::move(report)); }

 private:
  std::shared_ptr<const ReduceFactSource> facts_;
  std::vector<ReduceReport> reports_;
  bool ended_ = false;
};

/// `ctx.facts` of `call` (`length` 0): every call makes new objects of the selected facts
/// (`fact_array`), so what a handler does to them never reaches the next call. The fact objects
/// of each selection's (a kind's, or all) first result do not count against the memory ceiling
/// or the call's deadline (`materialise_input`); later results do, and so do the array and the
/// copy of each kind asked for that the function keeps. JS_EXCEPTION (pending) when it cannot be
/// made.
Value new_facts_function(JSContext* ctx, std::shared_ptr<ReduceCall> call);

/// The reduce-phase `ctx.report` of `call`, appending to its reports (`length` 1).
Value new_reduce_report_function(JSContext* ctx, std::shared_ptr<ReduceCall> call);

/// A new reduce `ctx` of `call` with the members `files` (an array of the paths, which like the
/// facts does not count against the memory ceiling), `facts` and `report`, in that order. The
/// engine's error when a step fails.
Result<Value, EvalFailure> build_reduce_ctx(JSContext* ctx, const std::vector<std::string>& files,
                                            std::shared_ptr<ReduceCall> call);

}  // namespace ostrivel::js

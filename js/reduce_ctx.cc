#include "js/reduce_ctx.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "core/text.h"
#include "js/ctx_args.h"
#include "js/memory_ceiling.h"
#include "js/sandbox.h"

namespace ostrivel::js {
namespace {

constexpr std::string_view kNotLocation =
    "ctx.report in a reduce phase expects { file, line, column } — there is no parse tree here, "
    "so there are no nodes to report at";
constexpr std::string_view kBadLocation =
    "ctx.report in a reduce phase needs `file`, `line` and `column` — emit them on the fact "
    "during the per-file pass, where the node positions are still available";
constexpr std::string_view kBadMessage =
    "ctx.report in a reduce phase takes a message: either a string, or { message }";

std::optional<uint32_t> as_u32(JSValueConst value) {
  double number = 0;
  if (JS_VALUE_GET_TAG(value) == JS_TAG_INT) {
    number = JS_VALUE_GET_INT(value);
  } else if (JS_TAG_IS_FLOAT64(JS_VALUE_GET_TAG(value))) {
    number = JS_VALUE_GET_FLOAT64(value);
  } else {
    return std::nullopt;
  }
  if (!(number >= 0 && number <= 4294967295.0)) return std::nullopt;
  return static_cast<uint32_t>(number);
}

// The path as a JSON string.
void append_path_json(std::string& out, std::string_view path) {
  out += '"';
  core::append_json_escaped(out, path);
  out += '"';
}

// The members of a stored fact object as text: what lies between its braces, trimmed; nothing
// when the text is no object.
std::string_view object_body(std::string_view json) {
  std::string_view body = core::trim_white_space(json);
  if (body.size() < 2 || body.front() != '{' || body.back() != '}') return {};
  return core::trim_white_space(body.substr(1, body.size() - 2));
}

// Whether a JSON string may hold `c` as it is, meaning the same byte in JavaScript: printable
// ASCII but the quote and the backslash.
bool plain_char(char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }

// The contents of the JSON string of plain characters that starts at `text[at]`, with `at` moved
// past it; nothing when there is no such string there.
std::optional<std::string_view> plain_string(std::string_view text, size_t& at) {
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  const size_t start = at + 1;
  size_t end = start;
  while (end < text.size() && plain_char(text[end])) ++end;
  if (end >= text.size() || text[end] != '"') return std::nullopt;
  at = end + 1;
  return text.substr(start, end - start);
}

// The 32-bit integer written in JSON's form at `text[at]` (no "-0", which is no integer here),
// with `at` moved past it; nothing when there is none, or a fraction or exponent follows.
std::optional<int32_t> plain_integer(std::string_view text, size_t& at) {
  size_t end = at;
  const bool negative = end < text.size() && text[end] == '-';
  if (negative) ++end;
  const size_t digits = end;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - digits < 11) ++end;
  const size_t count = end - digits;
  if (count == 0 || count > 10 || (text[digits] == '0' && (count > 1 || negative))) {
    return std::nullopt;
  }
  if (end < text.size() && (text[end] == '.' || text[end] == 'e' || text[end] == 'E' ||
                            (text[end] >= '0' && text[end] <= '9'))) {
    return std::nullopt;
  }
  int64_t value = 0;
  for (size_t i = digits; i < end; ++i) value = value * 10 + (text[i] - '0');
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  at = end;
  return static_cast<int32_t>(value);
}

// Makes the objects of facts one by one. A fact whose members are all plain strings, 32-bit
// integers, true, false or null, written without white space and each name once, is made from
// its values with the same members the JSON parser gives it; any other is parsed from its text.
// The file's path is one string for all of the file's facts.
class FactObjects {
 public:
  explicit FactObjects(JSContext* ctx) : ctx_(ctx), file_atom_(ctx, "file") {}
  ~FactObjects() {
    drop_members();
    for (const auto& [name, atom] : atoms_) JS_FreeAtom(ctx_, atom);
    for (const ShapeStep& step : shapes_) {
      JS_FreeValue(ctx_, step.keeper);
      if (step.atom != JS_ATOM_NULL) JS_FreeAtom(ctx_, step.atom);
    }
    JS_FreeValue(ctx_, file_value_);
    for (const LastString& last : last_strings_) JS_FreeValue(ctx_, last.value);
  }
  FactObjects(const FactObjects&) = delete;
  FactObjects& operator=(const FactObjects&) = delete;

  // The fact's object, or JS_EXCEPTION (pending).
  JSValue make(std::string_view file, std::string_view json) {
    if (file_atom_.get() == JS_ATOM_NULL) return JS_EXCEPTION;
    if (!has_file_ || file != file_) {
      JS_FreeValue(ctx_, file_value_);
      file_value_ = path_value(file);
      file_.assign(file);
      has_file_ = !JS_IsException(file_value_);
      if (!has_file_) return JS_EXCEPTION;
    }
    if (shapes_.empty() && !keep_shape(kNoStep, JS_ATOM_NULL)) return JS_EXCEPTION;
    switch (read_members(object_body(json))) {
      case Members::Read:
        break;
      case Members::Failed:
        drop_members();
        return JS_EXCEPTION;
      case Members::NotFlat: {
        drop_members();
        std::string text;
        append_fact_text(text, file, json);
        return JS_ParseJSON(ctx_, text.c_str(), text.size(), "<input>");
      }
    }
    const std::optional<size_t> step = shape_of_members();
    if (!step) {
      drop_members();
      return JS_EXCEPTION;
    }
    if (*step != kNoStep && !shapes_[*step].refused) {
      // The object made in one step from the keeper of its member names (and `file`), which has
      // exactly the members the parser would define, in that order, as plain data properties.
      values_.clear();
      for (const Member& member : members_) values_.push_back(member.value);
      values_.push_back(JS_DupValue(ctx_, file_value_));
      for (Member& member : members_) member.value = JS_UNDEFINED;
      drop_members();
      const JSValue object = JS_NewObjectLike(ctx_, shapes_[*step].keeper, values_.data(), nullptr,
                                              static_cast<int>(values_.size()));
      if (!JS_IsUndefined(object)) return object;
      // Refused (the prototype chain holds one of the names): every fact of these names is made
      // member by member, from its text again since the values were taken.
      shapes_[*step].refused = true;
      return make(file, json);
    }
    return define_members();
  }

 private:
  enum class Members { Read, NotFlat, Failed };
  // At most this many member names keep their atom for the facts after.
  static constexpr size_t kKeptAtoms = 32;
  // At most this many lists of member names keep their shapes for the facts after.
  static constexpr size_t kKeptShapes = 64;
  static constexpr size_t kNoStep = static_cast<size_t>(-1);

  // A member read from a fact's text: its name's atom (freed after when `owned`) and its value.
  struct Member {
    JSAtom atom = JS_ATOM_NULL;
    bool owned = false;
    JSValue value = JS_UNDEFINED;
  };

  // The last string made for a member at one position of a fact's list, and its text.
  struct LastString {
    std::string text;
    JSValue value = JS_UNDEFINED;
  };

  // A shape an object passes through as its members are added, one per distinct list of member
  // names so far, held by an object of its own with those members: the model each object with
  // those members (and `file` last) is made like. While a shape lives, the engine also moves an
  // object given those members one by one on to it; without it, every object would make a shape
  // of its own and grow it member by member.
  struct ShapeStep {
    size_t parent = kNoStep;
    JSAtom atom = JS_ATOM_NULL;  // owned
    JSValue keeper = JS_UNDEFINED;
    std::vector<size_t> next;
    bool refused = false;  // the engine would not make an object like the keeper
  };

  // Adds the step after `parent` with the member `atom` (the empty object when there is no
  // parent), with an object that holds its shape; false (pending) when that cannot be made.
  bool keep_shape(size_t parent, JSAtom atom) {
    std::vector<JSAtom> members;
    if (parent != kNoStep) {
      members.push_back(atom);
      for (size_t at = parent; shapes_[at].parent != kNoStep; at = shapes_[at].parent) {
        members.push_back(shapes_[at].atom);
      }
    }
    Value keeper(ctx_, JS_NewObject(ctx_));
    if (keeper.is_exception()) return false;
    for (auto member = members.rbegin(); member != members.rend(); ++member) {
      if (JS_DefinePropertyValue(ctx_, keeper.get(), *member, JS_UNDEFINED, JS_PROP_C_W_E) < 0) {
        return false;
      }
    }
    const size_t at = shapes_.size();
    shapes_.push_back(ShapeStep{parent,
                                parent == kNoStep ? JS_ATOM_NULL : JS_DupAtom(ctx_, atom),
                                keeper.release(),
                                {},
                                false});
    if (parent != kNoStep) shapes_[parent].next.push_back(at);
    return true;
  }

  // The step after `from` by the member `atom`, kept now if it is new and there is room; kNoStep
  // when there is none, nothing when its keeper cannot be made (pending).
  std::optional<size_t> follow_shape(size_t from, JSAtom atom) {
    if (from == kNoStep) return kNoStep;
    for (size_t next : shapes_[from].next) {
      if (shapes_[next].atom == atom) return next;
    }
    if (shapes_.size() >= kKeptShapes) return kNoStep;
    if (!keep_shape(from, atom)) return std::nullopt;
    return shapes_.size() - 1;
  }

  // The step of the members read and then `file`: kNoStep when the shapes kept have no room for
  // it, nothing when a keeper cannot be made (pending).
  std::optional<size_t> shape_of_members() {
    std::optional<size_t> step = 0;
    for (const Member& member : members_) {
      step = follow_shape(*step, member.atom);
      if (!step) return std::nullopt;
    }
    return follow_shape(*step, file_atom_.get());
  }

  // A new object given the members read and then `file` one by one, as the parser defines them;
  // JS_EXCEPTION (pending) when one cannot be.
  JSValue define_members() {
    Value object(ctx_, JS_NewObject(ctx_));
    bool defined = !object.is_exception();
    for (Member& member : members_) {
      const JSValue value = member.value;
      member.value = JS_UNDEFINED;
      defined = defined &&
                JS_DefinePropertyValue(ctx_, object.get(), member.atom, value, JS_PROP_C_W_E) >= 0;
      if (!defined) JS_FreeValue(ctx_, value);
    }
    drop_members();
    // The last shape, with `file`, is held by the objects made already.
    if (!defined || JS_DefinePropertyValue(ctx_, object.get(), file_atom_.get(),
                                           JS_DupValue(ctx_, file_value_), JS_PROP_C_W_E) < 0) {
      return JS_EXCEPTION;
    }
    return object.release();
  }

  // Frees what the members read hold.
  void drop_members() {
    for (const Member& member : members_) {
      JS_FreeValue(ctx_, member.value);
      if (member.owned) JS_FreeAtom(ctx_, member.atom);
    }
    members_.clear();
  }

  JSValue path_value(std::string_view path) {
    if (std::all_of(path.begin(), path.end(), plain_char)) {
      return JS_NewStringLen(ctx_, path.data(), path.size());
    }
    std::string text;
    append_path_json(text, path);
    return JS_ParseJSON(ctx_, text.c_str(), text.size(), "<input>");
  }

  // The atom of a member name: one this object keeps, or a new one the caller frees (`owned`).
  // JS_ATOM_NULL with an exception pending.
  JSAtom atom(std::string_view name, bool& owned) {
    owned = false;
    for (const auto& [kept, atom] : atoms_) {
      if (kept == name) return atom;
    }
    const JSAtom made = JS_NewAtomLen(ctx_, name.data(), name.size());
    if (made == JS_ATOM_NULL || atoms_.size() < kKeptAtoms) {
      if (made != JS_ATOM_NULL) atoms_.emplace_back(std::string(name), made);
      return made;
    }
    owned = true;
    return made;
  }

  // The string of the member at `position` of a fact's list: the one made for the fact before
  // when that member had the same text there (a fact's kind, the module its neighbour imported
  // from), else a new one, kept for the facts after. Strings are values, so sharing one is not
  // seen; JS_EXCEPTION (pending) when it cannot be made.
  JSValue string_value(size_t position, std::string_view text) {
    if (position >= last_strings_.size()) last_strings_.resize(position + 1);
    LastString& last = last_strings_[position];
    if (!JS_IsUndefined(last.value) && last.text == text) return JS_DupValue(ctx_, last.value);
    const JSValue made = JS_NewStringLen(ctx_, text.data(), text.size());
    if (JS_IsException(made)) return made;
    JS_FreeValue(ctx_, last.value);
    last.value = JS_DupValue(ctx_, made);
    last.text.assign(text);
    return made;
  }

  // The value written at `body[at]`, with `at` moved past it, a string the member at `position`
  // of the list; nothing when it is not of the flat kinds.
  std::optional<JSValue> flat_value(std::string_view body, size_t& at, size_t position) {
    if (at < body.size() && body[at] == '"') {
      const std::optional<std::string_view> text = plain_string(body, at);
      if (!text) return std::nullopt;
      return string_value(position, *text);
    }
    if (std::optional<int32_t> number = plain_integer(body, at)) return JS_NewInt32(ctx_, *number);
    for (const auto& [word, value] : {std::pair<std::string_view, JSValue>{"true", JS_TRUE},
                                      {"false", JS_FALSE},
                                      {"null", JS_NULL}}) {
      if (body.substr(at, word.size()) == word) {
        at += word.size();
        return value;
      }
    }
    return std::nullopt;
  }

  // Reads the members of a flat body into `members_`; NotFlat for any other body, and for one
  // that names a member twice or names `file` (the parser defines such a member again), and for
  // one of more members than the shapes kept could hold (the parser reads it in linear time).
  Members read_members(std::string_view body) {
    if (body.empty()) return Members::Read;
    size_t at = 0;
    for (;;) {
      const std::optional<std::string_view> name = plain_string(body, at);
      if (!name || at >= body.size() || body[at] != ':') return Members::NotFlat;
      ++at;
      const std::optional<JSValue> value = flat_value(body, at, members_.size());
      if (!value) return Members::NotFlat;
      if (JS_IsException(*value)) return Members::Failed;
      Member& member = members_.emplace_back();
      member.value = *value;
      member.atom = atom(*name, member.owned);
      if (member.atom == JS_ATOM_NULL) return Members::Failed;
      if (member.atom == file_atom_.get() || members_.size() >= kKeptShapes) {
        return Members::NotFlat;
      }
      for (size_t i = 0; i + 1 < members_.size(); ++i) {
        if (members_[i].atom == member.atom) return Members::NotFlat;
      }
      if (at == body.size()) return Members::Read;
      if (body[at] != ',') return Members::NotFlat;
      ++at;
    }
  }

  JSContext* ctx_;
  Atom file_atom_;
  std::vector<std::pair<std::string, JSAtom>> atoms_;
  std::vector<ShapeStep> shapes_;
  std::vector<Member> members_;
  std::vector<JSValue> values_;
  std::vector<LastString> last_strings_;
  std::string file_;
  bool has_file_ = false;
  JSValue file_value_ = JS_UNDEFINED;
};

// The selections (a kind, or none for all) whose first materialising has been credited to the
// ceiling: the facts count once as the run's input; further copies are the rule's own.
using Credited = std::set<std::optional<std::string>>;

// Fact objects made and not yet taken by an array: let go with it.
struct MadeObjects {
  explicit MadeObjects(JSContext* context) : ctx(context) {}
  ~MadeObjects() {
    for (JSValue object : values) JS_FreeValue(ctx, object);
  }
  MadeObjects(const MadeObjects&) = delete;
  MadeObjects& operator=(const MadeObjects&) = delete;

  JSContext* ctx;
  std::vector<JSValue> values;
};

// The array of the objects of the facts `kind` selects, made in one step once they all are;
// `empty` (taken) when they select none, JS_EXCEPTION (pending) when one fails.
JSValue fact_objects(JSContext* ctx, JSValue empty, const ReduceFactSource& facts,
                     const std::optional<std::string>& kind) {
  Value none(ctx, empty);
  FactObjects objects(ctx);
  MadeObjects made(ctx);
  bool failed = false;
  facts.for_each(kind, [&](std::string_view file, std::string_view json) {
    if (failed) return;
    Value object(ctx, objects.make(file, json));
    failed = object.is_exception();
    if (failed) return;
    made.values.push_back(object.get());
    object.release();
  });
  if (failed) return JS_EXCEPTION;
  if (made.values.empty()) return none.release();
  if (made.values.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return JS_ThrowOutOfMemory(ctx);
  }
  // The array takes the objects when it is made, and only then.
  const JSValue array =
      JS_NewArrayFrom(ctx, static_cast<int>(made.values.size()), made.values.data());
  if (!JS_IsException(array)) made.values.clear();
  return array;
}

JSValue facts(const NativeCall& call, const ReduceFactSource& source, Credited& credited) {
  JSContext* ctx = call.ctx;
  std::optional<std::string> kind;
  if (!call.args.empty()) {
    kind = to_string_arg(ctx, call.args[0]);
    if (!kind) return JS_EXCEPTION;
  }
  if (credited.contains(kind)) return fact_array(ctx, source, kind);
  // The set keeps a copy of every kind asked for, so it counts toward the ceiling: a handler
  // asking for ever new kinds would otherwise grow it without bound.
  if (!hold_native_memory(ctx, tree_entry_bytes<Credited>(kind ? kind->size() : 0)))
    return JS_ThrowOutOfMemory(ctx);
  credited.insert(kind);
  // The array itself is made under the ceiling, so that a selection of nothing credits nothing:
  // only the facts' objects are input.
  Value array(ctx, JS_NewArray(ctx));
  if (array.is_exception()) return JS_EXCEPTION;
  JSValue made = JS_EXCEPTION;
  materialise_input(ctx, [&] { made = fact_objects(ctx, array.release(), source, kind); });
  return made;
}

JSValue report(const NativeCall& call, ReduceCall& into) {
  JSContext* ctx = call.ctx;
  if (!check_arity(call, 1)) return JS_EXCEPTION;
  JSValueConst location = call.args[0];
  if (!JS_IsObject(location)) return throw_type_error(ctx, kNotLocation);
  Value file(ctx, JS_GetPropertyStr(ctx, location, "file"));
  if (file.is_exception()) return JS_EXCEPTION;
  Value line(ctx, JS_GetPropertyStr(ctx, location, "line"));
  if (line.is_exception()) return JS_EXCEPTION;
  Value column(ctx, JS_GetPropertyStr(ctx, location, "column"));
  if (column.is_exception()) return JS_EXCEPTION;
  const std::optional<uint32_t> line_number = as_u32(line.get());
  const std::optional<uint32_t> column_number = as_u32(column.get());
  if (!JS_IsString(file.get()) || !line_number || !column_number) {
    return throw_type_error(ctx, kBadLocation);
  }
  ReduceReport record;
  std::optional<std::string> file_text = to_utf8(ctx, file.get());
  if (!file_text) return JS_EXCEPTION;
  record.file = std::move(*file_text);
  record.line = *line_number;
  record.column = *column_number;
  if (call.args.size() > 1 && !JS_IsUndefined(call.args[1]) && !JS_IsNull(call.args[1])) {
    JSValueConst second = call.args[1];
    Value holder;
    JSValueConst message = second;
    if (JS_IsObject(second)) {
      holder = Value(ctx, JS_GetPropertyStr(ctx, second, "message"));
      if (holder.is_exception()) return JS_EXCEPTION;
      message = holder.get();
    }
    if (!JS_IsString(message)) return throw_type_error(ctx, kBadMessage);
    record.message = to_utf8(ctx, message);
    if (!record.message) return JS_EXCEPTION;
  }
  const uint64_t held =
      sizeof(ReduceReport) + record.file.size() + (record.message ? record.message->size() : 0);
  if (!hold_native_memory(ctx, held)) return JS_ThrowOutOfMemory(ctx);
  into.add_report(std::move(record));
  return JS_UNDEFINED;
}

}  // namespace

std::vector<ReduceReport> ReduceCall::end() {
  ended_ = true;
  facts_.reset();
  std::vector<ReduceReport> out = std::move(reports_);
  reports_.clear();
  return out;
}

void ReduceFactList::for_each(const std::optional<std::string>& kind,
                              const FactVisitor& each) const {
  for (const ReduceFact& fact : facts_) {
    if (!kind || fact.kind == *kind) each(fact.file, fact.json);
  }
}

void append_fact_text(std::string& out, std::string_view file, std::string_view json) {
  const std::string_view body = object_body(json);
  out.reserve(out.size() + body.size() + file.size() + 12);
  out += '{';
  if (!body.empty()) {
    out += body;
    out += ',';
  }
  out += "\"file\":";
  append_path_json(out, file);
  out += '}';
}

JSValue fact_array(JSContext* ctx, const ReduceFactSource& facts,
                   const std::optional<std::string>& kind) {
  const JSValue array = JS_NewArray(ctx);
  if (JS_IsException(array)) return JS_EXCEPTION;
  return fact_objects(ctx, array, facts, kind);
}

Value new_facts_function(JSContext* ctx, std::shared_ptr<ReduceCall> call) {
  auto credited = std::make_shared<Credited>();
  return new_native_function(ctx, "facts", 0,
                             [call = std::move(call), credited](const NativeCall& native) {
                               if (call->ended()) {
                                 return throw_type_error(native.ctx, kEndedCallMessage);
                               }
                               return facts(native, *call->facts(), *credited);
                             });
}

Value new_reduce_report_function(JSContext* ctx, std::shared_ptr<ReduceCall> call) {
  return new_native_function(ctx, "report", 1, [call = std::move(call)](const NativeCall& native) {
    if (call->ended()) return throw_type_error(native.ctx, kEndedCallMessage);
    return report(native, *call);
  });
}

Result<Value, EvalFailure> build_reduce_ctx(JSContext* ctx, const std::vector<std::string>& files,
                                            std::shared_ptr<ReduceCall> call) {
  const auto failed = [ctx] { return Unexpected(exception_text(ctx)); };
  Value object(ctx, JS_NewObject(ctx));
  if (object.is_exception()) return failed();
  // The run's file list is its input, like the facts: it takes none of the ceiling.
  Value list;
  bool made = false;
  materialise_input(ctx, [&] {
    list = Value(ctx, JS_NewArray(ctx));
    if (list.is_exception()) return;
    for (size_t i = 0; i < files.size(); ++i) {
      Value path = new_string(ctx, files[i]);
      if (path.is_exception() ||
          JS_SetPropertyUint32(ctx, list.get(), static_cast<uint32_t>(i), path.release()) < 0) {
        return;
      }
    }
    made = true;
  });
  if (!made) return failed();
  if (!set_property(ctx, object.get(), "files", std::move(list))) return failed();
  Value facts_fn = new_facts_function(ctx, call);
  if (facts_fn.is_exception() || !set_property(ctx, object.get(), "facts", std::move(facts_fn))) {
    return failed();
  }
  Value report_fn = new_reduce_report_function(ctx, std::move(call));
  if (report_fn.is_exception() ||
      !set_property(ctx, object.get(), "report", std::move(report_fn))) {
    return failed();
  }
  return object;
}

}  // namespace ostrivel::js

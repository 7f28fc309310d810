#include "server/message.h"

#include <optional>
#include <utility>
#include <vector>

#include "core/text.h"

namespace ostrivel::server {
namespace {

constexpr std::string_view kUnserializable =
    R"({"jsonrpc":"2.0","error":{"code":-32603,"message":"unserializable"}})";

// Nesting deeper than this inside `id` or `params` is refused; the message itself is level 1.
constexpr int kMaxLevel = 127;

// Builds one JSON value from SAX events. Later members of an object replace earlier ones of the
// same name.
class ValueBuilder {
 public:
  void add(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
    } else {
      top[key_] = std::move(value);
    }
  }

  void open(Json container) {
    if (stack_.empty()) {
      root_ = std::move(container);
      stack_.push_back(&root_);
      return;
    }
    // A pointer to the newest child stays valid: its parent gains no element until it is closed.
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(container));
      stack_.push_back(&top.back());
    } else {
      Json& member = top[key_];
      member = std::move(container);
      stack_.push_back(&member);
    }
  }

  void close() { stack_.pop_back(); }
  void set_key(std::string key) { key_ = std::move(key); }
  Json take() { return std::move(root_); }

 private:
  Json root_;
  std::vector<Json*> stack_;
  std::string key_;
};

// Maps the events of one JSON text to an `Incoming`, refusing everything that is not a message.
class IncomingReader final : public nlohmann::json_sax<Json> {
 public:
  std::optional<Incoming> finish() {
    if (!method_) return std::nullopt;
    Incoming incoming;
    if (id_ && !id_->is_null()) incoming.id = std::move(id_);
    incoming.method = std::move(*method_);
    incoming.params = std::move(params_);
    return incoming;
  }

  bool null() override { return scalar(Json(nullptr)); }
  bool boolean(bool value) override { return scalar(Json(value)); }
  bool number_integer(number_integer_t value) override { return scalar(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(Json(value)); }
  bool string(string_t& value) override { return scalar(Json(std::move(value))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Json::object(), Form::kObject); }
  bool start_array(std::size_t) override { return open(Json::array(), Form::kArray); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (level_ == 1) return enter_member(name);
    if (building()) builder_.set_key(std::move(name));
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Form { kNone, kObject, kArray };
  enum class Slot { kNone, kId, kMethod, kParams, kSkip };

  bool building() const { return slot_ == Slot::kId || slot_ == Slot::kParams; }

  bool enter_member(const std::string& name) {
    bool* seen = nullptr;
    if (name == "id") {
      slot_ = Slot::kId;
      seen = &seen_id_;
    } else if (name == "method") {
      slot_ = Slot::kMethod;
      seen = &seen_method_;
    } else if (name == "params") {
      slot_ = Slot::kParams;
      seen = &seen_params_;
    } else {
      slot_ = Slot::kSkip;
      return true;
    }
    if (*seen) return false;
    *seen = true;
    return true;
  }

  // A value begins directly inside the message: in the array form its position names its slot.
  bool begin_top_value() {
    if (form_ != Form::kArray) return true;
    switch (elements_++) {
      case 0:
        slot_ = Slot::kId;
        return true;
      case 1:
        slot_ = Slot::kMethod;
        return true;
      case 2:
        slot_ = Slot::kParams;
        return true;
      default:
        return false;
    }
  }

  // A whole value of the current slot has been read.
  bool deliver(Json value) {
    switch (slot_) {
      case Slot::kId:
        id_ = std::move(value);
        return true;
      case Slot::kMethod:
        if (!value.is_string()) return false;
        method_ = value.get<std::string>();
        return true;
      case Slot::kParams:
        params_ = std::move(value);
        return true;
      default:
        return true;
    }
  }

  bool scalar(Json value) {
    if (level_ == 0) return false;  // a bare scalar is no message
    if (level_ == 1) return begin_top_value() && deliver(std::move(value));
    if (building()) builder_.add(std::move(value));
    return true;
  }

  bool open(Json container, Form form) {
    if (level_ == 0) {
      form_ = form;
      level_ = 1;
      return true;
    }
    if (level_ == 1) {
      if (!begin_top_value()) return false;
      if (slot_ == Slot::kMethod) return false;
    }
    ++level_;
    if (!building()) return true;
    if (level_ > kMaxLevel) return false;
    builder_.open(std::move(container));
    return true;
  }

  bool close() {
    if (level_ == 1) {
      level_ = 0;
      return form_ != Form::kArray || elements_ >= 2;
    }
    --level_;
    if (!building()) return true;
    builder_.close();
    if (level_ == 1) return deliver(builder_.take());
    return true;
  }

  Form form_ = Form::kNone;
  int level_ = 0;  // arrays and objects open around the current event
  int elements_ = 0;
  Slot slot_ = Slot::kNone;
  bool seen_id_ = false, seen_method_ = false, seen_params_ = false;
  std::optional<Json> id_;
  std::optional<std::string> method_;
  Json params_;
  ValueBuilder builder_;
};

// The code unit of the `\uXXXX` escape at `at`, if one is there.
std::optional<uint32_t> unicode_escape(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  uint32_t unit = 0;
  for (size_t k = 2; k < 6; ++k) {
    const int digit = core::hex_digit_value(text[at + k]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<uint32_t>(digit);
  }
  return unit;
}

bool is_high_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// `text` with every unpaired surrogate escape written as `\ufffd`, which is as long, or nothing
// when it has none. The grammar of JSON admits such escapes (a peer's JSON.stringify writes one
// for a lone surrogate), but the JSON reader refuses them; they stand for no character, and
// text that is not valid Unicode becomes U+FFFD everywhere else in the program. Escapes are
// found by pairing each backslash with the character after it, as inside a string; a backslash
// outside a string makes the text invalid whatever follows it, and stays.
std::optional<std::string> replace_lone_surrogates(std::string_view text) {
  std::optional<std::string> fixed;
  size_t at = text.find('\\');
  while (at != std::string_view::npos && at + 1 < text.size()) {
    size_t next = at + 2;
    if (const std::optional<uint32_t> unit = unicode_escape(text, at)) {
      next = at + 6;
      const std::optional<uint32_t> low = unicode_escape(text, next);
      if (is_high_surrogate(*unit) && low && is_low_surrogate(*low)) {
        next += 6;
      } else if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
        if (!fixed) fixed.emplace(text);
        fixed->replace(at + 2, 4, "fffd");
      }
    }
    at = text.find('\\', next);
  }
  return fixed;
}

void append_member(std::string& out, std::string_view name, std::string_view value) {
  out += ",\"";
  out += name;
  out += "\":";
  out += value;
}

}  // namespace

Outgoing reply_to(const Incoming& request, MethodOutcome outcome) {
  Outgoing reply;
  reply.id = request.id;
  if (Json* result = std::get_if<Json>(&outcome)) {
    reply.result = std::move(*result);
  } else {
    reply.error = std::get<RpcError>(std::move(outcome));
  }
  return reply;
}

Outgoing notification(std::string method, Json params) {
  Outgoing message;
  message.method = std::move(method);
  message.params = std::move(params);
  return message;
}

std::string serialize_outgoing(const Outgoing& message) {
  std::optional<std::string> jsonrpc = to_compact_json(message.jsonrpc);
  if (!jsonrpc) return std::string(kUnserializable);
  std::string out = "{\"jsonrpc\":" + *jsonrpc;
  const auto member = [&out](std::string_view name, const Json& value) {
    std::optional<std::string> text = to_compact_json(value);
    if (!text) return false;
    append_member(out, name, *text);
    return true;
  };
  bool ok = true;
  if (message.id) ok = ok && member("id", *message.id);
  if (message.result) ok = ok && member("result", *message.result);
  if (message.error) {
    Json error;
    error["code"] = message.error->code;
    error["message"] = message.error->message;
    // `code` sorts before `message`, so the ordered object writes them in field order.
    ok = ok && member("error", error);
  }
  if (message.method) ok = ok && member("method", *message.method);
  if (message.params) ok = ok && member("params", *message.params);
  if (!ok) return std::string(kUnserializable);
  out += "}";
  return out;
}

std::optional<Incoming> deserialize_incoming(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;  // the JSON reader would skip it
  const std::optional<std::string> fixed = replace_lone_surrogates(text);
  IncomingReader reader;
  if (!Json::sax_parse(fixed ? std::string_view(*fixed) : text, &reader, Json::input_format_t::json,
                       /*strict=*/true)) {
    return std::nullopt;
  }
  return reader.finish();
}

}  // namespace ostrivel::server

/*
 * Carries calls from the page to bound methods and turns each outcome into JSON text.
 * ParseBridgeMessage unpacks an incoming message, Dispatch parses the arguments, makes the call
 * and wraps its result or error, and AnswerUnknownMessage replies to operations that are not
 * recognised. BridgeScript prepares the script for the page's side by filling in the transport
 * description.
 */
#include "shell/bridge.hpp"

#include <exception>

#include "base/quote.hpp"
#include "shell/assets.hpp"

namespace tl::shell {
namespace {

// Tolerates invalid UTF-8 in texts that come from outside (file names in error messages), which
// the library's default dump would throw on.
std::string Dump(const OrderedJson& j) {
  return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace

std::string BridgeScript(const OrderedJson& transport) {
  std::string script(BridgeSource());
  static constexpr std::string_view kPlaceholder = "__TL_TRANSPORT__";
  // Searches from the end, so only the last occurrence is replaced and an earlier mention stays as
  // text. Without a placeholder the script is returned unchanged.
  size_t at = script.rfind(kPlaceholder);
  if (at != std::string::npos) script.replace(at, kPlaceholder.size(), Dump(transport));
  return script;
}

std::string AnswerOk(const std::string& resultJson, uint64_t seq) {
  OrderedJson a;
  a["ok"] = true;
  // Stored as a string, not as nested JSON: a result {"n":1} travels as "{\"n\":1}", and the
  // receiver has to parse it a second time.
  a["result"] = resultJson;
  a["seq"] = seq;
  return Dump(a);
}

std::string AnswerError(const std::string& text) {
  OrderedJson a;
  a["ok"] = false;
  a["error"] = text;
  return Dump(a);
}

std::string Dispatch(Bound& bound, std::string_view method, std::string_view argsJson,
                     uint64_t seq) {
  // A call without arguments may send nothing at all; it is treated as an empty array.
  if (argsJson.empty()) argsJson = "[]";
  Result<Json> args = ParseJson(argsJson);
  if (!args) return AnswerError(fmt::format("{}: malformed arguments: {}", method, args.error()));
  if (!args->is_array()) {
    return AnswerError(fmt::format("{}: the arguments are not a JSON array", method));
  }
  // Exceptions from the bound method, or from writing its result, become error answers here, so
  // the page gets a reply instead of the exception reaching the caller.
  try {
    Result<OrderedJson> r = bound.Call(method, *args);
    if (!r) return AnswerError(r.error().message());
    return AnswerOk(Dump(*r), seq);
  } catch (const std::exception& e) {
    return AnswerError(fmt::format("{} failed: {}", method, e.what()));
  } catch (...) {
    return AnswerError(fmt::format("{} failed", method));
  }
}

// Never fails: text that is not a JSON object, or a member that is not a string, leaves the
// matching fields at their initial values.
BridgeMessage ParseBridgeMessage(std::string_view text) {
  BridgeMessage m;
  Result<Json> j = ParseJson(text);
  if (!j || !j->is_object()) return m;
  auto str = [&](const char* key, std::string& out) {
    auto it = j->find(key);
    if (it != j->end() && it->is_string()) out = it->get<std::string>();
  };
  str("op", m.Op);
  str("method", m.Method);
  str("args", m.Args);
  return m;
}

std::string AnswerUnknownMessage(const BridgeMessage& m) {
  // Op is empty both when the text could not be parsed and when it carried no usable "op", so the
  // two share one answer.
  if (m.Op.empty()) return AnswerError("the launcher cannot read this message");
  return AnswerError(fmt::format("the launcher knows no operation {}", Quote(m.Op)));
}

}  // namespace tl::shell

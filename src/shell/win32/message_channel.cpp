#include "shell/win32/message_channel.hpp"

#include "shell/bridge.hpp"

namespace tl::shell {
namespace {

std::string Dump(const OrderedJson& j) {
  return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// The message's id when it is a whole number; 0 (which the page never uses) otherwise.
int64_t IdOf(std::string_view text) {
  Result<Json> j = ParseJson(text);
  if (!j || !j->is_object()) return 0;
  auto it = j->find("id");
  if (it == j->end() || !it->is_number_integer()) return 0;
  return it->get<int64_t>();
}

}  // namespace

std::string MessageChannel::EventMessage(std::string_view event, std::string_view data,
                                         uint64_t seq) {
  OrderedJson m;
  m["event"] = event;
  m["data"] = data;
  m["seq"] = seq;
  return Dump(m);
}

std::string MessageChannel::AnswerMessage(int64_t id, std::string_view envelope) {
  OrderedJson m;
  m["id"] = id;
  m["answer"] = envelope;
  return Dump(m);
}

void MessageChannel::Emit(std::string_view event, std::string json) {
  // Numbering and queueing under one lock: two threads emitting at once must not reach the page
  // in the opposite order of their numbers, or the page would end on the older state.
  std::lock_guard lock(emitMu_);
  uint64_t n = ++seq_;
  ports_.toWindow(
      [this, event = std::string(event), json = std::move(json), n] { Deliver(event, json, n); });
}

void MessageChannel::Deliver(const std::string& event, const std::string& json, uint64_t seq) {
  delivered_[event] = {json, seq};
  ports_.toPage(EventMessage(event, json, seq));
}

std::string MessageChannel::Latest() const {
  OrderedJson all = OrderedJson::object();
  for (const auto& [event, sent] : delivered_) {
    all[event] = {{"data", sent.first}, {"seq", sent.second}};
  }
  return Dump(all);
}

void MessageChannel::OnPageMessage(std::string_view text) {
  int64_t id = IdOf(text);
  if (id == 0) return;  // nobody waits for an answer it could not be matched to
  BridgeMessage m = ParseBridgeMessage(text);
  if (m.Op == "latest") {
    ports_.toPage(AnswerMessage(id, AnswerOk(Latest(), seq_)));
    return;
  }
  if (m.Op != "call" || bound_ == nullptr) {
    ports_.toPage(AnswerMessage(id, AnswerUnknownMessage(m)));
    return;
  }
  ports_.toWorker([this, id, m = std::move(m)] {
    std::string envelope = Dispatch(*bound_, m.Method, m.Args, seq_);
    ports_.toWindow(
        [this, id, envelope = std::move(envelope)] { ports_.toPage(AnswerMessage(id, envelope)); });
  });
}

}  // namespace tl::shell

// The native end of the page's bridge in the Windows window: the web view's message channel
// carries the page's calls in, and the answers and the controller's events out.
//
// From the page: {"op":"call","id":n,"method":...,"args":"<json array>"} or {"op":"latest","id":n}.
// To the page:   {"id":n,"answer":"<envelope of bridge.hpp>"}
//                {"event":name,"data":"<json>","seq":n}
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace tl::shell {

// Emit from any thread; OnPageMessage and Bind on the window's thread. emitMu_ orders the event
// numbers with the window thread's queue; delivered_ belongs to the window's thread.
class MessageChannel {
 public:
  struct Ports {
    // Runs a task on the window's thread; false when the window is gone.
    std::function<bool(std::function<void()>)> toWindow;
    // Runs a call on a worker thread, so that a slow call never stalls the window.
    std::function<void(std::function<void()>)> toWorker;
    // Window thread: hands a message (JSON text) to the page; does nothing without a page.
    std::function<void(const std::string&)> toPage;
  };

  explicit MessageChannel(Ports ports) : ports_(std::move(ports)) {}

  void Bind(Bound& bound) { bound_ = &bound; }

  // Numbers the event and sends it; the page receives events in the order of their numbers.
  void Emit(std::string_view event, std::string json);

  // One message the page posted. Every message that carries an id is answered, the unreadable
  // ones with an error; the call itself runs on a worker.
  void OnPageMessage(std::string_view text);

  // The number of the last event emitted (0 before the first).
  uint64_t Seq() const { return seq_; }

  static std::string EventMessage(std::string_view event, std::string_view data, uint64_t seq);
  static std::string AnswerMessage(int64_t id, std::string_view envelope);

 private:
  void Deliver(const std::string& event, const std::string& json, uint64_t seq);
  std::string Latest() const;

  Ports ports_;
  Bound* bound_ = nullptr;
  std::mutex emitMu_;
  std::atomic<uint64_t> seq_{0};
  // The latest event of each name, for a document that starts after it was sent.
  std::map<std::string, std::pair<std::string, uint64_t>> delivered_;
};

}  // namespace tl::shell

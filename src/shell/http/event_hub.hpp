// Fans the controller's events out to the page's event streams (server-sent events).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tl::shell {

// Publish and Close from any thread; Next from each stream's connection thread. mu_ guards all
// fields.
class EventHub {
 public:
  // Where one stream stands; fresh for each connection. Its fields belong to the hub's lock.
  struct Cursor {
    uint64_t Seen = 0;
    bool Started = false;
    bool Ended = false;
  };

  void Publish(std::string_view event, std::string data);
  // Ends every stream; later events are dropped.
  void Close();
  // Ends one stream: its Next answers false from now on, a waiting one at once.
  void End(Cursor& cursor);
  bool Closed();

  // Appends to out the frames the stream has not had yet: at its start the latest event of
  // each name (so a page that connects late still gets the first "snapshot"), afterwards every
  // event in order. Waits up to `wait` for one when there is none; out stays empty on timeout.
  // False once the hub is closed.
  bool Next(Cursor& cursor, std::string& out, std::chrono::milliseconds wait);

  // The number of the last event published (0 before the first).
  uint64_t Seq();

  // One event as the bridge script reads it: a "data:" line with
  // {"event":..,"data":"<json>","seq":n}.
  static std::string Frame(std::string_view event, std::string_view data, uint64_t seq);

 private:
  struct Entry {
    uint64_t Seq = 0;
    std::string Event;
    std::string Data;
  };
  void AppendLatestAfter(uint64_t seq, std::string& out);

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Entry> recent_;
  std::map<std::string, Entry, std::less<>> latest_;
  uint64_t seq_ = 0;
  bool closed_ = false;
};

}  // namespace tl::shell

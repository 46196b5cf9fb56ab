/*
 * Numbers each published event and keeps it twice, in a bounded queue of recent events and in a
 * map of the latest per name. A stream has no queue of its own, only a cursor with the last number
 * it was given, which Next compares with seq_ to choose what to append. Publish, Close and End
 * change state under mu_ and then wake all the waiting streams, which share one condition
 * variable.
 */
#include "shell/http/event_hub.hpp"

#include <algorithm>
#include <vector>

#include "base/json.hpp"

namespace tl::shell {
namespace {

// A stream that falls further behind than this is brought up to date with the latest event of
// each name instead of every event it missed.
constexpr size_t kRecentEvents = 256;

}  // namespace

std::string EventHub::Frame(std::string_view event, std::string_view data, uint64_t seq) {
  OrderedJson j;
  j["event"] = event;
  j["data"] = data;
  j["seq"] = seq;
  // The default error handler throws on invalid UTF-8; this one writes a replacement character.
  // Line breaks in data come out escaped, so the blank line at the end is the only one in the
  // frame.
  return "data: " + j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace) + "\n\n";
}

void EventHub::Publish(std::string_view event, std::string data) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    Entry e{++seq_, std::string(event), std::move(data)};
    // The map takes a copy, so it must come before the move into the queue.
    latest_.insert_or_assign(e.Event, e);
    recent_.push_back(std::move(e));
    if (recent_.size() > kRecentEvents) recent_.pop_front();
  }
  cv_.notify_all();
}

void EventHub::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

void EventHub::End(Cursor& cursor) {
  {
    std::lock_guard lock(mu_);
    cursor.Ended = true;
  }
  cv_.notify_all();
}

uint64_t EventHub::Seq() {
  std::lock_guard lock(mu_);
  return seq_;
}

bool EventHub::Closed() {
  std::lock_guard lock(mu_);
  return closed_;
}

void EventHub::AppendLatestAfter(uint64_t seq, std::string& out) {
  std::vector<const Entry*> newer;
  for (const auto& [name, e] : latest_) {
    if (e.Seq > seq) newer.push_back(&e);
  }
  // The map is ordered by name; sorting by number restores the order of publishing.
  std::sort(newer.begin(), newer.end(), [](auto* a, auto* b) { return a->Seq < b->Seq; });
  for (const Entry* e : newer) out += Frame(e->Event, e->Data, e->Seq);
}

bool EventHub::Next(Cursor& cursor, std::string& out, std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  if (closed_ || cursor.Ended) return false;
  if (!cursor.Started) {
    cursor.Started = true;
    AppendLatestAfter(0, out);
    cursor.Seen = seq_;
    if (!out.empty()) return true;
  }
  cv_.wait_for(lock, wait, [&] { return closed_ || cursor.Ended || seq_ > cursor.Seen; });
  if (closed_ || cursor.Ended) return false;
  // A timeout: out gets nothing and the stream goes on.
  if (seq_ == cursor.Seen) return true;
  // With Seen at 10, a queue that starts at 12 has lost event 11, so the latest of each name stand
  // in; one that starts at 11 has lost nothing.
  if (recent_.empty() || recent_.front().Seq > cursor.Seen + 1) {
    AppendLatestAfter(cursor.Seen, out);
  } else {
    for (const Entry& e : recent_) {
      if (e.Seq > cursor.Seen) out += Frame(e.Event, e.Data, e.Seq);
    }
  }
  cursor.Seen = seq_;
  return true;
}

}  // namespace tl::shell

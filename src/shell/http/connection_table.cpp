#include "shell/http/connection_table.hpp"

#include <algorithm>

namespace tl::shell {

uint64_t ConnectionTable::NextArrival() {
  std::lock_guard lock(mu_);
  return ++arrivals_;
}

void ConnectionTable::Enter(Connection& c) {
  std::lock_guard lock(mu_);
  live_.push_back(&c);
  // Stop walked the list before this connection was in it, so the cut-off happens here.
  if (stopped_) {
    c.cutOff = true;
    c.stream.Interrupt();
  }
}

void ConnectionTable::Leave(Connection& c) {
  std::lock_guard lock(mu_);
  live_.remove(&c);
  // Its thread is on its way back to the pool, which counts it from there.
  if (c.forAnother) --relieving_;
}

bool ConnectionTable::Waiting(Connection& c) {
  std::lock_guard lock(mu_);
  c.stage = Connection::Stage::Waiting;
  c.since = SocketStream::Clock::now();
  // One done with its request may give way at once; one not yet served first has its moment.
  Relieve(c.served ? &c : nullptr);
  return !stopped_ && !c.cutOff;
}

bool ConnectionTable::Settled(Connection& c) {
  std::lock_guard lock(mu_);
  Relieve(&c);
  return !stopped_ && !c.cutOff;
}

bool ConnectionTable::Arrived(Connection& c, bool wholeHead) {
  std::lock_guard lock(mu_);
  c.stage = wholeHead ? Connection::Stage::Serving : Connection::Stage::Reading;
  c.since = SocketStream::Clock::now();
  c.endStream = nullptr;
  if (c.served) c.arrival = ++arrivals_;
  return !stopped_ && !c.cutOff;
}

void ConnectionTable::Unmet(size_t connections) {
  std::lock_guard lock(mu_);
  unmet_ = connections;
  Relieve(nullptr);
}

void ConnectionTable::Serving(Connection& c) {
  std::lock_guard lock(mu_);
  c.stage = Connection::Stage::Serving;
  c.served = true;
}

void ConnectionTable::Streaming(Connection& c, std::function<void()> end) {
  std::lock_guard lock(mu_);
  c.stage = Connection::Stage::Streaming;
  c.endStream = std::move(end);
  size_t streams = 0;
  Connection* oldest = nullptr;
  for (Connection* other : live_) {
    if (other->stage != Connection::Stage::Streaming || other->cutOff) continue;
    ++streams;
    if (oldest == nullptr || other->arrival < oldest->arrival) oldest = other;
  }
  // The oldest may be this one, when a request that came earlier began its stream later.
  if (streams > maxStreams_ && oldest != nullptr) {
    oldest->cutOff = true;
    if (oldest->endStream) oldest->endStream();
  }
}

void ConnectionTable::Relieve(Connection* self) {
  while (unmet_ > relieving_) {
    Connection* next = NextToCut(self);
    if (next == nullptr) return;
    if (next == self) self = nullptr;
    CutOff(*next);
    next->forAnother = true;
    ++relieving_;
  }
}

// The oldest of those waiting for a request, then self, then the oldest of those still sending
// one: a request that has begun to come is nearer to being answered. Only those that have had
// their moment count.
Connection* ConnectionTable::NextToCut(Connection* self) {
  const auto settled = SocketStream::Clock::now() - settle_;
  Connection* waiting = nullptr;
  Connection* reading = nullptr;
  for (Connection* c : live_) {
    if (c == self || c->cutOff || c->since > settled) continue;
    Connection** oldest = nullptr;
    if (c->stage == Connection::Stage::Waiting) oldest = &waiting;
    if (c->stage == Connection::Stage::Reading) oldest = &reading;
    if (oldest != nullptr && (*oldest == nullptr || c->since < (*oldest)->since)) *oldest = c;
  }
  if (waiting != nullptr) return waiting;
  if (self != nullptr && !self->cutOff) return self;
  return reading;
}

void ConnectionTable::CutOff(Connection& c) {
  c.cutOff = true;
  c.stream.Interrupt();
}

void ConnectionTable::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  for (Connection* c : live_) {
    if (c->stage == Connection::Stage::Waiting || c->stage == Connection::Stage::Reading) {
      CutOff(*c);
    }
  }
}

}  // namespace tl::shell

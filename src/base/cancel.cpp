/*
 * Waits on a condition variable that nobody notifies, so a wait ends by timeout or stop request.
 */
#include "base/cancel.hpp"

#include <condition_variable>
#include <mutex>

namespace tl {

bool SleepFor(std::chrono::milliseconds d, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate stays false either way, so the token tells the two endings apart.
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

}  // namespace tl

// Cancellation is a std::stop_token; waits that must end early on cancel go through here.
#pragma once

#include <chrono>
#include <stop_token>

namespace tl {

// Sleeps for d or until the token is cancelled; true when the full time passed.
bool SleepFor(std::chrono::milliseconds d, std::stop_token stop);

}  // namespace tl

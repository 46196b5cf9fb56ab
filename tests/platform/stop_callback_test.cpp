// Cancellation reaches a request through a std::stop_callback. A cancel that lands as the request
// ends destroys that callback while the cancelling thread still runs it, and the destructor waits
// for it: that wait must end on every system the launcher is built for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>

#include "support/testsupport.hpp"

namespace tl::platform {
namespace {

TEST(StopCallbackTest, EndingOneWhileAnotherThreadRunsItReturns) {
  // On the thread of its own, so that a wait that never ends fails the test instead of hanging it.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread rounds([finished] {
    for (int round = 0; round < 500; ++round) {
      std::stop_source source;
      std::atomic<bool> running{false};
      std::thread canceller;
      {
        std::stop_callback callback(source.get_token(), [&running] {
          running = true;
          // Long enough that the destructor below stops spinning and sleeps.
          const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
          while (std::chrono::steady_clock::now() < until) {
          }
        });
        canceller = std::thread([&source] { source.request_stop(); });
        while (!running) {
        }
      }
      canceller.join();
    }
    *finished = true;
  });
  const bool ended = test::WaitFor([&] { return finished->load(); }, std::chrono::seconds(60));
  if (ended) {
    rounds.join();
  } else {
    rounds.detach();
  }
  EXPECT_TRUE(ended) << "a stop callback's destructor slept through the end of its callback";
}

}  // namespace
}  // namespace tl::platform

// Handing work to the window's thread: order, one wake for many tasks, and the closed queue.
#include "shell/win32/ui_queue.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>
#include <vector>

namespace tl::shell {
namespace {

TEST(UiQueue, RunsTasksInOrderWithOneWakeForMany) {
  int wakes = 0;
  UiQueue q([&] { return ++wakes, true; });
  std::vector<int> ran;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(q.Post([&ran, i] { ran.push_back(i); }));
  EXPECT_EQ(wakes, 1);
  q.RunPending();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  // A task that posts waits for the next round and asks for a wake of its own.
  q.Post([&] {
    q.Post([&] { ran.push_back(6); });
    ran.push_back(5);
  });
  EXPECT_EQ(wakes, 2);
  q.RunPending();
  EXPECT_EQ(ran.back(), 5);
  EXPECT_EQ(wakes, 3);
  q.RunPending();
  EXPECT_EQ(ran.back(), 6);
}

TEST(UiQueue, AFailedWakeIsAskedForAgain) {
  std::vector<bool> answers = {false, true};
  size_t asked = 0;
  UiQueue q([&] { return answers[std::min(asked++, answers.size() - 1)]; });
  q.Post([] {});
  q.Post([] {});
  EXPECT_EQ(asked, 2u);
  q.Post([] {});
  EXPECT_EQ(asked, 2u);
}

TEST(UiQueue, AClosedQueueDropsAndRefuses) {
  UiQueue q([] { return true; });
  bool ran = false;
  auto owned = std::make_shared<int>(1);
  q.Post([&ran, owned] { ran = true; });
  q.Close();
  EXPECT_EQ(owned.use_count(), 1);  // the dropped task's captures are released at once
  EXPECT_FALSE(q.Post([&ran] { ran = true; }));
  q.RunPending();
  EXPECT_FALSE(ran);
}

// A stand-in for the window's message loop: the wake is a flag the loop thread waits for.
TEST(UiQueue, TasksFromManyThreadsRunOnTheWindowsThreadOnly) {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
  UiQueue q([&] {
    std::lock_guard lock(mu);
    woken = true;
    cv.notify_one();
    return true;
  });
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread::id> where;
  std::vector<int> lastOf(kThreads, -1);
  bool inOrder = true;
  int done = 0;
  std::thread::id windowId;
  std::thread window([&] {
    windowId = std::this_thread::get_id();
    while (done < kThreads * kEach) {
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return woken; });
        woken = false;
      }
      q.RunPending();
    }
  });
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        q.Post([&, t, i] {
          where.push_back(std::this_thread::get_id());
          inOrder = inOrder && lastOf[t] == i - 1;
          lastOf[t] = i;
          ++done;
        });
      }
    });
  }
  for (auto& p : posters) p.join();
  window.join();
  EXPECT_TRUE(inOrder);
  ASSERT_EQ(where.size(), size_t{kThreads * kEach});
  for (auto id : where) EXPECT_EQ(id, windowId);
}

}  // namespace
}  // namespace tl::shell

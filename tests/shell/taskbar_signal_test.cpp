// What the taskbar button shows and when the window asks for the player, over whole courses of
// the controller's work: each case feeds its reports in order and checks every step.
#include "shell/taskbar_signal.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tl::shell {
namespace {

using Stage = Work::Stage;
using State = TaskbarView::State;

// One step of a case: `work` and `inFront` go into the signal, while `expect` and `attention` are
// what must hold after it. A step's expectations depend on the reports before it in the same case,
// so reordering or removing one can change what later ones should expect.
struct Report {
  Work work;
  bool inFront;
  // The whole view the button should hold after this step, given even when the step changes
  // nothing.
  TaskbarView expect;
  // Belongs to this step alone and does not carry over: a second Finished in a row expects false
  // although the first expected true.
  bool attention;
};

constexpr bool kFront = true;
constexpr bool kBehind = false;

// Leaving out the counts gives a total of 0, which the cases use for a report without progress.
// After 40 of 100, a bare Pending is expected to show Paused at 40 of 100, not at 0.
Work At(Stage s, int64_t done = 0, int64_t total = 0) {
  return {.At = s, .DoneBytes = done, .TotalBytes = total};
}

struct Case {
  const char* name;
  std::vector<Report> reports;
};

// Also the view each case starts from, so a first report that expects it must produce no update at
// all.
const TaskbarView kNone{};

// Clamping is covered by the last case: -5 of 100 shows 0, 150 of 100 shows 100, and 7 of -1 has
// no usable total, so the view stays at 100 of 100 and no update is due.
TEST(TaskbarSignal, FollowsTheWork) {
  const Case cases[] = {
      {"an install watched to its end",
       {{At(Stage::Idle), kFront, kNone, false},
        {At(Stage::Pending), kFront, kNone, false},
        {At(Stage::Running), kFront, {State::Normal, 0, 0}, false},
        {At(Stage::Running, 30, 100), kFront, {State::Normal, 30, 100}, false},
        {At(Stage::Running, 100, 100), kFront, {State::Normal, 100, 100}, false},
        {At(Stage::Finished), kFront, kNone, false}}},
      {"an install that ends behind other windows asks once",
       {{At(Stage::Running, 30, 100), kFront, {State::Normal, 30, 100}, false},
        {At(Stage::Running, 100, 100), kBehind, {State::Normal, 100, 100}, false},
        {At(Stage::Finished), kBehind, kNone, true},
        {At(Stage::Finished), kBehind, kNone, false},
        {At(Stage::Idle), kBehind, kNone, false},
        {At(Stage::Finished), kBehind, kNone, false}}},
      {"its last record cleared before the end keeps the bar",
       {{At(Stage::Running, 100, 100), kBehind, {State::Normal, 100, 100}, false},
        {At(Stage::Running), kBehind, {State::Normal, 100, 100}, false},
        {At(Stage::Finished), kBehind, kNone, true}}},
      {"paused holds the bar where it stopped and resumes from there",
       {{At(Stage::Running, 40, 100), kBehind, {State::Normal, 40, 100}, false},
        {At(Stage::Pending), kBehind, {State::Paused, 40, 100}, false},
        {At(Stage::Pending), kBehind, {State::Paused, 40, 100}, false},
        {At(Stage::Running), kFront, {State::Normal, 40, 100}, false},
        {At(Stage::Running, 55, 100), kFront, {State::Normal, 55, 100}, false},
        {At(Stage::Finished), kBehind, kNone, true}}},
      {"a failure behind other windows shows red and asks once",
       {{At(Stage::Running, 20, 100), kBehind, {State::Normal, 20, 100}, false},
        {At(Stage::Failed), kBehind, {State::Error, 20, 100}, true},
        {At(Stage::Failed), kBehind, {State::Error, 20, 100}, false},
        {At(Stage::Idle), kBehind, kNone, false}}},
      {"a failure in front shows red without asking",
       {{At(Stage::Running, 20, 100), kFront, {State::Normal, 20, 100}, false},
        {At(Stage::Failed), kFront, {State::Error, 20, 100}, false},
        {At(Stage::Running), kFront, {State::Normal, 20, 100}, false}}},
      {"resting phases no run led to show nothing and ask nothing",
       {{At(Stage::Idle), kBehind, kNone, false},
        {At(Stage::Failed), kBehind, kNone, false},
        {At(Stage::Pending), kBehind, kNone, false},
        {At(Stage::Finished), kBehind, kNone, false}}},
      {"a run stopped before its first record",
       {{At(Stage::Running), kBehind, {State::Normal, 0, 0}, false},
        {At(Stage::Pending), kBehind, {State::Paused, 0, 0}, false},
        {At(Stage::Idle), kBehind, kNone, false}}},
      {"counts outside the total are held to it",
       {{At(Stage::Running, -5, 100), kFront, {State::Normal, 0, 100}, false},
        {At(Stage::Running, 150, 100), kFront, {State::Normal, 100, 100}, false},
        {At(Stage::Running, 7, -1), kFront, {State::Normal, 100, 100}, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, since the signal remembers earlier reports; the case of resting
    // phases holds only if no run came before.
    TaskbarSignal signal;
    TaskbarView shown;
    for (size_t i = 0; i < c.reports.size(); ++i) {
      SCOPED_TRACE(i);
      const Report& r = c.reports[i];
      // Called once per report: a repeated call would count as another report and could use up the
      // one request for attention.
      TaskbarSignal::Step step = signal.Next(r.work, r.inFront);
      // The button hears of a view only when it changes.
      EXPECT_EQ(step.Show.has_value(), r.expect != shown);
      // Keeps the last view sent, as the button would. When Paused at 40 of 100 is reported twice,
      // the second step sends nothing and the kept view must still match.
      if (step.Show) shown = *step.Show;
      EXPECT_EQ(shown, r.expect);
      EXPECT_EQ(step.Attention, r.attention);
    }
  }
}

}  // namespace
}  // namespace tl::shell

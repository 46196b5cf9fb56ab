#include "shell/taskbar_signal.hpp"

#include <algorithm>

namespace tl::shell {

TaskbarSignal::Step TaskbarSignal::Next(const Work& work, bool inFront) {
  using Stage = Work::Stage;
  using State = TaskbarView::State;
  const bool ran = last_ == Stage::Running;
  // A paused or failed run keeps its bar where it stopped for as long as the stage lasts.
  auto stopped = [&](State as) {
    return ran || view_.Shows == as ? TaskbarView{as, view_.Done, view_.Total} : TaskbarView{};
  };
  TaskbarView next;
  switch (work.At) {
    case Stage::Running:
      if (work.TotalBytes > 0) {
        const auto total = static_cast<uint64_t>(work.TotalBytes);
        const auto done =
            static_cast<uint64_t>(std::clamp<int64_t>(work.DoneBytes, 0, work.TotalBytes));
        next = {State::Normal, done, total};
      } else {
        // Between records (a run's start, its last step): the bar stays where it was.
        next = {State::Normal, view_.Done, view_.Total};
      }
      break;
    case Stage::Pending:
      next = stopped(State::Paused);
      break;
    case Stage::Failed:
      next = stopped(State::Error);
      break;
    case Stage::Idle:
    case Stage::Finished:
      break;
  }
  Step step;
  if (next != view_) step.Show = next;
  step.Attention = ran && !inFront && (work.At == Stage::Finished || work.At == Stage::Failed);
  view_ = next;
  last_ = work.At;
  return step;
}

}  // namespace tl::shell

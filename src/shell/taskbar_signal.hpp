// What the window's taskbar button shows of the controller's work, and when the window asks for
// the player's attention. Both desktop windows decide it here and only apply the outcome.
#pragma once

#include <cstdint>
#include <optional>

#include "shell/shell.hpp"

namespace tl::shell {

struct TaskbarView {
  enum class State { None, Normal, Paused, Error };
  State Shows = State::None;
  // The bar's fill, Done of Total; 0 of 0 when nothing is known.
  uint64_t Done = 0;
  uint64_t Total = 0;

  bool operator==(const TaskbarView&) const = default;
};

// Fed every report of the work in order, on the window's UI thread.
class TaskbarSignal {
 public:
  struct Step {
    std::optional<TaskbarView> Show;  // the button's new view, only when it changed
    bool Attention = false;           // ask for the player: a run ended behind other windows
  };

  // inFront: the window is the one the player is using.
  Step Next(const Work& work, bool inFront);

 private:
  Work::Stage last_ = Work::Stage::Idle;
  TaskbarView view_;
};

}  // namespace tl::shell

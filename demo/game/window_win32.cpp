// The Windows demo game plays without a window: it runs under Wine on machines with no display,
// and the launcher sees the same log lines, exit codes and control files either way.
#include "game.hpp"

namespace tl::demo {

bool OpenDisplay(int&, char**&) {
  return false;
}

int RunWindow(const GameInfo&, GameLog& log, Control& control) {
  return RunHeadless(log, control, std::chrono::seconds(0));
}

}  // namespace tl::demo

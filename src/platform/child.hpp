// Child processes that the launcher starts and waits for (the game). Programs it does not wait
// for go through detached.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tl::platform {

struct ChildSpec {
  std::filesystem::path Exe;      // run as it is, never looked up in PATH nor through a shell
  std::vector<std::string> Args;  // each one argument, after the program's own name
  std::filesystem::path Dir;      // working folder of the child
  // "NAME=value" entries added after the launcher's own environment; each replaces an inherited
  // variable of the same name.
  std::vector<std::string> ExtraEnv;
};

// How a reaped child ended: its exit status, or none when it was ended by a signal.
struct ChildExit {
  std::optional<uint32_t> Status;
  int Signal = 0;
  std::string SignalName;  // the system's name for the signal ("Killed"), when there is one
};

// Starts the child with its standard streams on the null device and none of the launcher's other
// open files, in a session of its own so that closing the launcher's terminal does not end it.
// Answers its process id once it runs.
[[nodiscard]] Result<int64_t> SpawnChild(const ChildSpec& request);

// Blocks until the child ends and reaps it. Exactly one caller may wait for a given child.
[[nodiscard]] Result<ChildExit> WaitChild(int64_t pid);

// Ends a started child at once, without giving it a chance to clean up; its WaitChild then
// returns. Only for a child whose WaitChild has not yet returned.
void KillChild(int64_t pid);

}  // namespace tl::platform

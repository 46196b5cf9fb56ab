// Takes the single-instance lock for the folder given as its argument (or, with "--name NAME",
// only the system's name) and reports on standard output: "acquired", "another" or
// "error: <text>". While holding it, answers raise requests by printing "raised <title>";
// releases the lock and ends when its standard input ends.
#include <cstdio>
#include <iostream>
#include <string>

#include "lockfile/lockfile.hpp"
#include "platform/instance.hpp"

namespace {
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}
}  // namespace

void waitForEndOfInput() {
  for (std::string ignored; std::getline(std::cin, ignored);) {
  }
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--name") {
    auto guard = tl::platform::InstanceGuard::Claim(argv[2]);
    if (!guard) {
      say(tl::Is(guard.error(), tl::platform::ErrNameInUse) ? "another"
                                                            : "error: " + guard.error().message());
      return 0;
    }
    (*guard)->SetRaiseHandler([](std::string_view title) {
      say("raised " + std::string(title));
      return true;
    });
    say("acquired");
    waitForEndOfInput();
    return 0;
  }
  if (argc != 2) return 2;
  auto lock = tl::lockfile::Acquire(argv[1], "0.1.0");
  if (!lock) {
    say(tl::Is(lock.error(), tl::lockfile::ErrAnotherInstance)
            ? "another"
            : "error: " + lock.error().message());
    return 0;
  }
  lock->OnRaise([](std::string_view title) {
    say("raised " + std::string(title));
    return true;
  });
  say("acquired");
  waitForEndOfInput();
  lock->Release();
  return 0;
}

// A child process for tests: its standard input and output are pipes to the test, and it is
// killed and reaped when the object goes away. child.cpp on POSIX, child_win32.cpp on Windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tl::test {

class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of the child's output without its line feed; empty on end of output or when
  // the timeout passes.
  std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Ends the child's input, which the test's helpers take as their cue to finish.
  void CloseStdin();
  void Kill();
  // The exit status as the system reports it (waitpid's status on POSIX, the exit code on
  // Windows); -1 when the child could not be started.
  int Wait();
  int64_t pid() const { return pid_; }

 private:
  struct Pipes;
  int64_t pid_ = -1;
  std::unique_ptr<Pipes> pipes_;
  std::string buffered_;
  bool reaped_ = false;
  int status_ = -1;
};

}  // namespace tl::test

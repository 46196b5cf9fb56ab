/*
 * Shared helpers for tests: temporary folders, a thread start line, polling, whole-file text
 * access and environment changes. TempDir and ScopedEnv undo their effects in their destructors,
 * so their scope must enclose the code that relies on them. SetTz has no such undo and lasts until
 * the next call.
 */
#include "support/testsupport.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/text.hpp"
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/env.hpp"

namespace tl::test {

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    path_ = std::filesystem::temp_directory_path() / ("tl-test-" + std::to_string(rd()));
    // The call returns false when the folder already exists, so a name collision draws another
    // number; other errors throw.
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away the folder's write permission, which removal needs. Errors go into
  // ec because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void StartLine::ArriveAndWait() {
  std::unique_lock lock(mu_);
  // The last thread to arrive brings the count to 0, wakes the others and does not wait itself.
  // The count is not reset, so a StartLine serves one round.
  if (--left_ <= 0) {
    allThere_.notify_all();
    return;
  }
  allThere_.wait(lock, [this] { return left_ <= 0; });
}

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last check after the deadline catches a condition that came true during the final sleep;
  // it also means pred runs at least once with a zero timeout.
  return pred();
}

void WriteText(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void SetTz(const std::string& tz) {
#ifdef _WIN32
  _putenv_s("TZ", tz.c_str());
  _tzset();
#else
  if (tz.empty()) {
    ::unsetenv("TZ");
  } else {
    ::setenv("TZ", tz.c_str(), 1);
  }
  ::tzset();
#endif
}

bool SymlinksWork() {
  static const bool works = [] {
    TempDir dir;
    std::error_code ec;
    // The target need not exist: a dangling link is enough to show whether links can be made.
    std::filesystem::create_symlink(dir / "target", dir / "link", ec);
    return !ec;
  }();
  return works;
}

namespace {

void PutEnv(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // The launcher reads the process environment block, not the C library's copy of it.
  const std::wstring wideValue = value ? platform::win32::Widen(*value) : std::wstring();
  ::SetEnvironmentVariableW(platform::win32::Widen(name).c_str(),
                            value ? wideValue.c_str() : nullptr);
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

}  // namespace

void ScopedEnv::Set(const std::string& name, std::optional<std::string> value) {
  // Only the first Set of a name saves the old value. Setting A to 1 and then to 2 still restores
  // what A was before the first call; a variable that was unset is saved as nullopt and unset
  // again.
  if (!saved_.contains(name)) saved_[name] = platform::LookupEnv(name);
  PutEnv(name, value);
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) PutEnv(name, value);
}

}  // namespace tl::test

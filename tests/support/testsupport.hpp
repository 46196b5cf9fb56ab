// Shared test fixtures: a self-deleting sandbox folder and polling instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tl::test {

// For the few expectations where Windows and POSIX systems really differ.
#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// A fresh folder under the system's temporary folder, removed with everything in it at scope end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Holds threads until all of them have arrived, so that their next steps race. Not std::latch: the
// MinGW build's standard library waits on it without a futex and can miss the last arrival, which
// leaves a thread asleep for good.
class StartLine {
 public:
  explicit StartLine(int threads) : left_(threads) {}
  void ArriveAndWait();

 private:
  std::mutex mu_;
  std::condition_variable allThere_;
  int left_;
};

// Polls pred until it holds or the timeout passes; true when it held.
bool WaitFor(const std::function<bool()>& pred,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

void WriteText(const std::filesystem::path& path, std::string_view text);
std::string ReadText(const std::filesystem::path& path);

// Sets TZ as the C library reads it; empty unsets it.
void SetTz(const std::string& tz);

// Whether this system lets the test's user make symbolic links (Wine makes none); asked once.
bool SymlinksWork();
// For tests (or their cases) that plant symbolic links.
#define TL_SKIP_WITHOUT_SYMLINKS() \
  if (!::tl::test::SymlinksWork()) \
  GTEST_SKIP() << "this system makes no symbolic links (Wine before reparse-point support)"

// Sets or unsets environment variables (UTF-8, as the launcher reads them) and puts every one back
// as it was at scope end.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // nullopt unsets the variable; an empty text sets it to the empty value.
  void Set(const std::string& name, std::optional<std::string> value);
  void Unset(const std::string& name) { Set(name, std::nullopt); }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tl::test

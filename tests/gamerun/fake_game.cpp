// A stand-in for the game in tests. It reports what it was started with to report.txt in its
// working folder, writes a chosen log, optionally waits to be released, and ends with a chosen
// exit code or signal. The test steers it through fake_game.txt in the same folder:
//   exit=N      exit code (default 0; on Windows the whole 32 bits, as a crash's NTSTATUS)
//   signal=N    raise signal N instead of exiting (POSIX)
//   hold=1      wait until a file named "release" appears (gives up after a minute)
// and fake_log.txt, whose content is copied to the path after "--log-file".
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> readControl() {
  std::map<std::string, std::string> out;
  std::ifstream in("fake_game.txt");
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

std::string report(int argc, char** argv) {
  std::ostringstream r;
  for (int i = 1; i < argc; ++i) r << "arg=" << argv[i] << "\n";
  r << "cwd=" << fs::current_path().string() << "\n";
  int entries = 0;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("TAMBERLYN_SERVER=", 0) == 0) {
      ++entries;
      r << "server=" << entry.substr(17) << "\n";
    }
  }
  r << "server_entries=" << entries << "\n";
#ifndef _WIN32
  // Where the standard streams lead and which other descriptors came along: Linux tells through
  // /proc. (On Windows nothing is inherited but what the launcher hands over explicitly.)
  std::error_code ec;
  r << "stdout=" << fs::read_symlink("/proc/self/fd/1", ec).string() << "\n";
  r << "stderr=" << fs::read_symlink("/proc/self/fd/2", ec).string() << "\n";
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const std::string name = entry.path().filename().string();
    if (name == "0" || name == "1" || name == "2") continue;
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    // The listing's own descriptor.
    if (target.rfind("/proc/", 0) == 0 && target.ends_with("/fd")) continue;
    r << "open_fd=" << name << " " << target << "\n";
  }
#endif
  return r.str();
}

}  // namespace

int main(int argc, char** argv) {
  auto control = readControl();
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--log-file" && fs::exists("fake_log.txt")) {
      std::error_code ec;
      fs::copy_file("fake_log.txt", argv[i + 1], fs::copy_options::overwrite_existing, ec);
    }
  }
  const std::string text = report(argc, argv);
  {
    std::ofstream out("report.tmp", std::ios::binary);
    out << text;
  }
  fs::rename("report.tmp", "report.txt");
  if (control["hold"] == "1") {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!fs::exists("release") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (!control["signal"].empty()) std::raise(std::stoi(control["signal"]));
#ifdef _WIN32
  if (!control["exit"].empty()) ::ExitProcess(static_cast<UINT>(std::stoul(control["exit"])));
#endif
  return control["exit"].empty() ? 0 : std::stoi(control["exit"]);
}

/*
 * Runs a copied launcher through shell commands and reads back what it leaves in files: output,
 * exit code, process id. Command builds the one command line that Run and Start both wrap, Run
 * blocking until the end and Start returning at once. The Started paths are the only link between
 * a background launcher and Wait, Signal and ShellAddress, which poll those files. ShellPage takes
 * the address found that way and posts calls to it over HTTP.
 */
#include "entry/launcher.hpp"

#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

namespace tl::test {
namespace {

namespace fs = std::filesystem;

// One shell word; the tests' values never hold a single quote, and one that did would fail.
std::string Word(const std::string& s) {
  return "'" + s + "'";
}

std::string ReadIfAny(const fs::path& p) {
  return fs::exists(p) ? ReadText(p) : std::string();
}

}  // namespace

LauncherFolder::LauncherFolder() {
  fs::copy_file(TL_LAUNCHER_EXE, exe());
  fs::permissions(exe(), fs::perms::owner_all, fs::perm_options::add);
}

std::string LauncherFolder::Log() const {
  return ReadIfAny(dir() / "logs" / "patcher.log");
}

std::string LauncherFolder::Command(const std::vector<std::string>& args,
                                    const std::vector<std::string>& env, const fs::path& out,
                                    const fs::path& err) const {
  std::string cmd =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u TAMBERLYN_SHELL -u TAMBERLYN_MANIFEST_URL";
  // "-DISPLAY" becomes -u 'DISPLAY' and "A=b" becomes 'A=b'. Put removals before settings: env
  // stops reading options at its first assignment.
  for (const auto& e : env) cmd += e.starts_with("-") ? " -u " + Word(e.substr(1)) : " " + Word(e);
  cmd += " " + Word(exe().string());
  for (const auto& a : args) cmd += " " + Word(a);
  cmd += " </dev/null >" + Word(out.string()) + " 2>" + Word(err.string());
  return cmd;
}

Exit LauncherFolder::Run(const std::vector<std::string>& args,
                         const std::vector<std::string>& env) const {
  TempDir io;
  // The code travels through a file, written by the same subshell once the launcher has ended, so
  // the result of system() is not needed.
  std::string cmd = "(" + Command(args, env, io / "out", io / "err") + "; echo $? >" +
                    Word((io / "rc").string()) + ")";
  std::system(cmd.c_str());
  Exit e;
  // A missing or empty rc file gives -1, the same value Exit starts with.
  e.code = std::stoi(ReadIfAny(io / "rc").empty() ? "-1" : ReadText(io / "rc"));
  e.out = ReadIfAny(io / "out");
  e.err = ReadIfAny(io / "err");
  return e;
}

LauncherFolder::Started LauncherFolder::Start(const std::string& tag,
                                              const std::vector<std::string>& args,
                                              const std::vector<std::string>& env) const {
  const fs::path& io = io_.path();
  // The tag names the files, so launchers of one folder need different tags; with a repeated one,
  // Wait could take the earlier run's rc for the new one's.
  Started s{io / (tag + ".out"), io / (tag + ".err"), io / (tag + ".rc"), io / (tag + ".pid")};
  // env execs the launcher, so $! is the launcher's own pid.
  std::string cmd = "( " + Command(args, env, s.out, s.err) + " & echo $! >" +
                    Word(s.pid.string()) + "; wait $!; echo $? >" + Word(s.rc.string()) + ") &";
  std::system(cmd.c_str());
  return s;
}

Exit LauncherFolder::Wait(const Started& s, std::chrono::milliseconds timeout) {
  Exit e;
  // The shell creates rc before echo fills it, so existence alone is not enough: stoi would throw
  // on an empty text. On a timeout the output stays unread.
  if (!WaitFor([&] { return fs::exists(s.rc) && !ReadText(s.rc).empty(); }, timeout)) return e;
  e.code = std::stoi(ReadText(s.rc));
  e.out = ReadIfAny(s.out);
  e.err = ReadIfAny(s.err);
  return e;
}

void LauncherFolder::Signal(const Started& s, const std::string& signal) {
  // Start may return before the pid is written, hence the wait; if none appears, no signal is
  // sent.
  if (!WaitFor([&] { return fs::exists(s.pid) && !ReadText(s.pid).empty(); })) return;
  std::string pid = ReadText(s.pid);
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  std::system(("kill -" + signal + " " + pid).c_str());
}

std::string ShellAddress(const LauncherFolder::Started& s, std::chrono::milliseconds timeout) {
  std::string url;
  WaitFor(
      [&] {
        std::smatch m;
        const std::string out = ReadIfAny(s.out);
        if (!std::regex_search(out, m, std::regex(R"(browser shell: open (http://\S+/))"))) {
          return false;
        }
        url = m[1];
        return true;
      },
      timeout);
  return url;
}

ShellPage::ShellPage(const LauncherFolder::Started& s) {
  std::smatch m;
  const std::string url = ShellAddress(s);
  if (std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)(/.*))"))) {
    port_ = std::stoi(m[1]);
    base_ = m[2];
  }
}

Json ShellPage::Call(const std::string& method, const Json& args) const {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(std::chrono::seconds(30));
  // The arguments are JSON text inside the JSON body: an empty array is sent as the string "[]".
  // The result comes back the same way and is parsed a second time below.
  const std::string body = Json{{"op", "call"}, {"method", method}, {"args", args.dump()}}.dump();
  auto r = c.Post((base_ + "__tl/call").c_str(), body, "application/json");
  if (!r) return Json{{"error", method + ": no answer"}};
  auto answer = ParseJson(r->body);
  if (!answer || !answer->is_object()) return Json{{"error", method + ": " + r->body}};
  if (answer->value("ok", false) != true) return Json{{"error", answer->value("error", "")}};
  auto result = ParseJson(answer->value("result", ""));
  return result ? *result : Json{{"error", method + ": " + r->body}};
}

}  // namespace tl::test

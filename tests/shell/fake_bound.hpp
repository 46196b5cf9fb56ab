// A stand-in for the controller: records every call and answers from a script.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace tl::shell::test {

// Any thread; mu_ guards calls_ and answers_.
class FakeBound : public Bound {
 public:
  struct Recorded {
    std::string method;
    std::string args;  // compact JSON
  };
  using Script = std::function<Result<OrderedJson>(const Json& args)>;

  void On(const std::string& method, Script script) {
    std::lock_guard lock(mu_);
    answers_[method] = std::move(script);
  }
  // Runs on the shell's main thread right after the context is handed over.
  std::function<void(WindowContext&)> onStartup;

  Result<OrderedJson> Call(std::string_view method, const Json& args) override {
    Script answer;
    {
      std::lock_guard lock(mu_);
      calls_.push_back({std::string(method), args.dump()});
      auto it = answers_.find(std::string(method));
      if (it != answers_.end()) answer = it->second;
    }
    if (!answer) return Fail(Errorf("unknown method {}", method));
    return answer(args);
  }
  void Startup(WindowContext& ctx) override {
    ctx_ = &ctx;
    ++startups;
    if (onStartup) onStartup(ctx);
  }
  void Shutdown(WindowContext&) override { ++shutdowns; }

  std::vector<Recorded> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  int CallsOf(const std::string& method) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& c : calls_) n += c.method == method ? 1 : 0;
    return n;
  }
  WindowContext* ctx() const { return ctx_; }

  std::atomic<int> startups{0};
  std::atomic<int> shutdowns{0};

 private:
  std::mutex mu_;
  std::vector<Recorded> calls_;
  std::map<std::string, Script> answers_;
  std::atomic<WindowContext*> ctx_{nullptr};
};

}  // namespace tl::shell::test

// A window context that records what the controller asked of the window.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "shell/shell.hpp"

namespace tl::app::test {

class RecordingContext : public shell::WindowContext {
 public:
  void Emit(std::string_view event, std::string json) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), std::move(json)});
  }
  void OpenURL(const std::string& url) override {
    std::lock_guard lock(mu_);
    urls_.push_back(url);
  }
  void Quit() override {
    std::lock_guard lock(mu_);
    ++quits_;
  }
  void ShowWork(const shell::Work& work) override {
    std::lock_guard lock(mu_);
    works_.push_back(work);
  }

  struct Event {
    std::string name, json;
  };
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The phases of the "snapshot" events in order, without repeats of the same phase in a row.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      auto phase = Json::parse(e.json).at("phase").get<std::string>();
      if (out.empty() || out.back() != phase) out.push_back(phase);
    }
    return out;
  }
  std::vector<shell::Work> works() const {
    std::lock_guard lock(mu_);
    return works_;
  }
  // The stages of the work shown beside the snapshots, without repeats of one in a row.
  std::vector<shell::Work::Stage> stages() const {
    std::vector<shell::Work::Stage> out;
    for (const auto& w : works()) {
      if (out.empty() || out.back() != w.At) out.push_back(w.At);
    }
    return out;
  }
  std::vector<std::string> urls() const {
    std::lock_guard lock(mu_);
    return urls_;
  }
  int quits() const {
    std::lock_guard lock(mu_);
    return quits_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
  std::vector<std::string> urls_;
  std::vector<shell::Work> works_;
  int quits_ = 0;
};

}  // namespace tl::app::test

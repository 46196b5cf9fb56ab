#include <mutex>

#include "platform/instance.hpp"

namespace tl::platform {
namespace {

class UnheldGuard final : public InstanceGuard {
 public:
  explicit UnheldGuard(std::string notice) : notice_(std::move(notice)) {}

  // Nobody can ask a guard that holds no name for a raise.
  void SetRaiseHandler(RaiseHandler) override {}

  void SetNoticeHandler(NoticeHandler handler) override {
    std::string notice;
    {
      std::lock_guard lock(mu_);
      notice.swap(notice_);
    }
    if (handler && !notice.empty()) handler(notice);
  }

 private:
  std::mutex mu_;
  std::string notice_;  // guarded by mu_; empty once told
};

}  // namespace

std::unique_ptr<InstanceGuard> unheldGuard(std::string notice) {
  return std::make_unique<UnheldGuard>(std::move(notice));
}

}  // namespace tl::platform

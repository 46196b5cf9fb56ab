// A named token that one process at a time may hold (the single-instance rule), and the channel
// through which a later process asks the holder to bring its window to the front. The name is the
// user's own: on Windows a mutex in the user's session whose name carries the user's SID, created
// with access for this user alone; on POSIX a lock in the user's runtime folder. Where another
// account could still have made the name first, its holder is checked, and a name held by another
// account is not ours to wait for: the guard then holds nothing and says so, and the caller's
// other guard (the folder's lock file) alone keeps a second launcher out.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tl::platform {

// Claim failed because another process holds the name.
inline const Error ErrNameInUse = Error::Sentinel("the name is held by another process");

// Holding the name. The system frees it when the guard is destroyed or the process ends, however
// it ends. Answers raise requests on a thread of its own: the raise handler runs there, so it
// must hand the work to the UI thread and return rather than wait for a thread that may be busy
// destroying this guard. SetRaiseHandler may be called from any thread; mu_ guards the handler.
class InstanceGuard {
 public:
  // Answers whether a window titled `title` was brought to the front.
  using RaiseHandler = std::function<bool(std::string_view title)>;

  // ErrNameInUse when another process holds name; other errors are the system's.
  [[nodiscard]] static Result<std::unique_ptr<InstanceGuard>> Claim(std::string_view name);

  // Receives a line about a raise request that was not answered because it came from another
  // user; runs on the answering thread. Until one is set such requests are dropped unreported.
  using NoticeHandler = std::function<void(std::string_view message)>;

  virtual ~InstanceGuard() = default;
  // Until a handler is set every raise request is answered "no".
  virtual void SetRaiseHandler(RaiseHandler handler) = 0;
  // Where requests cannot come from another user, there is nothing to report.
  virtual void SetNoticeHandler(NoticeHandler /*handler*/) {}
};

// The guard of a name that another account holds: it holds nothing and hands `notice` to the
// first notice handler set.
std::unique_ptr<InstanceGuard> unheldGuard(std::string notice);

// Asks the holder of name to bring its window titled `title` to the front. False when nobody
// holds the name, the holder declined, or it did not answer within a few seconds.
bool RequestRaise(std::string_view name, std::string_view title);

}  // namespace tl::platform

// Errors are values: a message (the exact text the user or the log sees), an optional wrapped
// cause, an identity for sentinel errors and an optional typed payload. Callers branch with Is()
// and As<T>(), which look through the whole chain of causes, never on the text.
#pragma once

#include <fmt/format.h>

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tl {

class Error {
 public:
  explicit Error(std::string message);

  // A sentinel is an Error whose identity other errors can be compared with (see Is).
  static Error Sentinel(std::string message) { return Error(std::move(message)); }

  // An error whose text is `message` and whose cause is `cause`; the text usually embeds the
  // cause's text (the "%w" of a format), which the caller formats in.
  static Error Wrap(Error cause, std::string message);

  // An error carrying a typed value that callers retrieve with As<T>().
  template <class T>
  static Error WithPayload(std::string message, T payload) {
    Error e(std::move(message));
    e.node_->payload = std::move(payload);
    return e;
  }

  // Wrap and WithPayload at once: the payload of an error that also keeps its cause.
  template <class T>
  static Error WrapWithPayload(Error cause, std::string message, T payload) {
    Error e = Wrap(std::move(cause), std::move(message));
    e.node_->payload = std::move(payload);
    return e;
  }

  const std::string& message() const { return node_->message; }
  const std::string& what() const { return node_->message; }
  // The wrapped cause, or nullptr.
  const Error* cause() const { return node_->cause ? &*node_->cause : nullptr; }

  friend bool Is(const Error& err, const Error& sentinel);
  template <class T>
  friend const T* As(const Error& err);

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Error> cause;
    std::any payload;
  };
  std::shared_ptr<Node> node_;
};

// True when err or any error it wraps is the sentinel itself (identity, not text).
bool Is(const Error& err, const Error& sentinel);

// The first payload of type T in the chain, or nullptr.
template <class T>
const T* As(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (const T* p = std::any_cast<T>(&e->node_->payload)) return p;
  }
  return nullptr;
}

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}

template <class... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// Wrapf(cause, "cannot create .tlpatch: {}", cause) — the format names the cause explicitly, so
// the text may place it anywhere.
template <class... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> f, Args&&... args) {
  return Error::Wrap(cause, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace tl

template <>
struct fmt::formatter<tl::Error> : fmt::formatter<std::string_view> {
  auto format(const tl::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};

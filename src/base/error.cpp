/*
 * Builds error nodes, links them into cause chains and searches those chains for a sentinel.
 */
#include "base/error.hpp"

namespace tl {

Error::Error(std::string message) : node_(std::make_shared<Node>()) {
  node_->message = std::move(message);
}

Error Error::Wrap(Error cause, std::string message) {
  Error e(std::move(message));
  e.node_->cause = std::make_shared<const Error>(std::move(cause));
  return e;
}

// Copies of an Error share one node, so a copied sentinel still matches.
bool Is(const Error& err, const Error& sentinel) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->node_ == sentinel.node_) return true;
  }
  return false;
}

}  // namespace tl

// Findings print as their JSON in test failure messages.
#pragma once

#include <ostream>

#include "instdir/instdir.hpp"

namespace tl::instdir {
inline void PrintTo(const Finding& f, std::ostream* os) {
  *os << ToJson(f).dump();
}
}  // namespace tl::instdir

// The manifest's records described once: each row pairs a JSON key with the member it fills or
// is written from, so that the streaming decoder and the JSON writer walk the same table and a
// reordered or added row cannot fill another field.
#pragma once

#include <span>

#include "base/record.hpp"

namespace tl::manifest::fields {

using record::Field;
using record::Kind;

// The rows of each record the decoder starts from or the writer is asked for, in the order the
// writer puts them; nested records are reached through their rows.
std::span<const Field> ManifestFields();
std::span<const Field> FileFields();
std::span<const Field> AnnouncementFields();

}  // namespace tl::manifest::fields

// Making writes survive a power cut, in the order that matters: a file's bytes reach stable
// storage before the rename that publishes it, and the folder's new entry after the rename.
#pragma once

#include <filesystem>
#include <functional>

#include "base/error.hpp"

namespace tl::platform {

// Flushes the content of the existing file at path to stable storage (fsync; FlushFileBuffers on
// a handle opened for writing without truncating). A link at path is not followed and counts as
// flushed: its target is none of ours. A missing file is an error wrapping ErrNotExist.
[[nodiscard]] Status FlushFile(const std::filesystem::path& path);

// Flushes a folder's entries (names created, renamed or removed in it) to stable storage. POSIX
// needs this after a rename for the new name to survive a power cut; on Windows the file system
// journals its own metadata and the call succeeds without doing anything. A link at path is not
// followed and counts as flushed. A missing folder is an error wrapping ErrNotExist.
[[nodiscard]] Status FlushDir(const std::filesystem::path& path);

// Renames from to to, replacing a file (or a link, itself) at to; both must be on one volume.
// Never follows a link at either end: a link at from is moved as a link. A folder may be renamed
// onto a name that does not exist; replacing an existing folder is not asked for.
[[nodiscard]] Status Rename(const std::filesystem::path& from, const std::filesystem::path& to);

// What FlushFile, File::Sync, FlushDir, Rename and FlushBatch::Flush report to the test seam,
// after they succeeded. FlushedInBatch: a file made durable by a flush of its whole batch at once
// (flush_batch.hpp), reported once for each file of the batch.
enum class FsEvent { FlushFile, FlushDir, Rename, FlushedInBatch };

// Test seam: while set, every successful FlushFile, File::Sync, FlushDir, Rename and batch flush
// reports itself (to is empty except for Rename). It may be called from several threads at once.
// Set it only while no other thread flushes or renames; nullptr clears it.
void SetFsTraceForTesting(
    std::function<void(FsEvent, const std::filesystem::path& from, const std::filesystem::path& to)>
        trace);

}  // namespace tl::platform

// File operations that need more than std::filesystem: moves that replace or
// refuse to replace their target, and exclusive locks between processes.
#pragma once

#include "dorvel/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace dorvel::platform {

// What one metadata query (statx, links followed) tells about a path
// without opening it: enough to see that a file was replaced or changed.
struct FileStatus {
    int error = 0;         // errno of a failed query; 0 when it succeeded
    bool regular = false;  // a regular file (not a directory, FIFO or device)
    std::uint64_t size = 0;
    // Nanoseconds since 1970; birth is 0 where the file system keeps none.
    std::int64_t birth_ns = 0;
    std::int64_t modify_ns = 0;
    std::int64_t change_ns = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};
FileStatus file_status(const std::filesystem::path& path);

// Moves `from` to `to` in one step (rename(2)), replacing an existing file at
// `to`; readers see the old or the new file, never a mixture. Both paths must
// be on one file system. Errors carry the operating system's text.
Status replace_by_rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` (a file or a directory) to `to` only when nothing exists at
// `to`. Result: true when moved, false when `to` already existed (then nothing
// changed). Uses renameat2(RENAME_NOREPLACE); on file systems without it a
// file is moved by link and unlink, a directory by a checked rename.
Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// An exclusive lock on a lock file (flock), held for the lifetime of the
// value and released when it is destroyed. The descriptor is opened with
// O_CLOEXEC, so child processes never inherit the lock. The lock file is
// created when missing (mode 0600) and left in place afterwards.
class FileLock {
public:
    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Waits until the lock is free. With a time-out, gives up after it and
    // fails with "Timed out waiting for lock {path}".
    static Result<FileLock> acquire(const std::filesystem::path& path,
                                    std::optional<std::chrono::milliseconds> timeout = {});
    // Takes the lock when it is free; nothing when another holder has it.
    static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);

    bool held() const { return fd_ >= 0; }
    // Releases the lock early (the destructor does the same).
    void release();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace dorvel::platform

#include "dorvel/platform/files.hpp"

#include "dorvel/platform/system.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace dorvel::platform {

namespace fs = std::filesystem;

namespace {
std::int64_t nanoseconds(const struct statx_timestamp& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}
}  // namespace

FileStatus file_status(const fs::path& path) {
    FileStatus out;
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        out.error = errno;
        return out;
    }
    out.regular = S_ISREG(sx.stx_mode);
    out.size = sx.stx_size;
    if (sx.stx_mask & STATX_BTIME) out.birth_ns = nanoseconds(sx.stx_btime);
    out.modify_ns = nanoseconds(sx.stx_mtime);
    out.change_ns = nanoseconds(sx.stx_ctime);
    out.device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    out.inode = sx.stx_ino;
    return out;
}

Status replace_by_rename(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return os_error("Cannot move " + from.string() + " to " + to.string(), errno);
    return {};
}

Result<bool> rename_no_replace(const fs::path& from, const fs::path& to) {
    const std::string what = "Cannot move " + from.string() + " to " + to.string();
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    int err = errno;
    if (err == EEXIST) return false;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return os_error(what, err);

    // The file system cannot refuse a replacing rename by itself.
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return os_error(what, errno);
    if (!S_ISDIR(st.st_mode)) {
        // link(2) never replaces, so the target is taken atomically.
        if (::link(from.c_str(), to.c_str()) != 0) {
            if (errno == EEXIST) return false;
            return os_error(what, errno);
        }
        if (::unlink(from.c_str()) != 0) return os_error(what, errno);
        return true;
    }
    // A directory cannot be linked. rename(2) of a directory onto a non-empty
    // directory fails by itself; an existing target is checked first.
    struct stat target {};
    if (::lstat(to.c_str(), &target) == 0) return false;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST || errno == ENOTEMPTY) return false;
        return os_error(what, errno);
    }
    return true;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}

namespace {
Result<int> open_lock_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return os_error("Cannot open lock file " + path.string(), errno);
    return fd;
}
}  // namespace

Result<FileLock> FileLock::acquire(const fs::path& path, std::optional<std::chrono::milliseconds> timeout) {
    DORVEL_TRY(fd, open_lock_file(path));
    FileLock lock(fd);
    if (!timeout) {
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) return os_error("Cannot lock " + path.string(), errno);
        }
        return lock;
    }
    // flock has no time-out of its own: poll the non-blocking form.
    const auto deadline = std::chrono::steady_clock::now() + *timeout;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
        if (errno != EWOULDBLOCK && errno != EINTR) return os_error("Cannot lock " + path.string(), errno);
        if (std::chrono::steady_clock::now() >= deadline) return Error("Timed out waiting for lock " + path.string());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Result<std::optional<FileLock>> FileLock::try_acquire(const fs::path& path) {
    DORVEL_TRY(fd, open_lock_file(path));
    FileLock lock(fd);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::optional<FileLock>{};
        if (errno != EINTR) return os_error("Cannot lock " + path.string(), errno);
    }
    return std::optional<FileLock>(std::move(lock));
}

}  // namespace dorvel::platform

#include "dorvel/core/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dorvel/core/io_error.hpp"

namespace dorvel::core {

Result<platform::UniqueFd> open_for_reading(const std::filesystem::path& path, FileKinds kinds) {
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting
    // for a writer; it changes nothing for the regular files that pass.
    const int flags = O_RDONLY | O_CLOEXEC | (kinds == FileKinds::RegularOnly ? O_NONBLOCK : 0);
    platform::UniqueFd fd(::open(path.c_str(), flags));
    if (!fd) return os_error_at_path(errno, path);
    if (kinds == FileKinds::RegularOnly) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return os_error_at_path(errno, path);
        if (!S_ISREG(st.st_mode)) return error_at_path("Not a regular file", path);
    }
    return fd;
}

Result<std::string> read_file_bytes(const std::filesystem::path& path, FileKinds kinds) {
    DORVEL_TRY(file, open_for_reading(path, kinds));
    const int fd = file.get();
    std::string bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error_at_path(errno, path);
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

Status write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error_at_path(errno, path);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace dorvel::core

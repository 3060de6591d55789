#include "common/FileDescriptor.h"

#include <cerrno>
#include <unistd.h>

// Each close below runs once and is never repeated on EINTR: Linux has released the
// number even then, and a second close could hit a descriptor another thread has just
// been given.

void FileDescriptor::reset(int fd) noexcept
{
    if (m_fd >= 0) {
        // Callers read errno of the call that gave them fd after this.
        const int saved = errno;
        ::close(m_fd);
        errno = saved;
    }
    m_fd = fd < 0 ? -1 : fd;
}

bool FileDescriptor::close() noexcept
{
    if (m_fd < 0)
        return true;
    return ::close(release()) == 0;
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

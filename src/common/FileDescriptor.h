#pragma once
/**
 * One owned file descriptor, closed when its owner goes, on every way out of a function:
 * no close by hand on each error path, no descriptor leaked by an early return or an
 * exception. Closing a descriptor also releases the flock() locks taken through it, so a
 * lock lives exactly as long as its owner.
 *
 * Move-only: two owners of one number would close it twice, and the second close could
 * hit a descriptor that another part of the program has opened meanwhile.
 */
#include <cstddef>

class FileDescriptor
{
public:
    FileDescriptor() noexcept = default;
    /** Takes fd over; a negative fd (a failed open()) holds nothing. */
    explicit FileDescriptor(int fd) noexcept : m_fd(fd < 0 ? -1 : fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    /** The descriptor, or -1 when none is held. */
    int get() const noexcept { return m_fd; }
    explicit operator bool() const noexcept { return m_fd >= 0; }

    /** Gives the descriptor up without closing it; the caller owns it from now on. */
    [[nodiscard]] int release() noexcept
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    /** Closes the descriptor held, if any, and holds fd instead. */
    void reset(int fd = -1) noexcept;
    /**
     * Closes the descriptor now and says whether the system reported success; on some file
     * systems a write that failed shows only here. errno tells why when it did not. Nothing
     * held counts as success.
     */
    bool close() noexcept;

private:
    int m_fd = -1;
};

/**
 * Writes all size bytes of data to fd, going on after a write that took only a part and
 * after one interrupted by a signal. False when a write fails (errno tells why; EAGAIN for
 * a non-blocking descriptor that is full) or takes nothing; part of data may have been
 * written then.
 */
bool writeAll(int fd, const char* data, std::size_t size);

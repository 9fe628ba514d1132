/*
 * Moves and closes an owned descriptor, and wraps write() and flock() so that an interrupting
 * signal only causes another try.
 */
#include "base/UniqueFd.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace karuvo {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this test a self-move would close the descriptor it should keep.
    if (this != &other) {
        Close();
        m_fd = other.Release();
    }
    return *this;
}

int UniqueFd::Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

bool UniqueFd::Close() {
    if (m_fd < 0) return true;
    // Linux frees the descriptor even when close() fails, EINTR included, so it is never retried.
    const int rc = ::close(m_fd);
    // Forgetting the number keeps a later Close from hitting a descriptor that has since reused
    // it.
    m_fd = -1;
    return rc == 0;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Going on after a zero-byte write could loop forever.
        if (n == 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool LockExclusiveNow(int fd) {
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

}  // namespace karuvo

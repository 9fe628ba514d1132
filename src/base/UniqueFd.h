#pragma once

#include <string_view>

namespace karuvo {

// The one owner of a file descriptor: move-only, closes what it holds when destroyed. -1 means "holds nothing".
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Close(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }

    // Gives the descriptor up without closing it; -1 when nothing was held.
    int Release();

    // Closes what is held; false when close() failed, which for a written file may mean lost data.
    // True when nothing was held.
    bool Close();

private:
    int m_fd = -1;
};

// Writes all of `data`, going on after short writes and EINTR. False on any other failure (errno says which).
bool WriteAll(int fd, std::string_view data);

// Takes the exclusive flock() of fd's open file without waiting; it lasts until every descriptor of that open file
// is closed. False when another open file holds a lock on it (errno EWOULDBLOCK) or the lock fails (errno says why).
bool LockExclusiveNow(int fd);

}  // namespace karuvo

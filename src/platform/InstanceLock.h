#pragma once

#include <string>

#include "base/UniqueFd.h"

namespace karuvo {

// The single-instance guard "Karuvo_search": flock(LOCK_EX | LOCK_NB) on Karuvo_search.lock in $XDG_RUNTIME_DIR
// (else /tmp/Karuvo_search-<uid>.lock), opened with O_NOFOLLOW | O_CLOEXEC, held until destroyed or the process ends.
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False when another process holds the guard or the lock file cannot be opened.
    bool Acquire(const std::string& name = "Karuvo_search");
    void Release();

    static std::string LockPath(const std::string& name);

private:
    UniqueFd m_lock;
};

}  // namespace karuvo

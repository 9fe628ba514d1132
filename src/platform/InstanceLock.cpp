#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace karuvo {

InstanceLock::~InstanceLock() { Release(); }

std::string InstanceLock::LockPath(const std::string& name) {
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir != nullptr && runtimeDir[0] == '/') {
        std::string dir(runtimeDir);
        if (dir.back() != '/') dir += '/';
        return dir + name + ".lock";
    }
    return "/tmp/" + name + "-" + std::to_string(::getuid()) + ".lock";
}

bool InstanceLock::Acquire(const std::string& name) {
    if (m_lock.IsOpen()) return true;
    if (name.empty() || name.find('/') != std::string::npos) return false;

    const std::string path = LockPath(name);
    UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.IsOpen()) return false;

    // In a shared folder such as /tmp another user could have made the file to hold the guard for ever.
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
    int rc = 0;
    do {
        rc = ::flock(file.Get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return false;
    m_lock = std::move(file);
    return true;
}

void InstanceLock::Release() {
    // The file stays: removing it could let two processes each lock a different file of the same name.
    m_lock.Close();
}

}  // namespace karuvo

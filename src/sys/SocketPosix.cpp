/*
 * Makes sockets that close on exec, lists the process's open sockets that still lack that flag,
 * sets it on a given one, and sorts errno values into SocketFault. No state is kept between calls:
 * the listing reads /proc afresh each time, and a number from it can be handed to StopInheriting.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "sys/Socket.h"

namespace karuvo {

std::intptr_t OpenSocketNotInherited(int family, int type, int protocol) {
    // SOCK_CLOEXEC sets the flag as the socket is made, so a fork and exec on another thread
    // cannot fall between creation and a later fcntl.
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

std::vector<std::intptr_t> InheritableSockets() {
    std::vector<std::intptr_t> fds;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return fds;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, and the descriptor opendir itself holds for
        // this scan.
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(folder)) continue;
        struct stat status {};
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        // A descriptor closed by another thread since it was listed fails these calls and is left
        // out.
        if (::fstat(static_cast<int>(fd), &status) == 0 && S_ISSOCK(status.st_mode) && flags >= 0 &&
            (flags & FD_CLOEXEC) == 0) {
            fds.push_back(fd);
        }
    }
    ::closedir(folder);
    std::sort(fds.begin(), fds.end());
    return fds;
}

bool StopInheriting(std::intptr_t socket) {
    const int fd = static_cast<int>(socket);
    const int flags = ::fcntl(fd, F_GETFD);
    // The flags already set are kept; when they cannot be read, nothing is written and the result
    // is false.
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

SocketFault SocketFaultOf(long systemError) {
    switch (systemError) {
        case ECONNREFUSED:
            return SocketFault::Refused;
        case ETIMEDOUT:
            return SocketFault::TimedOut;
        case ECONNRESET:
        case EPIPE:
            return SocketFault::Reset;
        case ECONNABORTED:
            return SocketFault::Aborted;
        case EHOSTUNREACH:
        case EHOSTDOWN:
            return SocketFault::HostUnreachable;
        case ENETUNREACH:
            return SocketFault::NetUnreachable;
        case ENETDOWN:
            return SocketFault::NetDown;
        default:
            return SocketFault::Other;
    }
}

}  // namespace karuvo

#pragma once

// For a test program linked with -Wl,--wrap=fsync: while g_failFileSync is set, the sync of a file (not of a
// folder) fails with EIO. Include it in one source file of the program only.
#include <sys/stat.h>

#include <cerrno>

namespace karuvo::test {
inline bool g_failFileSync = false;
}  // namespace karuvo::test

extern "C" {
int __real_fsync(int fd);

int __wrap_fsync(int fd) {
    struct stat st {};
    if (karuvo::test::g_failFileSync && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return __real_fsync(fd);
}
}

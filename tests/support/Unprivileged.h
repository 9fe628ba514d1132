#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>

namespace karuvo::test {

// The account permission checks run as when the tests run as root, who ignores permission bits.
inline constexpr uid_t kUnprivilegedId = 65534;

inline bool RunningAsRoot() { return ::geteuid() == 0; }

// Hands path to the account the check runs as: to kUnprivilegedId when root, left as it is otherwise (it is ours).
// False when that fails.
inline bool GiveToChecker(const std::string& path) {
    return !RunningAsRoot() || ::chown(path.c_str(), kUnprivilegedId, kUnprivilegedId) == 0;
}

// Runs check where permission bits count: in a child that drops to kUnprivilegedId when this process is root, in
// this process otherwise. check returns what went wrong, empty for nothing; so does this, and it also tells when
// the child could not drop root or did not end normally, so a check is never skipped unseen. The folders check
// uses must be reachable by kUnprivilegedId.
inline std::string RunWithPermissions(const std::function<std::string()>& check) {
    if (!RunningAsRoot()) return check();
    int channel[2];
    if (::pipe(channel) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(channel[0]);
        std::string problem;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0 ||
            ::setresuid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0) {
            problem = "cannot drop root";
        } else {
            try {
                problem = check();
            } catch (const std::exception& e) {
                problem = std::string("exception: ") + e.what();
            }
        }
        std::size_t done = 0;
        while (done < problem.size()) {
            const ssize_t n = ::write(channel[1], problem.data() + done, problem.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(problem.empty() ? 0 : 1);
    }
    ::close(channel[1]);
    std::string problem;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n <= 0) break;
        problem.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return "waitpid failed";
    if (!WIFEXITED(status)) return "the check did not end normally";
    if (WEXITSTATUS(status) != 0 && problem.empty()) return "the check failed without saying why";
    return problem;
}

}  // namespace karuvo::test

#pragma once

#include <string>

#include "sys/File.h"

namespace karuvo {

// The single-instance guard "Karuvo_search": flock(LOCK_EX | LOCK_NB) on Karuvo_search.lock in $XDG_RUNTIME_DIR
// when that is an absolute path. Else in the user's own $XDG_STATE_HOME/karuvo or ~/.local/state/karuvo (mode 0700,
// made when missing with the folders above it, 0700 too) and in a private folder <sharedTmp>/karuvo-<euid> (the same
// checks), both: each where its folder can be used, at least one. A copy that can use only one of the two places
// still meets a copy that holds both.
// The files are opened with O_NOFOLLOW | O_CLOEXEC and held until destroyed or the process ends.
class InstanceLock {
public:
    static constexpr const char* kSharedTmp = "/tmp";

    // sharedTmp: where the private folder goes when there is no runtime folder; tests give their own.
    explicit InstanceLock(std::string sharedTmp = kSharedTmp) : m_sharedTmp(std::move(sharedTmp)) {}
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False when another process holds the guard or the lock cannot be set up; ErrorText() then says why.
    // A folder that is a link, not a folder, or another user's is not used (the other place then must be); one of
    // ours that others could enter is made 0700 first. A lock file that is a link, not a regular file,
    // or another user's is refused.
    bool Acquire(const std::string& name = "Karuvo_search");
    void Release();

    // Why the last Acquire failed: one line of UTF-8 text, "既に起動しています。" when another copy holds the guard.
    // Empty when the last Acquire succeeded or none was made.
    const std::string& ErrorText() const { return m_error; }
    // Whether the last Acquire failed because another process holds the guard.
    bool HeldByAnother() const { return m_heldByAnother; }
    // The lock file the last Acquire used (the user's own folder's when it took that one) or found held; empty
    // before one got that far.
    const std::string& Path() const { return m_path; }

    // Where the lock file is looked for first.
    static std::string LockPath(const std::string& name, const std::string& sharedTmp = kSharedTmp);
    // <sharedTmp>/karuvo-<euid>, the folder used when $XDG_RUNTIME_DIR is unset, empty or not absolute.
    static std::string PrivateFolder(const std::string& sharedTmp = kSharedTmp);

private:
    bool Fail(std::string text);

    std::string m_sharedTmp;
    std::string m_error;
    std::string m_path;
    bool m_heldByAnother = false;
    UniqueFd m_lock;
    UniqueFd m_sharedLock;  // the private folder's in sharedTmp, also held when the user's own folder is used
};

}  // namespace karuvo

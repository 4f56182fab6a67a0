// One emulator per working folder: the files it writes there (the firmware log, the emulation
// logs and project files of the default data folder) are its own. The lock is an flock on
// "QUARNSIM.LCK" in the folder, which holds the owner's process id and program name; the system
// releases it when the owner ends, also when it crashes. The file itself stays.
//
// QuarnSim and the headless runner (fwrun) take the same lock, so neither writes over the other's
// firmware log. Plain C++ and POSIX, no Qt: the runner builds without the emulator's toolkit.
#pragma once

#include <string>

class FolderLock {
  public:
    static constexpr char kFileName[] = "QUARNSIM.LCK";

    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    enum class Result {
        kLocked,     // this process owns the folder
        kInUse,      // another process does: holder() and program() say which
        kNoLockFile  // the lock file can be neither made nor opened (a read-only folder): no one can
                     // write there, so nothing is locked
    };
    // folder in the file system's encoding; program is the name the next one to try is told.
    Result Acquire(const std::string& folder, const std::string& program);
    void Release();
    // The process id the owner wrote, as text (empty when unknown).
    const std::string& holder() const { return holder_; }
    // The owner's program name (empty when unknown).
    const std::string& program() const { return program_; }
    // Why the lock file could not be opened (kNoLockFile).
    const std::string& reason() const { return reason_; }

  private:
    int fd_ = -1;
    std::string holder_;
    std::string program_;
    std::string reason_;
};

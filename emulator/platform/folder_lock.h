// One emulator per working folder: the files it writes there (the firmware log, the emulation
// logs and project files of the default data folder) are its own. The lock is an flock on
// "QUARNSIM.LCK" in the folder, which holds the owner's process id; the system releases it when
// the owner ends, also when it crashes. The file itself stays.
#pragma once

#include <QString>

class FolderLock {
  public:
    static constexpr char kFileName[] = "QUARNSIM.LCK";

    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    enum class Result {
        kLocked,     // this process owns the folder
        kInUse,      // another process does: holder() says which
        kNoLockFile  // the lock file can be neither made nor opened (a read-only folder): no one can
                     // write there, so nothing is locked
    };
    Result Acquire(const QString& folder);
    void Release();
    // The process id the owner wrote, as text (empty when unknown).
    const QString& holder() const { return holder_; }
    // Why the lock file could not be opened (kNoLockFile).
    const QString& reason() const { return reason_; }

  private:
    int fd_ = -1;
    QString holder_;
    QString reason_;
};

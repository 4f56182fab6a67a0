#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Leading and trailing blanks and line ends off.
std::string trimmed(const std::string& text) {
    const char* const blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

FolderLock::~FolderLock() {
    Release();
}

FolderLock::Result FolderLock::Acquire(const std::string& folder, const std::string& program) {
    Release();
    holder_.clear();
    program_.clear();
    reason_.clear();
    const std::string path = (folder.empty() ? std::string(".") : folder) + "/" + kFileName;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        // A lock file left in a folder that has since become read-only still says who is there.
        const int create_error = errno;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            reason_ = std::strerror(create_error);
            return Result::kNoLockFile;
        }
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // "PID PROGRAM": the owner's process id, then its name (older owners wrote the id alone).
        char text[128] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        ::close(fd);
        std::string line(text, n > 0 ? static_cast<size_t>(n) : 0);
        line = trimmed(line.substr(0, line.find('\n')));
        const size_t blank = line.find(' ');
        holder_ = line.substr(0, blank);
        program_ = blank == std::string::npos ? std::string() : trimmed(line.substr(blank + 1));
        return Result::kInUse;
    }
    fd_ = fd;
    // The owner, for the message of the next one to try.
    const std::string owner = std::to_string(::getpid()) + " " + program + "\n";
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, owner.data(), owner.size(), 0);
    }
    return Result::kLocked;
}

void FolderLock::Release() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

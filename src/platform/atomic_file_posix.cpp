#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

namespace kivalo {
namespace {

ssize_t SysWrite(int fd, const void* data, size_t size) {
    return ::write(fd, data, size);
}
int SysFsync(int fd) {
    return ::fsync(fd);
}
int SysRename(const char* from, const char* to) {
    return ::rename(from, to);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::atomic<unsigned> g_counter{0};

} // namespace

const FileOps& SystemFileOps() {
    static const FileOps ops{&SysWrite, &SysFsync, &SysRename};
    return ops;
}

AtomicFile::AtomicFile(const FileOps* ops) : ops_(ops != nullptr ? ops : &SystemFileOps()) {}

AtomicFile::~AtomicFile() {
    Discard();
}

int AtomicFile::Create(const std::string& targetPath) {
    Discard();
    if (targetPath.empty())
        return ENOENT;
    const std::string base = BaseOf(targetPath);
    if (base.empty() || base == "." || base == "..")
        return EISDIR;
    struct stat st {};
    const bool exists = ::stat(targetPath.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return EISDIR;

    const std::string folder = FolderOf(targetPath);
    std::random_device rd;
    const unsigned salt = rd();
    int lastError = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%u-%08x", static_cast<long>(::getpid()),
                      g_counter.fetch_add(1), salt + static_cast<unsigned>(attempt));
        std::string candidate = folder + "/." + base + suffix;
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            lastError = errno;
            if (lastError == EEXIST)
                continue;
            return lastError;
        }
        if (exists && S_ISREG(st.st_mode))
            (void)::fchmod(fd, st.st_mode & 07777);
        fd_ = fd;
        target_ = targetPath;
        temp_ = std::move(candidate);
        return 0;
    }
    return lastError;
}

int AtomicFile::WriteAll(std::string_view bytes) {
    if (fd_ < 0)
        return EBADF;
    while (!bytes.empty()) {
        const ssize_t n = ops_->write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno != 0 ? errno : EIO;
        }
        if (n == 0)
            return EIO;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

int AtomicFile::Commit() {
    if (fd_ < 0)
        return EBADF;
    int error = 0;
    if (ops_->fsync(fd_) != 0)
        error = errno != 0 ? errno : EIO;
    if (::close(fd_) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    fd_ = -1;
    if (error == 0 && ops_->rename(temp_.c_str(), target_.c_str()) != 0)
        error = errno != 0 ? errno : EIO;
    if (error != 0) {
        ::unlink(temp_.c_str());
        temp_.clear();
        return error;
    }
    temp_.clear();
    // Make the rename itself durable. The new file is in place already, so a failure
    // here is not reported.
    const int dir = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return 0;
}

void AtomicFile::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

int WriteFileAtomically(const std::string& path, std::string_view content, const FileOps* ops) {
    AtomicFile file(ops);
    if (const int error = file.Create(path))
        return error;
    if (const int error = file.WriteAll(content)) {
        file.Discard();
        return error;
    }
    return file.Commit();
}

} // namespace kivalo

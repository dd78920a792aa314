/*
 * Implements AtomicFile on POSIX. Create resolves links, checks the target, sweeps stale temporary
 * files from its folder and opens a new temporary file with O_EXCL. WriteAll fills that file, and
 * Commit syncs it, closes it, renames it over the target and syncs the folder. Discard runs from
 * the destructor and at the start of Create, so one object can serve several saves. Write, fsync,
 * rename, the access check and the process check go through the FileOps table, while open, lstat,
 * readlink, close and unlink are called directly.
 */
#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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

// "name" gives ".", "/name" gives "/" and "a/b/c" gives "a/b". Only the root ends in a slash, so
// callers can append "/" plus a name.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// A path ending in '/' yields an empty base, which Create rejects with EISDIR.
std::string BaseOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int SysAccess(const char* path, int mode) {
    return ::faccessat(AT_FDCWD, path, mode, AT_EACCESS);
}

// Signal 0 only checks for the process and sends nothing. Any error other than ESRCH counts as
// running, so files of a doubtful owner are kept.
bool SysProcessRunning(long pid) {
    // EPERM: it runs, under another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// Shared by every AtomicFile in the process, so each temporary name it builds carries a different
// count.
std::atomic<unsigned> g_counter{0};

constexpr int kMaxLinkHops = 40;

// Follows symbolic links at the end of path until it names something else or nothing
// (a link to a file still to be created). 0 or errno.
int FollowLinks(const std::string& path, std::string& resolved) {
    resolved = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(resolved.c_str(), &st) != 0)
            return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode))
            return 0;
        if (hops == kMaxLinkHops)
            return ELOOP;
        // A link's st_size is the length of its target; 0 falls back to 255. The extra byte lets a
        // truncated read show up, because a full buffer means the target grew.
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(resolved.c_str(), link.data(), link.size());
        if (n < 0)
            return errno;
        if (static_cast<size_t>(n) >= link.size())
            return ENAMETOOLONG; // the link changed while it was read
        link.resize(static_cast<size_t>(n));
        if (link.empty())
            return ENOENT;
        // A relative target is taken from the link's own folder: a link a/x pointing to y resolves
        // to a/y.
        resolved = link.front() == '/' ? link : FolderOf(resolved) + "/" + link;
    }
}

// Removes the temporary files in folder whose writing process no longer runs.
void RemoveStaleTempFiles(const std::string& folder, const FileOps& ops) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    bool (*running)(long) = ops.processRunning != nullptr ? ops.processRunning : &SysProcessRunning;
    while (const dirent* entry = ::readdir(dir)) {
        const long owner = TempFileOwner(entry->d_name);
        // -1 means the name is not a temporary file of this kind. A running owner's file may still
        // be in the middle of a write.
        if (owner <= 0 || running(owner))
            continue;
        const std::string path = folder + "/" + entry->d_name;
        struct stat st {};
        // lstat does not follow links, so only a real regular file is unlinked; a link or folder
        // with a matching name stays.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            (void)::unlink(path.c_str());
    }
    ::closedir(dir);
}

} // namespace

long TempFileOwner(std::string_view name) {
    // ".<name>.tmp-<pid>-<n>-<8 hex digits>"
    constexpr std::string_view kMark = ".tmp-";
    const size_t mark = name.rfind(kMark);
    // mark < 2 requires at least one byte of name after the leading dot. rfind picks the last
    // ".tmp-", so a base name that itself contains ".tmp-" still parses.
    if (name.size() < 2 || name.front() != '.' || mark == std::string_view::npos || mark < 2)
        return -1;
    std::string_view rest = name.substr(mark + kMark.size());
    // Consumes between minCount and maxCount digits from rest; in hex mode a to f are also
    // allowed. For example, "1234-7-0a1b2c3d" yields pid 1234, then the counter 7, then exactly 8
    // hex digits ending the name.
    auto digits = [&rest](bool hex, size_t minCount, size_t maxCount, long* value) {
        size_t n = 0;
        long v = 0;
        while (n < rest.size() && n < maxCount) {
            const char c = rest[n];
            const bool isDigit = c >= '0' && c <= '9';
            const bool isHex = hex && c >= 'a' && c <= 'f';
            if (!isDigit && !isHex)
                break;
            if (value != nullptr)
                v = v * 10 + (c - '0');
            ++n;
        }
        if (n < minCount)
            return false;
        if (value != nullptr)
            *value = v;
        rest.remove_prefix(n);
        return true;
    };
    long pid = 0;
    if (!digits(false, 1, 9, &pid) || rest.empty() || rest.front() != '-')
        return -1;
    rest.remove_prefix(1);
    if (!digits(false, 1, 10, nullptr) || rest.empty() || rest.front() != '-')
        return -1;
    rest.remove_prefix(1);
    if (!digits(true, 8, 8, nullptr) || !rest.empty())
        return -1;
    // A pid made of zeros is rejected, since kill with pid 0 would address the whole process
    // group.
    return pid > 0 ? pid : -1;
}

const FileOps& SystemFileOps() {
    // access and processRunning stay null here, so the real checks are chosen at their call sites.
    static const FileOps ops{&SysWrite, &SysFsync, &SysRename};
    return ops;
}

AtomicFile::AtomicFile(const FileOps* ops) : Ops(ops != nullptr ? ops : &SystemFileOps()) {}

AtomicFile::~AtomicFile() {
    Discard();
}

int AtomicFile::Create(const std::string& targetPath) {
    Discard();
    if (targetPath.empty())
        return ENOENT;
    std::string target;
    if (const int error = FollowLinks(targetPath, target))
        return error;
    const std::string base = BaseOf(target);
    // "", "." and ".." name a folder, never a file that could be replaced.
    if (base.empty() || base == "." || base == "..")
        return EISDIR;
    struct stat st {};
    const bool exists = ::lstat(target.c_str(), &st) == 0;
    // A missing target is accepted, because the rename will create it.
    if (!exists && errno != ENOENT)
        return errno;
    if (exists) {
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        if (!S_ISREG(st.st_mode))
            return EINVAL;
        int (*access)(const char*, int) = Ops->access != nullptr ? Ops->access : &SysAccess;
        if (access(target.c_str(), W_OK) != 0)
            return errno != 0 ? errno : EACCES;
    }

    const std::string folder = FolderOf(target);
    RemoveStaleTempFiles(folder, *Ops);
    std::random_device rd;
    // Each attempt changes the salt and the counter. An existing name only gives EEXIST and a
    // retry, up to 100 times.
    const unsigned salt = rd();
    int lastError = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%u-%08x", static_cast<long>(::getpid()),
                      g_counter.fetch_add(1), salt + static_cast<unsigned>(attempt));
        std::string candidate = folder + "/." + base + suffix;
        // O_EXCL refuses to reuse any existing file. The 0666 mode, less the umask, is what a new
        // target ends up with.
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            lastError = errno;
            if (lastError == EEXIST)
                continue;
            return lastError;
        }
        if (exists) {
            // Keep owner and group where this process may (root; a group it is in), then
            // the permission bits (after the owner, which may clear set-id bits).
            // Both are best effort: a user who may not give the file away keeps it as
            // their own, which is what writing a new file would give them anyway.
            if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
                ::fchown(fd, st.st_uid, st.st_gid) != 0) {
                // kept as this user's file
            }
            if (::fchmod(fd, st.st_mode & 07777) != 0) {
                // kept with the mode a new file gets
            }
        }
        FileFd = fd;
        Target = std::move(target);
        Temp = std::move(candidate);
        return 0;
    }
    return lastError;
}

int AtomicFile::WriteAll(std::string_view bytes) {
    if (FileFd < 0)
        return EBADF;
    while (!bytes.empty()) {
        // A short write advances bytes by n and loops again. A result of 0 would loop forever, so
        // it becomes EIO.
        const ssize_t n = Ops->write(FileFd, bytes.data(), bytes.size());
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
    if (FileFd < 0)
        return EBADF;
    int error = 0;
    // The data must reach the disk before the rename, or a crash could leave the target renamed
    // but incomplete.
    if (Ops->fsync(FileFd) != 0)
        error = errno != 0 ? errno : EIO;
    // close runs even after a failed fsync, so the descriptor is always released; the first error
    // is the one reported.
    if (::close(FileFd) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    FileFd = -1;
    // rename swaps the target in a single step. It is skipped after any earlier error, which
    // leaves the target untouched.
    if (error == 0 && Ops->rename(Temp.c_str(), Target.c_str()) != 0)
        error = errno != 0 ? errno : EIO;
    if (error != 0) {
        ::unlink(Temp.c_str());
        // Clearing Temp stops a later Discard from unlinking the same path again.
        Temp.clear();
        return error;
    }
    Temp.clear();
    // Make the rename itself durable. The new file is in place already, so a failure
    // here is not reported.
    const int dir = ::open(FolderOf(Target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return 0;
}

void AtomicFile::Discard() {
    if (FileFd >= 0) {
        ::close(FileFd);
        FileFd = -1;
    }
    if (!Temp.empty()) {
        ::unlink(Temp.c_str());
        Temp.clear();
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
    // If Commit fails it has already removed the temporary file, so the destructor finds nothing
    // left to discard.
    return file.Commit();
}

} // namespace kivalo

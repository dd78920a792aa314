// Atomic file replace: every file the program writes is first written to a temporary
// file in the target's own folder and replaces the target (rename) only when every byte
// was written, flushed and synced to disk. On any failure the previous file stays as it
// was and the temporary file is removed. Failures are reported as the operating
// system's error code (errno, 1 and above); 0 is success.
//
// What the user set up is kept: a symbolic link is written through (the temporary file
// goes next to the file the link leads to, which is replaced; the link stays), the
// replaced file keeps its permission bits (and, where allowed, its owner and group), a
// file the user may not write is refused (EACCES), and so is anything that is not a
// regular file (EISDIR for a folder, EINVAL for a device, FIFO or socket).
//
// Temporary files are named ".<name>.tmp-<pid>-<n>-<salt>" after the process that writes
// them. A process killed while saving leaves its temporary file behind; the next save in
// the same folder removes every such file whose process no longer runs. The temporary
// file of a running process is never touched.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kivalo {

// The system calls that can fail while a file is written, replaceable so that tests can
// make them fail. Each behaves like its POSIX namesake (-1 and errno on failure).
// The last two answer questions rather than change anything; null means the real check.
struct FileOps {
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
    // May this process write the file (mode W_OK)? 0, or -1 and errno (EACCES, EROFS).
    // The real check uses the effective user, so root may write a read-only file.
    int (*access)(const char* path, int mode) = nullptr;
    // Does the process with this id still run?
    bool (*processRunning)(long pid) = nullptr;
};
// The real system calls.
const FileOps& SystemFileOps();

class AtomicFile {
public:
    // ops: the system calls to use; null means SystemFileOps(). Not owned.
    explicit AtomicFile(const FileOps* ops = nullptr);
    ~AtomicFile(); // discards an uncommitted temporary file
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file (readable and writable, empty) next to targetPath, or
    // next to the file it leads to when it is a symbolic link. An existing target keeps
    // its permission bits on replace; a new one gets 0666 less the umask. Fails with
    // EISDIR when the target is a folder, EINVAL when it is not a regular file, EACCES
    // (or EROFS) when it may not be written, ELOOP for a loop of links. Removes the
    // temporary files that processes which no longer run left in that folder.
    int Create(const std::string& targetPath);
    bool IsOpen() const { return FileFd >= 0; }
    // The temporary file's descriptor while open (for reading back and seeking), else -1.
    int Fd() const { return FileFd; }
    // Replaces the system calls used from now on; null means SystemFileOps().
    void SetOps(const FileOps* ops) { Ops = ops != nullptr ? ops : &SystemFileOps(); }
    // The file that Commit replaces: the given path with symbolic links followed.
    const std::string& TargetPath() const { return Target; }
    const std::string& TempPath() const { return Temp; }

    // Writes every byte at the current position (retrying short writes and EINTR).
    int WriteAll(std::string_view bytes);
    // Syncs the temporary file, closes it and renames it over the target, then syncs the
    // folder. On failure the target is untouched and the temporary file removed.
    int Commit();
    // Closes and removes the temporary file; the target is untouched.
    void Discard();

private:
    const FileOps* Ops;
    int FileFd = -1;
    std::string Target;
    std::string Temp;
};

// The process id that a temporary file's name carries, or -1 when the name is not that
// of a temporary file of this kind.
long TempFileOwner(std::string_view fileName);

// Writes the whole content to path through an AtomicFile. 0 or errno.
int WriteFileAtomically(const std::string& path, std::string_view content,
                        const FileOps* ops = nullptr);

} // namespace kivalo

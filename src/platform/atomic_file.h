// Atomic file replace: every file the program writes is first written to a temporary
// file in the target's own folder and replaces the target (rename) only when every byte
// was written, flushed and synced to disk. On any failure the previous file stays as it
// was and the temporary file is removed. Failures are reported as the operating
// system's error code (errno, 1 and above); 0 is success.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kivalo {

// The system calls that can fail while a file is written, replaceable so that tests can
// make them fail. Each behaves like its POSIX namesake (-1 and errno on failure).
struct FileOps {
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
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

    // Creates the temporary file (readable and writable, empty) next to targetPath.
    // An existing target keeps its permission bits on replace; a new one gets 0666 less
    // the umask. Fails with EISDIR when the target is a folder.
    int Create(const std::string& targetPath);
    bool IsOpen() const { return fd_ >= 0; }
    // The temporary file's descriptor while open (for reading back and seeking), else -1.
    int Fd() const { return fd_; }
    // Replaces the system calls used from now on; null means SystemFileOps().
    void SetOps(const FileOps* ops) { ops_ = ops != nullptr ? ops : &SystemFileOps(); }
    const std::string& TargetPath() const { return target_; }
    const std::string& TempPath() const { return temp_; }

    // Writes every byte at the current position (retrying short writes and EINTR).
    int WriteAll(std::string_view bytes);
    // Syncs the temporary file, closes it and renames it over the target, then syncs the
    // folder. On failure the target is untouched and the temporary file removed.
    int Commit();
    // Closes and removes the temporary file; the target is untouched.
    void Discard();

private:
    const FileOps* ops_;
    int fd_ = -1;
    std::string target_;
    std::string temp_;
};

// Writes the whole content to path through an AtomicFile. 0 or errno.
int WriteFileAtomically(const std::string& path, std::string_view content,
                        const FileOps* ops = nullptr);

} // namespace kivalo

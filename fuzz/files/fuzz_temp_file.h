// The readers take a path, so each input is written to a temporary file first: one file
// per process, rewritten for every input and removed at exit.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kivalo::fuzzing {

class FuzzTempFile {
public:
    explicit FuzzTempFile(const char* name) {
        // TMPDIR when set, else the memory file system when there is one, else /tmp.
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "";
        if (folder.empty())
            folder = ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
        path_ = folder + "/kivalo-" + name + "-" + std::to_string(static_cast<long>(::getpid()));
    }
    ~FuzzTempFile() { ::unlink(path_.c_str()); }
    // Replaces the file's contents with the input; false when that fails.
    bool Put(const uint8_t* data, size_t size) {
        // A new file each time: truncating a file that holds data makes some file systems
        // flush it on close, which would slow every input down to the disk's pace.
        ::unlink(path_.c_str());
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        ::close(fd);
        return done == size;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace kivalo::fuzzing

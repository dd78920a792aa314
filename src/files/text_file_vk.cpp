#include "files/text_file_vk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/c_numbers.h"
#include "platform/prompter.h"

namespace kivalo {
namespace {

constexpr std::string_view kClass = "CTextFileVk";
constexpr size_t kReadChunk = 64 * 1024;

std::string FormatVersionLine(uint32_t major, uint32_t minor, uint32_t revision) {
    // "#V%d.%02d.%02d" with the unsigned parts passed as int, as the C formatting does.
    char buf[64];
    // Version 1.0.1 gives "#V1.00.01"; minor and revision are zero-padded to two digits, major is
    // not.
    std::snprintf(buf, sizeof buf, "#V%d.%02d.%02d", static_cast<int>(major),
                  static_cast<int>(minor), static_cast<int>(revision));
    return buf;
}

} // namespace

CTextFileVk::CTextFileVk() = default;

CTextFileVk::~CTextFileVk() {
    // Closing here commits a file opened for writing unless a write was marked failed; a failed
    // replace is only prompted and traced.
    Close();
}

// Maps an errno to the text FailIo shows; any code not listed, including 0, falls to the default
// text.
const char* CTextFileVk::FileErrorCauseText(int osError) {
    switch (osError) {
    case ENOENT:
        return "File not found.";
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return "Path error.";
    case EMFILE:
    case ENFILE:
        return "Too many files open.";
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return "Access denied.";
    case EBADF:
        return "Invalid handle(file).";
    case EMLINK:
        return "Folder full.";
    case ESPIPE:
    case EINVAL:
    case EOVERFLOW:
        return "Seek position error.";
    case EIO:
    case ENXIO:
    case ENODEV:
        return "Hardware error.";
    case ETXTBSY:
    case EBUSY:
        return "Sharing violation.";
    case EDEADLK:
    case ENOLCK:
        return "Lock violation.";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return "Disk full.";
    default:
        return "Unknown File Error.";
    }
}

void CTextFileVk::TraceError(std::string_view className, std::string_view operation,
                             ErrorNumber n) {
    TraceFailure(traceSink_, className, operation, n, &ResultFileErrorText);
}

// Common exit for failed operations: stores n in the caller's variable, traces it, and returns
// false so callers can write return Fail(...).
bool CTextFileVk::Fail(std::string_view operation, ErrorNumber n, ErrorNumber& error) {
    error = n;
    TraceError(kClass, operation, n);
    return false;
}

bool CTextFileVk::FailIo(std::string_view operation, int osError, ErrorNumber& error) {
    // Codes of 0, negatives or above err::kOsErrorLast are reported as EIO, so the caller's error
    // is always a positive errno-range number.
    if (osError <= 0 || osError > err::kOsErrorLast)
        osError = EIO;
    lastOsError_ = osError;
    // Without a prompter the failure is only traced; the prompt offers only an OK button and its
    // answer is not used.
    if (prompter_ != nullptr) {
        PromptRequest request;
        request.text = FileErrorCauseText(osError);
        request.buttons = PromptButtons::Ok;
        prompter_->Prompt(request);
    }
    return Fail(operation, osError, error);
}

bool CTextFileVk::SetVersion(uint32_t major, uint32_t minor, uint32_t revision,
                             ErrorNumber& error) {
    // Minor may be 0 but major and revision may not; on rejection the three stored fields keep
    // their earlier values.
    if (major == 0 || revision == 0)
        return Fail("SetVersion", err::kBadVersion, error);
    versionMajor_ = major;
    versionMinor_ = minor;
    versionRevision_ = revision;
    return true;
}

bool CTextFileVk::Open(const std::string& path, int32_t mode, ErrorNumber& error) {
    if (path.empty())
        return Fail("Open", err::kNoFileName, error);
    // A second Open without Close is refused, so the handles and buffer of the first file are not
    // overwritten.
    if (IsOpen())
        return Fail("Open", err::kFileAlreadyOpen, error);
    if (mode == kModeRead) {
        // Non-blocking open so that a FIFO cannot hang the program; only regular files
        // are read.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            lastOsError_ = errno;
            return Fail("Open", err::kOpenReadFailed, error);
        }
        struct stat st {};
        // A failed fstat leaves st zeroed and is reported as EINVAL; a directory gives EISDIR, and
        // any other non-regular file gives EINVAL. Open failures set lastOsError_ but, unlike
        // FailIo, prompt nothing.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            lastOsError_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            ::close(fd);
            return Fail("Open", err::kOpenReadFailed, error);
        }
        // Blocking reads are restored once the file is known to be regular; if the flags cannot be
        // read, the descriptor stays non-blocking.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0)
            (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        readFd_ = fd;
    } else {
        // The ops are handed over on every Open, which is why SetFileOps takes effect only at the
        // next Open.
        writer_.SetOps(fileOps_);
        if (const int rc = writer_.Create(path)) {
            lastOsError_ = rc;
            return Fail("Open", err::kOpenWriteFailed, error);
        }
        // A new write starts with no recorded failure, so one from an earlier file cannot block
        // this commit.
        writeFailed_ = false;
        writeError_ = 0;
    }
    // Both modes start with an empty read-ahead buffer and no pending CR.
    chunkLen_ = 0;
    readPos_ = 0;
    atEof_ = false;
    crPending_ = false;
    openMode_ = mode;
    return true;
}

void CTextFileVk::Close() {
    // The code is discarded; a failed commit has already been prompted and traced inside
    // Close(ErrorNumber&) through FailIo.
    ErrorNumber ignored = 0;
    (void)Close(ignored);
}

bool CTextFileVk::Close(ErrorNumber& error) {
    bool ok = true;
    if (readFd_ >= 0) {
        ::close(readFd_);
        readFd_ = -1;
    }
    if (writer_.IsOpen()) {
        // The temporary file is dropped so the old target stays, and the stored code is handed
        // back without a second prompt or trace.
        if (writeFailed_) {
            writer_.Discard();
            error = writeError_;
            ok = false;
        } else if (const int rc = writer_.Commit()) {
            ok = FailIo("Close", rc, error);
        }
    }
    // All read and write state is reset whether or not the commit succeeded, so the object can be
    // opened again.
    chunkLen_ = 0;
    readPos_ = 0;
    atEof_ = false;
    crPending_ = false;
    writeFailed_ = false;
    writeError_ = 0;
    openMode_ = 0;
    return ok;
}

int CTextFileVk::Rewind() {
    chunkLen_ = 0;
    readPos_ = 0;
    atEof_ = false;
    crPending_ = false;
    // Buffer state is cleared before the seek, so a failed seek still leaves no stale read-ahead
    // behind.
    if (::lseek(CurrentFd(), 0, SEEK_SET) < 0)
        return errno;
    return 0;
}

// Before a write on a file that was also read: give back the bytes read ahead, so the
// write lands where the reading stopped.
int CTextFileVk::DropReadAhead() {
    // readPos_ never exceeds chunkLen_, so this is the unread tail. With 100 bytes buffered and 40
    // consumed, the descriptor moves back 60 bytes.
    const size_t ahead = chunkLen_ - readPos_;
    chunkLen_ = 0;
    readPos_ = 0;
    atEof_ = false;
    crPending_ = false;
    if (ahead > 0 && ::lseek(CurrentFd(), -static_cast<off_t>(ahead), SEEK_CUR) < 0)
        return errno;
    return 0;
}

bool CTextFileVk::AccessHandle(ErrorNumber& error) {
    if (!IsOpen())
        return Fail("AccessHandle", err::kFileNotOpen, error);
    if (const int rc = Rewind())
        return FailIo("AccessHandle", rc, error);
    return true;
}

int CTextFileVk::ReadRawLine(std::string& line, bool& atEnd) {
    line.clear();
    atEnd = false;
    bool any = false;
    // The buffer is created on first use and kept until destruction, across Close and reopening.
    if (!chunk_)
        chunk_ = std::make_unique<char[]>(kReadChunk);
    while (true) {
        if (readPos_ < chunkLen_) {
            const char* begin = chunk_.get() + readPos_;
            const char* end = chunk_.get() + chunkLen_;
            if (crPending_) {
                // The line before ended in CR at the end of the last chunk: its LF.
                crPending_ = false;
                // Any other byte starts the next line and is handled normally below.
                if (*begin == '\n') {
                    ++readPos_;
                    continue;
                }
            }
            // Set once any byte of this line is seen, so reaching the end afterwards returns the
            // unterminated last line instead of reporting atEnd.
            any = true;
            // CR LF is a line end; a bare LF and a lone CR are line ends too.
            const char* stop =
                std::find_if(begin, end, [](char c) { return c == '\n' || c == '\r'; });
            if (stop != end) {
                line.append(begin, static_cast<size_t>(stop - begin));
                readPos_ += static_cast<size_t>(stop - begin) + 1;
                if (*stop == '\r') {
                    // A CR as the last buffered byte cannot see its LF yet, so the check moves to
                    // the next chunk. For example, if "ab\r" ends a chunk and the next chunk
                    // begins with "\n", "ab" is returned now and that LF is skipped on the next
                    // call.
                    if (readPos_ == chunkLen_)
                        crPending_ = true;
                    else if (chunk_[readPos_] == '\n')
                        ++readPos_;
                }
                return 0;
            }
            // No line end is in the buffer, so the partial line is kept and the buffer refilled; a
            // line may span chunks.
            line.append(begin, chunkLen_ - readPos_);
            chunkLen_ = 0;
            readPos_ = 0;
        }
        ssize_t n = 0;
        // After the end has been hit once, no further read is made and n stays 0, so later calls
        // keep returning the end.
        if (!atEof_) {
            do {
                n = ::read(CurrentFd(), chunk_.get(), kReadChunk);
            } while (n < 0 && errno == EINTR);
            if (n < 0)
                return errno;
        }
        chunkLen_ = static_cast<size_t>(n);
        readPos_ = 0;
        if (n == 0) {
            // End of the file: the last line without a line end, or an empty line.
            atEof_ = true;
            // atEnd is true only when the end comes before any byte of this line. For a file
            // ending in CR LF, the call after the last line returns an empty line with atEnd true.
            atEnd = !any;
            return 0;
        }
    }
}

bool CTextFileVk::ReadVersion(ErrorNumber& error) {
    if (!IsOpen())
        return Fail("ReadVersion", err::kFileNotOpen, error);
    if (const int rc = Rewind())
        return FailIo("ReadVersion", rc, error);
    std::string line;
    bool atEnd = false;
    if (const int rc = ReadRawLine(line, atEnd))
        return FailIo("ReadVersion", rc, error);
    std::erase(line, '\n');
    // "#V1.00.01", the shortest text FormatVersionLine produces, is 9 characters, the lower bound
    // checked here.
    if (line.size() < 9 || line.compare(0, 2, "#V") != 0)
        return Fail("ReadVersion", err::kBadVersionFormat, error);
    // For "#V2.03.04", rest is "2.03.04". The first dot at 1 gives major "2", and afterMajor
    // "03.04" splits at 2 into minor "03" and revision "04"; anything after the second dot is
    // revision text.
    const std::string_view rest = std::string_view(line).substr(2);
    const size_t dot1 = rest.find('.');
    if (dot1 == std::string_view::npos)
        return Fail("ReadVersion", err::kBadVersionFormat, error);
    const std::string_view afterMajor = rest.substr(dot1 + 1);
    const size_t dot2 = afterMajor.find('.');
    if (dot2 == std::string_view::npos)
        return Fail("ReadVersion", err::kBadVersionFormat, error);
    const auto major = static_cast<uint32_t>(CAtoi(rest.substr(0, dot1)));
    const auto minor = static_cast<uint32_t>(CAtoi(afterMajor.substr(0, dot2)));
    const auto revision = static_cast<uint32_t>(CAtoi(afterMajor.substr(dot2 + 1)));
    // SetVersion has already stored the error and traced under SetVersion; this adds a trace under
    // ReadVersion.
    if (!SetVersion(major, minor, revision, error)) {
        TraceError(kClass, "ReadVersion", err::kBadVersion);
        return false;
    }
    return true;
}

bool CTextFileVk::WriteVersion(ErrorNumber& error) {
    if (!IsOpen())
        return Fail("WriteVersion", err::kFileNotOpen, error);
    if (openMode_ == kModeRead)
        return Fail("WriteVersion", err::kOpenForReading, error);
    // Seeks the writer's descriptor to offset 0 so the version line comes first.
    if (const int rc = Rewind())
        return FailIo("WriteVersion", rc, error);
    if (const int rc = writer_.WriteAll(
            FormatVersionLine(versionMajor_, versionMinor_, versionRevision_) + "\r\n")) {
        // Marking the failure makes Close discard the temporary file and keep the previous target.
        writeFailed_ = true;
        writeError_ = rc;
        return FailIo("WriteVersion", rc, error);
    }
    return true;
}

bool CTextFileVk::Read(std::string& line, ErrorNumber& error) {
    if (!IsOpen())
        return Fail("Read", err::kFileNotOpen, error);
    // Seeding the candidate with the comment character forces at least one read before the first
    // check.
    std::string candidate(1, commentChar_);
    int32_t k = 0;
    while (true) {
        // An empty line fails this test just as a comment does, so empty lines are skipped too.
        if (!candidate.empty() && candidate.front() != commentChar_) {
            std::erase(candidate, '\n');
            line = std::move(candidate);
            return true;
        }
        bool atEnd = false;
        if (const int rc = ReadRawLine(candidate, atEnd))
            return FailIo("Read", rc, error);
        // k counts the lines read before this one. With a limit of 1, one comment is skipped and
        // the next line is accepted, while a third read fails before its text is checked. With a
        // limit, the end of the file yields empty lines until the limit is passed.
        if (maxCommentRun_ >= 0 && k > maxCommentRun_)
            return Fail("Read", err::kTooManyComments, error);
        // Without a limit the end of the file still ends the reading.
        if (maxCommentRun_ < 0 && atEnd)
            return Fail("Read", err::kTooManyComments, error);
        ++k;
    }
}

bool CTextFileVk::Write(std::string_view text, ErrorNumber& error) {
    if (!IsOpen())
        return Fail("Write", err::kFileNotOpen, error);
    if (openMode_ == kModeRead)
        return Fail("Write", err::kOpenForReading, error);
    // Text mode: every line feed is written as CR LF.
    std::string bytes;
    bytes.reserve(text.size() + 2);
    // For example, "a\nb" becomes "a\r\nb\r\n".
    for (char c : text) {
        if (c == '\n')
            bytes += '\r';
        bytes += c;
    }
    bytes += "\r\n";
    // The read-ahead is given back first so the write follows the last line consumed; a failed
    // seek counts as a failed write.
    int rc = DropReadAhead();
    if (rc == 0)
        rc = writer_.WriteAll(bytes);
    if (rc != 0) {
        writeFailed_ = true;
        writeError_ = rc;
        return FailIo("Write", rc, error);
    }
    return true;
}

bool CTextFileVk::Trace(std::string_view className, std::string_view operation,
                        std::string_view text) {
    if (traceSink_ == nullptr)
        return false;
    traceSink_->WriteTraceLine(BuildTraceLine(className, operation, text));
    return true;
}

void CTextFileVk::AbandonWrite(ErrorNumber n) {
    // Only the first failure is kept; later calls, or calls when the file is not open for writing,
    // change nothing.
    if (!writer_.IsOpen() || writeFailed_)
        return;
    writeFailed_ = true;
    writeError_ = n;
}

void CTextFileVk::RestoreTextFileDefaults() {
    // Close may commit a pending write before the defaults are restored.
    Close();
    openMode_ = 0;
    versionMajor_ = 1;
    versionMinor_ = 0;
    versionRevision_ = 1;
    maxCommentRun_ = 50;
    commentChar_ = '!';
}

} // namespace kivalo

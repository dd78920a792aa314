// The versioned, line-oriented text file that the results file and the settings file are
// made of. Line 1 is the version line "#V%d.%02d.%02d"; every further line is content, a
// comment (first byte CommentChar) or empty; readers never see comments and empty lines.
// Lines end in CR LF on disk; a line read may also end in a bare LF or a lone CR (files
// edited on other systems). Bytes are written
// exactly as held (CP932 in this system's files).
//
// Failures return false and leave a negative ErrorNumber (-1001..-1012) in the caller's
// variable, which is untouched on success.
//
// Input and output failures of the file itself (disk full, device gone, read error):
// the operator is shown the English cause text ("Disk full.", "Hardware error.", ...)
// through the attached prompter, if any, the failure is traced, and the operation then
// fails with the operating system's error code (errno, 1..200000) as its number. Nothing
// carries on as if the step had succeeded.
//
// Writing is atomic: a file opened for writing is written to a temporary file in the same
// folder, which replaces the target at Close only when every line was written and synced.
// After a failed write, or when the replace itself fails, the previous file stays as it
// was. Use Close(ErrorNumber&) to learn whether the replace succeeded; plain Close()
// reports a failed replace through the prompter and the trace only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "errors/error_number.h"
#include "platform/atomic_file.h"

namespace kivalo {

class IPrompter;

class CTextFileVk {
public:
    static constexpr int32_t kModeRead = 1;
    static constexpr int32_t kModeWrite = 0;

    CTextFileVk();
    ~CTextFileVk(); // closes (and so commits) an open file
    CTextFileVk(const CTextFileVk&) = delete;
    CTextFileVk& operator=(const CTextFileVk&) = delete;

    // False with -1001 when major or revision is 0; the stored version is then unchanged.
    bool SetVersion(uint32_t major, uint32_t minor, uint32_t revision, ErrorNumber& error);
    // mode 1 reads an existing regular file; any other mode creates (or, at Close,
    // replaces) the file for writing. -1003 empty path, -1004 already open, -1005 /
    // -1006 the open failed (LastOsError() tells why). Shows nothing.
    bool Open(const std::string& path, int32_t mode, ErrorNumber& error);
    // Closes the file. A file opened for writing replaces its target now, unless a write
    // failed. Cannot fail; a failed replace is shown and traced.
    void Close();
    // As Close(), but a failed replace (or an earlier failed write, which kept the old
    // file) returns false with the operating-system error code.
    bool Close(ErrorNumber& error);
    // Rewinds to the start of the file. -1007 when not open; errno on a seek failure.
    bool AccessHandle(ErrorNumber& error);
    // Reads and checks line 1 and stores its version. -1007, -1010, -1001, or errno.
    bool ReadVersion(ErrorNumber& error);
    // Writes the stored version as line 1. -1007, -1011, or errno.
    bool WriteVersion(ErrorNumber& error);
    // The next content line, skipping at most MaxCommentRun comment or empty lines in a
    // row. -1007, -1012 (also the end of the file), or errno.
    bool Read(std::string& line, ErrorNumber& error);
    // Writes text and a line end (CR LF). -1007, -1011, or errno.
    bool Write(std::string_view text, ErrorNumber& error);
    // Writes "%s[%s]：%s\n" to the trace sink; false when none is attached.
    bool Trace(std::string_view className, std::string_view operation, std::string_view text);

    bool IsOpen() const { return readFd_ >= 0 || writer_.IsOpen(); }
    int32_t OpenMode() const { return openMode_; }
    uint32_t VersionMajor() const { return versionMajor_; }
    uint32_t VersionMinor() const { return versionMinor_; }
    uint32_t VersionRevision() const { return versionRevision_; }
    int32_t MaxCommentRun() const { return maxCommentRun_; }
    void SetMaxCommentRun(int32_t run) { maxCommentRun_ = run; }
    char CommentChar() const { return commentChar_; }
    void SetCommentChar(char c) { commentChar_ = c; }
    // The errno of the last failed open, read, write or replace (0 when none).
    int LastOsError() const { return lastOsError_; }

    // Not owned; null detaches.
    void SetTraceSink(TraceSink* sink) { traceSink_ = sink; }
    TraceSink* GetTraceSink() const { return traceSink_; }
    void SetPrompter(IPrompter* prompter) { prompter_ = prompter; }
    // System calls used for writing (tests make them fail). Not owned; null = the real
    // ones. Takes effect at the next Open.
    void SetFileOps(const FileOps* ops) { fileOps_ = ops; }

    // The English text shown for an input or output failure with this errno.
    static const char* FileErrorCauseText(int osError);

protected:
    // Closes the file and restores version 1.00.01, OpenMode 0, MaxCommentRun 50 and
    // CommentChar '!'. The trace sink and prompter stay attached.
    void RestoreTextFileDefaults();
    // A writing operation built on this file failed with n: the file must not replace its
    // target at Close (Close(ErrorNumber&) then returns false with n). No effect unless
    // the file is open for writing.
    void AbandonWrite(ErrorNumber n);
    // Traces a failure of `operation` under `className` with the file classes' texts.
    void TraceError(std::string_view className, std::string_view operation, ErrorNumber n);

private:
    bool Fail(std::string_view operation, ErrorNumber n, ErrorNumber& error);
    bool FailIo(std::string_view operation, int osError, ErrorNumber& error);
    // One raw line without its line end; empty at the end of the file. 0 or errno.
    int ReadRawLine(std::string& line, bool& atEnd);
    int CurrentFd() const { return readFd_ >= 0 ? readFd_ : writer_.Fd(); }
    int Rewind();
    int DropReadAhead();

    int readFd_ = -1;
    AtomicFile writer_;
    std::unique_ptr<char[]> chunk_; // read-ahead buffer, allocated at the first read
    size_t chunkLen_ = 0;
    size_t readPos_ = 0;
    bool atEof_ = false;     // the last read hit the end; cleared by a seek or a write
    bool crPending_ = false; // a line ended in CR as the last byte read: skip a next LF
    bool writeFailed_ = false;
    int writeError_ = 0;
    int lastOsError_ = 0;

    int32_t openMode_ = 0;
    uint32_t versionMajor_ = 1;
    uint32_t versionMinor_ = 0;
    uint32_t versionRevision_ = 1;
    int32_t maxCommentRun_ = 50;
    char commentChar_ = '!';
    TraceSink* traceSink_ = nullptr;
    IPrompter* prompter_ = nullptr;
    const FileOps* fileOps_ = nullptr;
};

} // namespace kivalo

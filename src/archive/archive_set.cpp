// Sets as the archive holds them: built from a results record and its file's bytes, the
// content hash, dates and connection strings.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "archive/archive.h"
#include "files/drop_jump_result_io.h"
#include "platform/text_cp932.h"

namespace kivalo {

// One-shot SHA-256 of the bytes, written as lowercase hex with the high nibble first, so the
// 32-byte digest gives 64 characters.
std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

namespace {

// gethostname gets one byte less than the buffer, so the zero-filled last byte keeps the name
// terminated even if it is truncated. A failure or an empty name gives "unknown".
std::string ReadHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "unknown";
    }
    return name;
}

// Read once per process on first use; the function-local static is initialised only once even when
// several threads call this.
const std::string& HostName() {
    static const std::string name = ReadHostName();
    return name;
}

// Current time in UTC as "YYYY-MM-DD HH:MM:SS", the same layout MakeArchiveSet writes for
// StartTime.
std::string NowUtc() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

} // namespace

ArchiveSet MakeArchiveSet(const CDropJumpResultIo& record, std::string_view fileBytes,
                          const std::string& sourcePath) {
    ArchiveSet set;
    // The hash covers the file's raw bytes, not the parsed record, so any byte that differs gives
    // a different hash.
    set.ContentHash = Sha256Hex(fileBytes);
    const auto& t = record.StartTime;
    // t holds years since 2000, then month, day, hour, minute and second, each zero-padded into
    // "YYYY-MM-DD HH:MM:SS".
    char start[32];
    std::snprintf(start, sizeof start, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + t[0], t[1], t[2],
                  t[3], t[4], t[5]);
    set.StartTime = start;
    set.SubjectNumber = record.SubjectNumber;
    // The original CP932 bytes are kept beside the UTF-8 name.
    set.SubjectNameCp932 = record.SubjectName;
    const bool ascii = std::all_of(record.SubjectName.begin(), record.SubjectName.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Bytes below 0x80 read the same in CP932 as in UTF-8 (0x5C is the backslash in both).
    set.SubjectName = ascii ? record.SubjectName : Cp932ToUtf8(record.SubjectName);
    set.SubjectWeightKg = record.SubjectWeightKg;
    set.TrialNumber = record.TrialNumber;
    set.BoxHeightCm = record.BoxHeightCm;
    // Station and RecordedAt describe the machine and the moment of this call.
    set.Station = HostName();
    set.SourcePath = sourcePath;
    set.RecordedAt = NowUtc();
    const uint32_t n = record.JumpCount();
    set.Jumps.reserve(n);
    // Jumps are numbered from 1, matching the 1-based index GetJumpTimes takes. Their metrics come
    // from the record's capture times and the subject's weight.
    for (uint32_t i = 1; i <= n; ++i) {
        ArchiveJump jump;
        jump.Number = static_cast<int32_t>(i);
        GetJumpTimes(record.CaptureTimes, i, jump.Times);
        jump.Metrics = ComputeJumpMetrics(jump.Times, record.SubjectWeightKg);
        set.Jumps.push_back(jump);
    }
    return set;
}

namespace {

// The whole file, read with one open. 0 or errno.
int ReadFileBytes(const std::string& path, std::string& bytes) {
    // O_CLOEXEC keeps the descriptor out of child processes. The file size only sizes the buffer,
    // and reading runs until read returns 0, so the whole file is read even if its size changes.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        bytes.reserve(static_cast<size_t>(st.st_size));
    }
    bytes.clear();
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // errno is saved before close, which may overwrite it.
            int e = errno;
            ::close(fd);
            return e;
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return 0;
}

} // namespace

bool ReadArchiveSet(const std::string& path, ArchiveSet& set, ArchiveError& error) {
    std::string bytes;
    // The raw bytes are read first for the hash; the reader then opens the same path again to
    // parse it.
    if (int e = ReadFileBytes(path, bytes); e != 0) {
        error.Kind = ArchiveErrorKind::Io;
        error.Message = path + ": " + std::strerror(e);
        return false;
    }
    // One reader per thread, kept between files (its read buffer is reused).
    thread_local CDropJumpResultIo record;
    // Reset clears the previous file's state from the reused reader.
    record.Reset();
    ErrorNumber number = 0;
    // The steps short-circuit, so number holds the error of the first step that failed. Close runs
    // whether or not they succeeded.
    bool ok = record.Open(path, true, number) && record.ReadHeader(number) && record.Read(number);
    record.Close();
    if (!ok) {
        std::string text;
        CDropJumpResultIo::GetErrorText(number, text);
        error.Kind = ArchiveErrorKind::FileRefused;
        error.FileError = number;
        error.Message = path + ": " + text; // "Error No. [n] : text"
        return false;
    }
    set = MakeArchiveSet(record, bytes, path);
    return true;
}

bool ApplyDeviceTimes(ArchiveSet& set, const std::vector<uint32_t>& deviceTimes) {
    if (deviceTimes.size() / 3 != set.Jumps.size() || set.Jumps.empty()) {
        return false;
    }
    // The difference is taken modulo 2^32, so a time that wrapped still matches. For example, file
    // 5 and device 4294967290 differ by 11 and count as near.
    auto near = [](uint32_t fromFile, uint32_t fromDevice) {
        uint32_t d = fromFile - fromDevice; // modulo 2^32 either way
        return d <= 1000u || d >= 0u - 1000u;
    };
    // Every jump is checked before any is changed, so on false the set is left as it was. On
    // success all three times and the metrics are replaced.
    for (size_t i = 0; i < set.Jumps.size(); ++i) {
        const JumpTimes& t = set.Jumps[i].Times;
        if (!near(t.Landing, deviceTimes[3 * i]) || !near(t.TakeOff, deviceTimes[3 * i + 1]) ||
            !near(t.ReLanding, deviceTimes[3 * i + 2])) {
            return false;
        }
    }
    for (size_t i = 0; i < set.Jumps.size(); ++i) {
        ArchiveJump& jump = set.Jumps[i];
        jump.Times = {deviceTimes[3 * i], deviceTimes[3 * i + 1], deviceTimes[3 * i + 2]};
        jump.Metrics = ComputeJumpMetrics(jump.Times, set.SubjectWeightKg);
    }
    return true;
}

// Accepts "YYYY-MM-DD" with digits in every field. The table allows February 29, and the last
// check removes it in years that are not leap years. A year divisible by 100 is a leap year only
// when it is also divisible by 400, so 1900 is not and 2000 is.
bool IsValidArchiveDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return false;
    }
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    // stoi cannot fail here, since every field was checked to be digits.
    int year = std::stoi(std::string(text.substr(0, 4)));
    int month = std::stoi(std::string(text.substr(5, 2)));
    int day = std::stoi(std::string(text.substr(8, 2)));
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) {
        return false;
    }
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return !(month == 2 && day == 29 && !leap);
}

bool ParseArchiveConnection(const std::string& connection, ArchiveBackend& backend,
                            std::string& target, ArchiveError& error) {
    auto starts = [&](std::string_view prefix) { return connection.starts_with(prefix); };
    // URIs with either PostgreSQL scheme are handed to libpq whole.
    if (starts("postgresql://") || starts("postgres://")) {
        backend = ArchiveBackend::Postgres;
        target = connection;
        return true;
    }
    std::string path = connection;
    if (starts("sqlite:")) {
        path = connection.substr(7);
        if (path.starts_with("//")) {
            path = path.substr(2);
        }
    } else if (connection.find("://") != std::string::npos) {
        error.Kind = ArchiveErrorKind::BadConnectionString;
        error.Message = "bad connection string " + RedactConnection(connection) +
                        ": use a file path, sqlite:PATH or postgresql://...";
        return false;
    }
    if (path.empty()) {
        error.Kind = ArchiveErrorKind::BadConnectionString;
        error.Message = "bad connection string: empty";
        return false;
    }
    backend = ArchiveBackend::Sqlite;
    target = path;
    return true;
}

bool UriHasPassword(const std::string& uri) {
    size_t scheme = uri.find("://");
    if (scheme != std::string::npos) {
        size_t start = scheme + 3;
        size_t end = uri.find_first_of("/?", start);
        std::string authority = uri.substr(start, end == std::string::npos ? end : end - start);
        size_t at = authority.rfind('@');
        if (at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos) {
            return true;
        }
    }
    size_t query = uri.find('?');
    if (query != std::string::npos) {
        std::string params = "&" + uri.substr(query + 1);
        if (params.find("&password=") != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string RedactConnection(const std::string& connection) {
    std::string out = connection;
    size_t scheme = out.find("://");
    if (scheme != std::string::npos) {
        size_t start = scheme + 3;
        size_t end = out.find_first_of("/?", start);
        size_t at = out.rfind('@', end == std::string::npos ? std::string::npos : end);
        if (at != std::string::npos && at >= start) {
            size_t colon = out.find(':', start);
            if (colon != std::string::npos && colon < at) {
                out.replace(colon + 1, at - colon - 1, "***");
            }
        }
    }
    size_t query = out.find('?');
    while (query != std::string::npos) {
        // A "password=" is masked only when it starts a query parameter, right after '?' or '&';
        // other matches are skipped. The search resumes after each "***", so
        // "?sslmode=require&password=x" becomes "?sslmode=require&password=***" and every later
        // such parameter is masked as well.
        size_t key = out.find("password=", query);
        if (key == std::string::npos) {
            break;
        }
        if (out[key - 1] != '?' && out[key - 1] != '&') {
            query = key + 1;
            continue;
        }
        size_t value = key + 9;
        size_t end = out.find('&', value);
        out.replace(value, (end == std::string::npos ? out.size() : end) - value, "***");
        query = value + 3;
    }
    return out;
}

} // namespace kivalo

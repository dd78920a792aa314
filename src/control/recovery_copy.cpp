/*
 * Keeps a crash-recovery copy of the set as a results file whose extra comment lines hold the
 * planned jump count, whether the set was still open, the weight's exact bits and the capture
 * times. Save hands a set to a writer thread, started on the first call, which writes only the
 * newest pending set, so sets replaced while a write runs are skipped. Flush and Remove wait for
 * that thread, and the destructor lets it finish the pending write before joining. Reading takes
 * the data lines and trusts the extra lines only when their times match them.
 */
#include "control/recovery_copy.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include <unistd.h>

#include "files/drop_jump_result_io.h"
#include "platform/user_folders.h"

namespace kivalo {

namespace {

// Comment lines after the data lines; readers of results files skip them.
constexpr std::string_view kLineStart = "!recovery,";
constexpr std::string_view kJumpCountKey = "jump-count";
constexpr std::string_view kOpenKey = "open";
constexpr std::string_view kWeightKey = "weight-bits";
constexpr std::string_view kTimesKey = "times";

// Copies the float's bytes, so the weight is written as eight hex digits of its bits and read back
// bit for bit.
uint32_t FloatBits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float BitsFloat(uint32_t bits) {
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Accepts only a whole non-empty number: "12x", "", a leading sign or space, or a value above the
// uint32_t range give false.
bool ParseU32(std::string_view text, uint32_t& value, int base = 10) {
    if (text.empty()) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// The values of the recovery lines of a file's bytes; false when a line is malformed.
struct Trailer {
    std::optional<uint32_t> JumpCount;
    std::optional<bool> Open;
    std::optional<float> Weight;
    std::optional<std::vector<uint32_t>> Times;
};

// Keys are matched after the prefix up to the first comma; other lines and unknown keys are
// skipped, and a later line with the same key replaces the earlier value. With CRLF endings the
// line feed after each carriage return is read as an empty line and skipped.
bool ParseTrailer(const std::string& bytes, Trailer& trailer) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        const std::string_view line(bytes.data() + pos, end - pos);
        pos = end + 1;
        if (line.substr(0, kLineStart.size()) != kLineStart) {
            continue;
        }
        std::string_view rest = line.substr(kLineStart.size());
        const size_t comma = rest.find(',');
        const std::string_view key = rest.substr(0, comma);
        // A key with no comma has no values: the numeric keys then fail, and times gives an empty
        // list.
        const std::string_view values =
            comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        uint32_t number = 0;
        if (key == kJumpCountKey) {
            if (!ParseU32(values, number)) {
                return false;
            }
            trailer.JumpCount = number;
        } else if (key == kOpenKey) {
            // Only 0 or 1; any other value rejects the whole trailer, and the file is then taken
            // from its data lines alone.
            if (!ParseU32(values, number) || number > 1) {
                return false;
            }
            trailer.Open = number == 1;
        } else if (key == kWeightKey) {
            if (!ParseU32(values, number, 16)) {
                return false;
            }
            trailer.Weight = BitsFloat(number);
        } else if (key == kTimesKey) {
            std::vector<uint32_t> times;
            std::string_view list = values;
            while (!list.empty()) {
                const size_t next = list.find(',');
                if (!ParseU32(list.substr(0, next), number)) {
                    return false;
                }
                times.push_back(number);
                // Every item must be a number, so "1,,2" fails, while "4,5,6" gives three times.
                list = next == std::string_view::npos ? std::string_view() : list.substr(next + 1);
            }
            trailer.Times = std::move(times);
        }
    }
    return true;
}

} // namespace

RecoverySet RecoverySetOf(const CDropJumpResultIo& record, uint32_t jumpCount, bool open) {
    RecoverySet set;
    set.StartTime = record.StartTime;
    set.SubjectNumber = record.SubjectNumber;
    set.SubjectName = record.SubjectName;
    set.SubjectWeightKg = record.SubjectWeightKg;
    set.TrialNumber = record.TrialNumber;
    set.BoxHeightCm = record.BoxHeightCm;
    set.CaptureTimes = record.CaptureTimes;
    set.JumpCount = jumpCount;
    set.Open = open;
    return set;
}

void TakeRecoverySet(const RecoverySet& set, CDropJumpResultIo& record) {
    // Reset first so that nothing of an earlier set stays in the record.
    record.Reset();
    record.StartTime = set.StartTime;
    record.SubjectNumber = set.SubjectNumber;
    record.SetSubjectName(set.SubjectName);
    record.SubjectWeightKg = set.SubjectWeightKg;
    record.TrialNumber = set.TrialNumber;
    record.BoxHeightCm = set.BoxHeightCm;
    ErrorNumber ignored = 0;
    // Room for three capture times per planned jump; a failed reservation is not reported here.
    record.ReserveCaptureTimes(3ull * set.JumpCount, ignored);
    record.CaptureTimes = set.CaptureTimes;
}

ErrorNumber WriteRecoveryFile(const std::string& path, const RecoverySet& set) {
    (void)MakeSureDirectoryPathExists(path);
    CDropJumpResultIo record;
    TakeRecoverySet(set, record);
    ErrorNumber error = 0;
    if (!record.Open(path, false, error)) {
        return error;
    }
    bool written = record.WriteHeader(error) && record.Write(error);
    if (written) {
        std::string times(kLineStart);
        times += kTimesKey;
        for (const uint32_t t : set.CaptureTimes) {
            times += ',';
            times += std::to_string(t);
        }
        char weight[16];
        std::snprintf(weight, sizeof weight, "%08X",
                      static_cast<unsigned>(FloatBits(set.SubjectWeightKg)));
        const std::string lines[] = {
            std::string(kLineStart) + std::string(kJumpCountKey) + "," +
                std::to_string(set.JumpCount),
            std::string(kLineStart) + std::string(kOpenKey) + (set.Open ? ",1" : ",0"),
            std::string(kLineStart) + std::string(kWeightKey) + "," + weight,
            times,
        };
        for (const std::string& line : lines) {
            // Written through CTextFileVk's Write rather than the record's own Write, after the
            // header and data lines.
            if (!record.CTextFileVk::Write(line, error)) {
                written = false;
                break;
            }
        }
    }
    if (!written) {
        record.Close(); // the previous copy stays
        return error;
    }
    return record.Close(error) ? 0 : error;
}

bool ReadRecoveryFile(const std::string& path, RecoverySet& set, ErrorNumber& error) {
    CDropJumpResultIo record;
    if (!record.Open(path, true, error)) {
        return false;
    }
    if (!record.ReadHeader(error) || !record.Read(error)) {
        record.Close();
        return false;
    }
    record.Close();
    // The data lines give the jump count here; open starts false and only the trailer can set it.
    const uint32_t jumps = record.JumpCount();
    set = RecoverySetOf(record, jumps, false);

    // The file is read a second time as raw bytes to find the recovery lines.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Trailer trailer;
    // The recovery lines count only when they agree with the data lines: a file edited by
    // hand is taken as its data lines say.
    if (ParseTrailer(bytes, trailer) && trailer.Times && trailer.Times->size() / 3 == jumps) {
        // Three times per jump: with 2 jumps in the data lines, a times list of 6 is taken.
        set.CaptureTimes = *trailer.Times;
        if (trailer.Weight) {
            set.SubjectWeightKg = *trailer.Weight;
        }
        // The planned count replaces the recorded jumps only when not smaller: 5 planned over 3
        // recorded gives 5, while 2 keeps 3.
        if (trailer.JumpCount && *trailer.JumpCount >= jumps) {
            set.JumpCount = *trailer.JumpCount;
        }
        set.Open = trailer.Open.value_or(false);
    }
    return true;
}

RecoveryCopy::RecoveryCopy(const std::string& dataFolder)
    : PathValue(dataFolder + kFolderName + "/" + kFileName) {}

RecoveryCopy::~RecoveryCopy() {
    {
        std::lock_guard lock(Mutex);
        // Run still writes a set that is pending when it sees Stopping, so the destructor waits
        // for the last save.
        Stopping = true;
    }
    Wake.notify_all();
    if (Writer.joinable()) {
        Writer.join();
    }
}

bool RecoveryCopy::Exists() const {
    return ::access(PathValue.c_str(), F_OK) == 0;
}

void RecoveryCopy::Save(RecoverySet set) {
    {
        std::lock_guard lock(Mutex);
        // A newer set replaces one the writer has not yet taken, so only the latest is written;
        // the writer thread starts on the first save.
        Pending = std::move(set);
        if (!Writer.joinable()) {
            Writer = std::thread([this] { Run(); });
        }
    }
    Wake.notify_all();
}

ErrorNumber RecoveryCopy::Flush() {
    std::unique_lock lock(Mutex);
    // Returns the error of the last finished write, 0 when it succeeded.
    Finished.wait(lock, [this] { return !Pending && !Writing; });
    return Last;
}

void RecoveryCopy::Remove() {
    std::unique_lock lock(Mutex);
    // Dropping the pending set and waiting out a running write keep a write from recreating the
    // file after it is unlinked.
    Pending.reset();
    Finished.wait(lock, [this] { return !Writing; });
    (void)::unlink(PathValue.c_str());
}

ErrorNumber RecoveryCopy::LastError() const {
    std::lock_guard lock(Mutex);
    return Last;
}

void RecoveryCopy::Run() {
    std::unique_lock lock(Mutex);
    for (;;) {
        // Stopping ends the loop only once nothing is pending.
        Wake.wait(lock, [this] { return Pending.has_value() || Stopping; });
        if (!Pending) {
            break; // stopping, with nothing left to write
        }
        const RecoverySet set = std::move(*Pending);
        Pending.reset();
        Writing = true;
        // Unlocked during the write so that Save can queue a newer set meanwhile.
        lock.unlock();
        const ErrorNumber error = WriteRecoveryFile(PathValue, set);
        lock.lock();
        Writing = false;
        Last = error;
        // A failing disk is told once per run of failures, not after every jump.
        if (error != 0 && !FailureReported) {
            std::string text;
            CDropJumpResultIo::GetErrorText(error, text);
            std::fprintf(stderr, "KivaloVk: the recovery copy %s could not be written: %s\n",
                         PathValue.c_str(), text.c_str());
        }
        // A success clears the flag: fail, fail, succeed, fail prints two messages.
        FailureReported = error != 0;
        Finished.notify_all();
    }
}

} // namespace kivalo

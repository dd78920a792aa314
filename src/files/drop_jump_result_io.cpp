/*
 * Reads and writes a drop-jump results file on top of the CTextFileVk line file. Writing runs
 * Open(path, false), which also calls SetVersion(1, 0, 1), then WriteHeader and then Write.
 * WriteHeader writes the version line, the subject header, a statistics block computed from
 * CaptureTimes, the data count and the column titles; Write adds one line per jump. Reading runs
 * Open(path, true), then ReadHeader, which refills the header fields and reserves room, then Read,
 * which turns each data line back into three capture times. Every step reports through Succeed or
 * Fail, which set the error and trace the outcome; Fail also abandons a failed write.
 */
#include "files/drop_jump_result_io.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "platform/c_numbers.h"
#include "platform/text_cp932.h"

namespace kivalo {
namespace {

constexpr std::string_view kClass = "CDropJumpResultIo";
constexpr char kSep = ',';

// Falls back to the UTF-8 bytes unchanged when Utf8ToCp932 returns no value.
std::string Cp932(std::string_view utf8) {
    return Utf8ToCp932(utf8).value_or(std::string(utf8));
}

// The fixed labels of the file, in CP932.
struct Labels {
    std::string startTime = Cp932("計測開始時刻");
    std::string subjectNumber = Cp932("被験者番号");
    std::string subjectName = Cp932("被験者名");
    std::string weight = Cp932("被験者体重(kg)");
    std::string trialNumber = Cp932("被験者試技番号");
    std::string boxHeight = Cp932("台の高さ(cm)");
    std::string statTitles = Cp932("名称,,,,接地時間,滞空時間,接地滞空比,跳躍高,ＤＪ指数,パワー,");
    std::string statUnits = ",,,,(sec),(sec),(%),(cm),,(W),";
    std::string mean = Cp932("平均");
    std::string deviation = Cp932("標準偏差");
    std::string maximum = Cp932("最大値");
    std::string maximumPosition = Cp932("最大値位置");
    std::string minimum = Cp932("最小値");
    std::string minimumPosition = Cp932("最小値位置");
    std::string dataCount = Cp932("データ数");
    std::string dataTitles = Cp932(
        "No.,着地時間,離地時間,再着地時間,接地時間,滞空時間,接地滞空比,跳躍高,ＤＪ指数,パワー,");
    std::string dataUnits = ",(sec),(sec),(sec),(sec),(sec),(%),(cm),,(W),";
};

const Labels& L() {
    // Built on first use and then shared, so each label is converted once per run; C++ makes this
    // first initialisation thread-safe.
    static const Labels labels;
    return labels;
}

std::string Two(unsigned v) {
    char buf[16];
    // Pads to two digits: 5 gives "05"; values above 99 print in full, so a field can grow past
    // two characters.
    std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(v));
    return buf;
}

std::string F3(double v) {
    return FormatFixed(v, 3);
}

// Text after the first comma, or false when the line has none.
bool AfterComma(std::string_view line, std::string_view& rest) {
    const size_t comma = line.find(kSep);
    if (comma == std::string_view::npos)
        return false;
    rest = line.substr(comma + 1);
    return true;
}

// Seconds as read from a data line to whole microseconds: truncated toward zero, then
// kept modulo 2^32 (a negative or oversized time wraps like the device clock). Not a
// number gives 0.
uint32_t SecondsToMicros(double seconds) {
    // For 1.2345678 s the product 1234567.8 truncates to 1234567; -0.000001 s gives -1, stored as
    // 4294967295.
    const double us = std::trunc(seconds * 1000000.0);
    if (std::isnan(us))
        return 0;
    // The clamps at ±9.2e18 keep the double-to-int64 conversion inside int64's range, where it is
    // defined.
    if (us >= 9.2e18)
        return static_cast<uint32_t>(static_cast<int64_t>(9.2e18));
    if (us <= -9.2e18)
        return static_cast<uint32_t>(static_cast<int64_t>(-9.2e18));
    return static_cast<uint32_t>(static_cast<int64_t>(us));
}

} // namespace

CDropJumpResultIo::CDropJumpResultIo() {
    Reset();
}

CDropJumpResultIo::~CDropJumpResultIo() {
    Reset();
}

// Restores the text-file defaults before clearing the times and the header fields; the
// constructor, the destructor and PrepareFromSettings all start from here.
void CDropJumpResultIo::Reset() {
    RestoreTextFileDefaults();
    CaptureTimes.clear();
    StartTime.fill(0);
    SubjectNumber = 0;
    SubjectName.clear();
    SubjectWeightKg = 0.0f;
    TrialNumber = 0;
    ExpectedValueCount = 0;
}

bool CDropJumpResultIo::ReserveCaptureTimes(uint64_t valueCount, ErrorNumber& error) {
    // ExpectedValueCount saturates at UINT32_MAX. The reservation is capped at
    // kMaxReservedCaptureValues, so a large count read from a file only preallocates up to that
    // cap, and push_back can still grow the vector past it. Five jumps ask for 15 values.
    ExpectedValueCount = valueCount > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(valueCount);
    const size_t room =
        valueCount > kMaxReservedCaptureValues ? kMaxReservedCaptureValues : valueCount;
    try {
        CaptureTimes.reserve(room);
    } catch (const std::bad_alloc&) {
        return Fail("Reserve", err::kResReserveFailed, error);
    } catch (const std::length_error&) {
        return Fail("Reserve", err::kResReserveFailed, error);
    }
    return true;
}

void CDropJumpResultIo::PrepareFromSettings(const MeasurementSettings& settings) {
    Reset();
    SubjectNumber = static_cast<int32_t>(settings.SubjectNumber);
    SubjectName = settings.SubjectName;
    SubjectWeightKg = settings.SubjectWeightKg;
    TrialNumber = static_cast<int32_t>(settings.TrialNumber);
    BoxHeightCm = static_cast<int32_t>(settings.BoxHeightCm);
    // The reservation only preallocates, so its failure is ignored here; three capture times are
    // expected per configured jump.
    ErrorNumber ignored = 0;
    (void)ReserveCaptureTimes(3ull * settings.JumpCount, ignored);
}

bool CDropJumpResultIo::SetSubjectName(std::string_view text) {
    SubjectName.assign(text);
    return true;
}

bool CDropJumpResultIo::GetErrorText(ErrorNumber n, std::string& text) {
    return ResultFileErrorText(n, text);
}

bool CDropJumpResultIo::Succeed(std::string_view operation) {
    Trace(kClass, operation, kTraceSuccess);
    return true;
}

// `n` is taken by value, so callers may pass `error` itself as both the number and the output, as
// many of them do.
bool CDropJumpResultIo::Fail(std::string_view operation, ErrorNumber n, ErrorNumber& error) {
    error = n;
    // A results file that could not be written whole never replaces the previous one.
    if (operation == "WriteHeader" || operation == "Write")
        AbandonWrite(n);
    TraceError(kClass, operation, n);
    return false;
}

bool CDropJumpResultIo::Open(const std::string& path, bool forReading, ErrorNumber& error) {
    error = 0;
    // When the base Open fails, its own number (such as -1004 or -1005) stays in `error`.
    if (!CTextFileVk::Open(path, forReading ? kModeRead : kModeWrite, error))
        return Fail("Open", error, error);
    if (!forReading && !SetVersion(1, 0, 1, error))
        return Fail("Open", error, error);
    return Succeed("Open");
}

bool CDropJumpResultIo::CalcStatistics(uint32_t count, double* contactTime, double* flightTime,
                                       double* ratio, double* jumpHeight, double* djIndex,
                                       double* power, ErrorNumber& error) const {
    return kivalo::CalcStatistics(CaptureTimes, SubjectWeightKg, count, contactTime, flightTime,
                                  ratio, jumpHeight, djIndex, power, error);
}

bool CDropJumpResultIo::CalcStatistics(std::array<MetricStats, kMetricCount>& stats,
                                       ErrorNumber& error) const {
    return kivalo::CalcStatistics(CaptureTimes, SubjectWeightKg, stats, error);
}

bool CDropJumpResultIo::WriteHeader(ErrorNumber& error) {
    const Labels& l = L();
    // `put` reports through the same `error`, so a failed line leaves the base class's number
    // there for Fail.
    auto put = [&](const std::string& line) { return CTextFileVk::Write(line, error); };
    if (!WriteVersion(error))
        return Fail("WriteHeader", error, error);

    const std::string sep(1, kSep);
    // Six two-digit fields laid out as "aa/bb/cc dd:ee:ff" plus a trailing comma, the shape
    // ReadHeaderSubject parses by fixed offsets.
    const std::string startLine = l.startTime + sep + Two(StartTime[0]) + "/" + Two(StartTime[1]) +
                                  "/" + Two(StartTime[2]) + " " + Two(StartTime[3]) + ":" +
                                  Two(StartTime[4]) + ":" + Two(StartTime[5]) + sep;
    // The header fields come in the order that ReadHeaderSubject and ReadHeader read them back.
    const std::string headerLines[] = {
        startLine,
        l.subjectNumber + sep + std::to_string(SubjectNumber),
        l.subjectName + sep + SubjectName,
        l.weight + sep + F3(static_cast<double>(SubjectWeightKg)),
        l.trialNumber + sep + std::to_string(TrialNumber),
        l.boxHeight + sep + std::to_string(BoxHeightCm),
        std::string(),
    };
    for (const std::string& line : headerLines) {
        if (!put(line))
            return Fail("WriteHeader", error, error);
    }

    // Row m holds one metric, in the pointer order contact time, flight time, ratio, jump height,
    // DJ index and power. Of the eight slots passed per row, the block uses fields 0 to 5: mean,
    // deviation, maximum, its position, minimum, its position.
    double stats[kMetricCount][8] = {};
    if (!CalcStatistics(8, stats[0], stats[1], stats[2], stats[3], stats[4], stats[5], error))
        return Fail("WriteHeader", error, error);

    // Mean, maximum and minimum show the ratio and the height in percent and centimetres;
    // the standard deviation stays in the base units.
    auto valueLine = [&](const std::string& label, int field, bool scaled) {
        // The label and three empty cells put the first value under the fifth cell of the title
        // row. On the scaled rows a ratio of 0.25 prints as 25.000 and a height of 0.312 as
        // 31.200.
        std::string line = label + ",,,";
        for (int m = 0; m < kMetricCount; ++m) {
            double v = stats[m][field];
            if (scaled && (m == kContactFlightRatio || m == kJumpHeight))
                v *= 100.0;
            line += sep + F3(v);
        }
        return line + sep;
    };
    auto positionLine = [&](const std::string& label, int field) {
        std::string line = label + ",,,";
        for (int m = 0; m < kMetricCount; ++m) {
            // Positions are small whole numbers; anything else is clamped before the
            // truncation so that it stays defined.
            const double v = stats[m][field];
            const int pos = std::isnan(v)        ? 0
                            : v >= 2147483647.0  ? 2147483647
                            : v <= -2147483648.0 ? INT32_MIN
                                                 : static_cast<int>(v);
            line += sep + std::to_string(pos);
        }
        return line + sep;
    };
    const std::string blockLines[] = {
        l.statTitles,
        l.statUnits,
        valueLine(l.mean, 0, true),
        valueLine(l.deviation, 1, false),
        valueLine(l.maximum, 2, true),
        positionLine(l.maximumPosition, 3),
        valueLine(l.minimum, 4, true),
        positionLine(l.minimumPosition, 5),
        std::string(),
        l.dataCount + sep + std::to_string(JumpCount()) + sep,
        l.dataTitles,
        l.dataUnits,
    };
    for (const std::string& line : blockLines) {
        if (!put(line))
            return Fail("WriteHeader", error, error);
    }
    return Succeed("WriteHeader");
}

bool CDropJumpResultIo::Write(ErrorNumber& error) {
    // Data lines are numbered from 1, because GetDataLine refuses 0. The first failure ends the
    // loop, and Fail abandons the file.
    for (uint32_t n = 1; n <= JumpCount(); ++n) {
        std::string line;
        if (!GetDataLine(n, line, error))
            return Fail("Write", error, error);
        if (!CTextFileVk::Write(line, error))
            return Fail("Write", error, error);
    }
    return Succeed("Write");
}

bool CDropJumpResultIo::GetDataLine(uint32_t n, std::string& line, ErrorNumber& error) {
    JumpTimes times;
    // Both n = 0 and a jump that GetJumpTimes cannot supply give -2111.
    if (n == 0 || !GetJumpTimes(CaptureTimes, n, times))
        return Fail("GetDataLine", err::kResBadDataNumber, error);
    const JumpMetrics m = ComputeJumpMetrics(times, SubjectWeightKg);
    // Three times in seconds come first, then six metrics, with ratio and height scaled by 100 as
    // in the statistics block.
    const double values[] = {
        static_cast<double>(times.Landing) / kMicrosecondsPerSecond,
        static_cast<double>(times.TakeOff) / kMicrosecondsPerSecond,
        static_cast<double>(times.ReLanding) / kMicrosecondsPerSecond,
        m.ContactTime,
        m.FlightTime,
        m.ContactFlightRatio * 100.0,
        m.JumpHeight * 100.0,
        m.DjIndex,
        m.Power,
    };
    // Jump 2 gives "2" followed by nine values, each after a comma and then a final comma.
    // SetDataLine needs that final comma to find the ninth field.
    std::string out = std::to_string(n);
    for (double v : values) {
        out += kSep;
        out += F3(v);
    }
    out += kSep;
    line = std::move(out);
    return Succeed("GetDataLine");
}

bool CDropJumpResultIo::ReadLine(std::string& line, ErrorNumber& error) {
    return CTextFileVk::Read(line, error);
}

// On success `rest` views the text of `line` after its first comma, so it stays valid only until
// `line` is next read into. A read failure passes the base number through, and a missing comma
// gives `lineError`.
bool CDropJumpResultIo::ReadHeaderField(std::string& line, std::string_view& rest,
                                        ErrorNumber lineError, ErrorNumber& error) {
    constexpr std::string_view op = "ReadHeader";
    if (!ReadLine(line, error))
        return Fail(op, error, error);
    if (!AfterComma(line, rest))
        return Fail(op, lineError, error);
    return true;
}

bool CDropJumpResultIo::ReadHeaderSubject(ErrorNumber& error) {
    constexpr std::string_view op = "ReadHeader";
    std::string line;
    std::string_view rest;

    // Start time: two bytes at offsets 0, 3, 6, 9, 12 and 15 after the first comma.
    if (!ReadLine(line, error))
        return Fail(op, error, error);
    // Seventeen characters are needed to reach the second digit at offset 15.
    if (!AfterComma(line, rest) || rest.size() < 17)
        return Fail(op, err::kResStartTimeLine, error);
    std::array<uint8_t, 6> start{};
    for (int i = 0; i < 6; ++i)
        start[i] = static_cast<uint8_t>(CAtoi(rest.substr(3 * i, 2)));
    // The second and third fields must be 1–12 and 1–31, and the last three at most 23, 59 and 59;
    // the first field is taken as it is.
    if (start[1] < 1 || start[1] > 12 || start[2] < 1 || start[2] > 31 || start[3] > 23 ||
        start[4] > 59 || start[5] > 59)
        return Fail(op, err::kResBadStartTime, error);
    StartTime = start;

    if (!ReadHeaderField(line, rest, err::kResSubjectNumberLine, error))
        return false;
    const int subject = CAtoi(rest);
    if (subject == 0)
        return Fail(op, err::kResBadSubjectNumber, error);
    SubjectNumber = subject;

    if (!ReadHeaderField(line, rest, err::kResSubjectNameLine, error))
        return false;
    // The name is the rest of the line as it stands, commas included.
    SetSubjectName(rest);

    // Weight: must be a finite number above 0 that a float can hold.
    if (!ReadHeaderField(line, rest, err::kResWeightLine, error))
        return false;
    const double weight = CAtof(rest);
    // The negated comparison also refuses NaN.
    if (!(weight > 0.0) || weight > static_cast<double>(FLT_MAX))
        return Fail(op, err::kResBadWeight, error);
    SubjectWeightKg = static_cast<float>(weight);
    if (!(SubjectWeightKg > 0.0f))
        return Fail(op, err::kResBadWeight, error); // below the float range
    return true;
}

bool CDropJumpResultIo::ReadHeader(ErrorNumber& error) {
    constexpr std::string_view op = "ReadHeader";
    if (!ReadVersion(error))
        return Fail(op, error, error);
    if (!ReadHeaderSubject(error))
        return false;

    std::string line;
    std::string_view rest;
    if (!ReadHeaderField(line, rest, err::kResTrialNumberLine, error))
        return false;
    const int trial = CAtoi(rest);
    if (trial == 0)
        return Fail(op, err::kResBadTrialNumber, error);
    TrialNumber = trial;

    if (!ReadHeaderField(line, rest, err::kResBoxHeightLine, error))
        return false;
    BoxHeightCm = CAtoi(rest);

    // The lines between the box height and the data count are read and discarded; the statistics
    // are not taken from the file.
    for (int i = 0; i < 8; ++i) {
        if (!ReadLine(line, error))
            return Fail(op, error, error);
    }

    if (!ReadHeaderField(line, rest, err::kResDataCountLine, error))
        return false;
    const int count = CAtoi(rest);
    // A count below 1 leaves any earlier capture times and reservation in place; 10 jumps reserve
    // 30 values.
    if (count >= 1) {
        CaptureTimes.clear();
        if (!ReserveCaptureTimes(3ull * static_cast<uint64_t>(count), error))
            return Fail(op, error, error);
    }

    for (int i = 0; i < 2; ++i) {
        if (!ReadLine(line, error))
            return Fail(op, error, error);
    }
    return Succeed(op);
}

bool CDropJumpResultIo::Read(ErrorNumber& error) {
    std::string line;
    while (true) {
        ErrorNumber readError = 0;
        // Each pass reads into its own error number, so reaching the end does not leave a number
        // in `error`.
        if (!CTextFileVk::Read(line, readError)) {
            // -1012 is the end of the file; an input failure of the file is not.
            if (readError > 0)
                return Fail("Read", readError, error);
            return Succeed("Read");
        }
        // A malformed line stops reading, and the times of earlier lines remain stored.
        if (!SetDataLine(line, error))
            return Fail("Read", error, error);
    }
}

bool CDropJumpResultIo::SetDataLine(std::string_view line, ErrorNumber& error) {
    std::string_view rest;
    if (!AfterComma(line, rest))
        return Fail("SetDataLine", err::kResDataLine, error);
    double values[9];
    // Each of the nine fields must end in a comma, as GetDataLine writes them; a missing comma
    // refuses the whole line before anything is stored.
    for (double& v : values) {
        const size_t comma = rest.find(kSep);
        if (comma == std::string_view::npos)
            return Fail("SetDataLine", err::kResDataLine, error);
        v = CAtof(rest.substr(0, comma));
        rest.remove_prefix(comma + 1);
    }
    // Only the landing, take-off and re-landing times are kept, in microseconds, in that order.
    for (int i = 0; i < 3; ++i)
        CaptureTimes.push_back(SecondsToMicros(values[i]));
    return Succeed("SetDataLine");
}

} // namespace kivalo

// The results record of one measurement set and its file form, a comma-separated
// versioned text file: version line, header block (start time, subject, weight, trial,
// box height), statistics block, data count, one data line per jump. Labels are CP932
// bytes on disk; numbers are written and read by the C rules whatever the locale.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error_number.h"
#include "files/text_file_vk.h"
#include "measure/jump_metrics.h"
#include "measure/measurement_settings.h"

namespace kivalo {

class CDropJumpResultIo : public CTextFileVk {
public:
    // Room reserved for capture times is bounded: a file (or a setting) that announces an
    // absurd number of jumps reserves at most this many values; more are still appended
    // as they come, growing the sequence.
    static constexpr uint32_t kMaxReservedCaptureValues = 3 * 10000;

    CDropJumpResultIo();
    virtual ~CDropJumpResultIo();

    // Closes the file, restores the text-file defaults, empties the set (its storage
    // stays allocated) and zeroes the header fields; BoxHeightCm is kept.
    void Reset();
    // Reset, then the header fields and the reserved room from the settings before a new
    // set (ExpectedValueCount = 3 x JumpCount, saturating; reservation bounded).
    void PrepareFromSettings(const MeasurementSettings& settings);
    // Sets ExpectedValueCount and reserves room for min(count, kMaxReservedCaptureValues)
    // values. False with -2107 only when even that room cannot be had.
    bool ReserveCaptureTimes(uint64_t valueCount, ErrorNumber& error);

    bool SetSubjectName(std::string_view text);

    using CTextFileVk::Open;
    // Sets error to 0, opens for reading (true) or writing; for writing also sets the
    // version 1.00.01.
    bool Open(const std::string& path, bool forReading, ErrorNumber& error);
    // Lines 1 to 20: version, header, statistics, data count, column titles.
    bool WriteHeader(ErrorNumber& error);
    using CTextFileVk::Write;
    // One data line per complete jump.
    bool Write(ErrorNumber& error);
    // The data line of jump n (1-based). -2111 for 0 or n above the jump count.
    bool GetDataLine(uint32_t n, std::string& line, ErrorNumber& error);
    // Reads the version line and the header up to the data lines.
    bool ReadHeader(ErrorNumber& error);
    using CTextFileVk::Read;
    // Reads every following data line; the end of the file is the normal end.
    bool Read(ErrorNumber& error);
    // Parses one data line and appends its three capture times. -2118 when malformed.
    bool SetDataLine(std::string_view line, ErrorNumber& error);

    // Statistics of the set (see measure/jump_metrics.h).
    bool CalcStatistics(uint32_t count, double* contactTime, double* flightTime, double* ratio,
                        double* jumpHeight, double* djIndex, double* power,
                        ErrorNumber& error) const;
    bool CalcStatistics(std::array<MetricStats, kMetricCount>& stats, ErrorNumber& error) const;

    // Number of complete jumps (capture times / 3).
    uint32_t JumpCount() const { return static_cast<uint32_t>(CaptureTimes.size() / 3); }

    // Message of a number: positive (OS code), -1001..-1012, -2101..-2120. UTF-8.
    static bool GetErrorText(ErrorNumber n, std::string& text);

    // Year within the century, month, day, hour, minute, second.
    std::array<uint8_t, 6> StartTime{};
    int32_t SubjectNumber = 0;
    std::string SubjectName; // CP932 bytes
    float SubjectWeightKg = 0.0f;
    int32_t TrialNumber = 0;
    int32_t BoxHeightCm = 0;
    uint32_t ExpectedValueCount = 0;
    std::vector<uint32_t> CaptureTimes;

private:
    // The steps of ReadHeader: one "label,value" line (false, with the line's error
    // number, when it has no comma); the start time, subject and weight lines.
    bool ReadHeaderField(std::string& line, std::string_view& rest, ErrorNumber lineError,
                         ErrorNumber& error);
    bool ReadHeaderSubject(ErrorNumber& error);
    bool Succeed(std::string_view operation);
    bool Fail(std::string_view operation, ErrorNumber n, ErrorNumber& error);
    bool ReadLine(std::string& line, ErrorNumber& error);
};

} // namespace kivalo

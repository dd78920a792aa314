#pragma once

// Error numbers of the device link and the file classes, their texts, the rules that turn
// a number into the line the operator sees, and the trace line.
//
// Ranges: 0 success; 1..200000 an operating-system error code passed through unchanged;
// 200001..200002 device protocol; -1..-8 CCommBasis; -51..-72 CCommVk; -1001..-1012
// CTextFileVk; -2011..-2048 CKivaloIniIo; -2101..-2120 CDropJumpResultIo.
//
// Every text here is UTF-8. Conversion to CP932 happens only at the edges that write bytes.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kivalo {

using ErrorNumber = int32_t;

// Named numbers. Every number of a range has a text (reserved ones included); only the
// numbers named here are raised.
namespace err {
inline constexpr ErrorNumber kSuccess = 0;
inline constexpr ErrorNumber kOsErrorLast = 200000; // 1..200000: operating-system codes

// Device protocol (CTalluxLib).
inline constexpr ErrorNumber kProtocolBase = 200000;
inline constexpr ErrorNumber kWrongReplyFormat = 200001;
inline constexpr ErrorNumber kLackAreaToSend = 200002;

// CCommBasis.
inline constexpr ErrorNumber kBadBaudRate = -1;
inline constexpr ErrorNumber kBadParity = -2;
inline constexpr ErrorNumber kBadDataBits = -3;
inline constexpr ErrorNumber kBadStopBits = -4;
inline constexpr ErrorNumber kBadRtsControl = -5;
inline constexpr ErrorNumber kBadDtrControl = -6;
inline constexpr ErrorNumber kBadPortNumber = -7;
inline constexpr ErrorNumber kBadHandle = -8;

// CCommVk.
inline constexpr ErrorNumber kPortOutOfRange = -51;
inline constexpr ErrorNumber kPortAlreadyOpen = -52;
inline constexpr ErrorNumber kBadTimeout = -53; // not raised
inline constexpr ErrorNumber kPortNotOpen = -54;
inline constexpr ErrorNumber kZeroLengthRead = -55; // not raised
inline constexpr ErrorNumber kReadAreaShort = -56;  // not raised
inline constexpr ErrorNumber kEventCreateFailed = -58;
inline constexpr ErrorNumber kTimeout = -59;
inline constexpr ErrorNumber kEvBreak = -64;
inline constexpr ErrorNumber kEvCts = -65;
inline constexpr ErrorNumber kEvDsr = -66;
inline constexpr ErrorNumber kEvErr = -67;
inline constexpr ErrorNumber kEvRing = -68;
inline constexpr ErrorNumber kEvRlsd = -69;
inline constexpr ErrorNumber kEvRxChar = -70;
inline constexpr ErrorNumber kEvRxFlag = -71;
inline constexpr ErrorNumber kEvTxEmpty = -72;

// CTextFileVk.
inline constexpr ErrorNumber kBadVersion = -1001;
inline constexpr ErrorNumber kBadCommentLead = -1002;
inline constexpr ErrorNumber kNoFileName = -1003;
inline constexpr ErrorNumber kFileAlreadyOpen = -1004;
inline constexpr ErrorNumber kOpenReadFailed = -1005;
inline constexpr ErrorNumber kOpenWriteFailed = -1006;
inline constexpr ErrorNumber kFileNotOpen = -1007;
inline constexpr ErrorNumber kBadSeek = -1008;
inline constexpr ErrorNumber kOpenForWriting = -1009;
inline constexpr ErrorNumber kBadVersionFormat = -1010;
inline constexpr ErrorNumber kOpenForReading = -1011;
inline constexpr ErrorNumber kTooManyComments = -1012;

// CKivaloIniIo (one number per settings key).
inline constexpr ErrorNumber kIniPortNumber = -2011;
inline constexpr ErrorNumber kIniBaudRate = -2012;
inline constexpr ErrorNumber kIniParity = -2013;
inline constexpr ErrorNumber kIniStopBits = -2014;
inline constexpr ErrorNumber kIniDataBits = -2015;
inline constexpr ErrorNumber kIniFlowControl = -2016;
inline constexpr ErrorNumber kIniSubjectNumber = -2017;
inline constexpr ErrorNumber kIniSubjectName = -2018;
inline constexpr ErrorNumber kIniSubjectWeight = -2019;
inline constexpr ErrorNumber kIniTrialNumber = -2020;
inline constexpr ErrorNumber kIniJumpCount = -2022;
inline constexpr ErrorNumber kIniAutoReset = -2023;
inline constexpr ErrorNumber kIniUnloadCancelMs = -2024;
inline constexpr ErrorNumber kIniBoxHeight = -2025;
inline constexpr ErrorNumber kIniGraphCount = -2034;
inline constexpr ErrorNumber kIniGraphRangeType = -2035;
inline constexpr ErrorNumber kIniGraphRangeUpper = -2036;
inline constexpr ErrorNumber kIniGraphRangeLower = -2037;
inline constexpr ErrorNumber kIniFontName = -2039;
inline constexpr ErrorNumber kIniGraphEnabled = -2040;
inline constexpr ErrorNumber kIniShowCurrentValue = -2041;
inline constexpr ErrorNumber kIniCurrentValueFontPt = -2042;
inline constexpr ErrorNumber kIniShowStatistics = -2043;
inline constexpr ErrorNumber kIniStatisticsFontPt = -2044;
inline constexpr ErrorNumber kIniCaptureCount = -2045;
inline constexpr ErrorNumber kIniEdgeMode = -2046;
inline constexpr ErrorNumber kIniShowAllHeights = -2047;
inline constexpr ErrorNumber kIniAllHeightsFontPt = -2048;

// CDropJumpResultIo.
inline constexpr ErrorNumber kResAreaShort = -2101;
inline constexpr ErrorNumber kResBadStartTime = -2102;
inline constexpr ErrorNumber kResBadSubjectNumber = -2103;
inline constexpr ErrorNumber kResEmptyText = -2104;
inline constexpr ErrorNumber kResBadWeight = -2105;
inline constexpr ErrorNumber kResBadTrialNumber = -2106;
inline constexpr ErrorNumber kResReserveFailed = -2107;
inline constexpr ErrorNumber kResTimeGetFailed = -2108;
inline constexpr ErrorNumber kResCalcFailed = -2109;
inline constexpr ErrorNumber kResStatisticsFailed = -2110;
inline constexpr ErrorNumber kResBadDataNumber = -2111;
inline constexpr ErrorNumber kResStartTimeLine = -2112;
inline constexpr ErrorNumber kResSubjectNumberLine = -2113;
inline constexpr ErrorNumber kResSubjectNameLine = -2114;
inline constexpr ErrorNumber kResWeightLine = -2115;
inline constexpr ErrorNumber kResTrialNumberLine = -2116;
inline constexpr ErrorNumber kResDataCountLine = -2117;
inline constexpr ErrorNumber kResDataLine = -2118;
inline constexpr ErrorNumber kResBoxHeightLine = -2119;
inline constexpr ErrorNumber kResBadBoxHeight = -2120;
} // namespace err

// The texts of each class's table, looked up by position within its range. Each returns
// nullptr for a number outside its range.
const char* CommErrorRowText(ErrorNumber n);       // 0..-8 and -51..-72
const char* ProtocolErrorRowText(ErrorNumber n);   // 200000..200002
const char* TextFileErrorRowText(ErrorNumber n);   // -1001..-1012
const char* IniFileErrorRowText(ErrorNumber n);    // -2011..-2048
const char* ResultFileErrorRowText(ErrorNumber n); // -2101..-2120

// "Error No. [%d] : %s".
std::string FormatErrorMessage(ErrorNumber n, std::string_view text);
// "Error No. [%d] : GetLastError" for an operating-system code.
std::string FormatOsErrorMessage(ErrorNumber n);

// CCommVk::GetErrorText: every positive number; 0 to -8; -51 to -72.
// `text` is written only when the result is true.
bool CommErrorText(ErrorNumber n, std::string& text);
// CDropJumpResultIo::GetErrorText: every positive number; -1001..-1012; -2101..-2120.
bool ResultFileErrorText(ErrorNumber n, std::string& text);
// CKivaloIniIo::GetErrorText: every positive number; -1001..-1012; -2011..-2048.
bool IniFileErrorText(ErrorNumber n, std::string& text);
// Device-link message rule: 200001..200002 with the protocol text, above 200002 no text,
// everything up to 200000 as CommErrorText.
bool DeviceLinkErrorText(ErrorNumber n, std::string& text);

// ---- Trace lines -------------------------------------------------------------------

// Text of a successful outcome.
inline constexpr std::string_view kTraceSuccess = "成功";

// "%s[%s]：%s\n": class, operation in square brackets, a full-width colon, the text, LF.
std::string BuildTraceLine(std::string_view className, std::string_view operation,
                           std::string_view text);

// Destination of trace lines. Not owned by the classes it is attached to; each line is
// handed over as one string ending in "\n". A sink may be called from the event thread
// and from the user-interface thread; implementations that are shared must be safe for
// that.
class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void WriteTraceLine(std::string_view line) = 0;
};

// Writes a trace line to `sink` when one is attached; with none, nothing is built.
// `makeText` is any callable returning something convertible to std::string_view
// (std::string, const char*, ...); it is called only when a sink is attached.
template <class MakeText>
inline void TraceOutcome(TraceSink* sink, std::string_view className, std::string_view operation,
                         MakeText&& makeText) {
    if (sink == nullptr) {
        return;
    }
    const auto& text = makeText();
    sink->WriteTraceLine(BuildTraceLine(className, operation, std::string_view(text)));
}

// Trace of a success ("成功").
inline void TraceSuccess(TraceSink* sink, std::string_view className, std::string_view operation) {
    if (sink != nullptr) {
        sink->WriteTraceLine(BuildTraceLine(className, operation, kTraceSuccess));
    }
}

// Trace of a failure, the text made by `rule` (one of the *ErrorText functions). A number
// the rule has no text for is traced as "Error No. [%d]".
void TraceFailure(TraceSink* sink, std::string_view className, std::string_view operation,
                  ErrorNumber n, bool (*rule)(ErrorNumber, std::string&));

// A sink over a stdio stream opened for writing by whoever attaches it (not owned). The
// lines are written as they are, UTF-8 with LF line ends; each line is one fwrite, so
// lines from two threads never interleave.
class FileTraceSink final : public TraceSink {
public:
    explicit FileTraceSink(std::FILE* stream) : Stream(stream) {}
    void WriteTraceLine(std::string_view line) override;

private:
    std::FILE* Stream;
};

} // namespace kivalo

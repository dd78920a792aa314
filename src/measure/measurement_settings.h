#pragma once

// The one record of everything the operator sets about a measurement, the display and
// the link to the timing device. Plain data with public fields; the only behaviour is the
// graph scale rule. Byte-string fields (SubjectName, FontName) hold CP932 bytes exactly as
// the settings file stores them.

#include <array>
#include <cstdint>
#include <string>

namespace kivalo {

struct MeasurementSettings {
    // The record has room for this many captures (the most the settings file accepts).
    static constexpr int kMaxCaptures = 12;
    // The record never holds more than this many graphs.
    static constexpr int kMaxGraphs = 3;
    // Graph numbers (1-based) of the three fixed graphs.
    static constexpr int kGraphFlightTime = 1; // range unit: seconds
    static constexpr int kGraphJumpHeight = 2; // range unit: centimetres
    static constexpr int kGraphPower = 3;      // range unit: watts

    // Graph range types.
    static constexpr uint8_t kRangeAuto = 1;
    static constexpr uint8_t kRangeZeroToOne = 2;
    static constexpr uint8_t kRangeManual = 3;

    // A freshly constructed record holds zero in every number, false in every flag and
    // empty texts.
    uint8_t PortNumber = 0;
    uint32_t BaudRate = 0;
    uint8_t Parity = 0;
    uint8_t StopBits = 0;
    uint8_t DataBits = 0;
    uint32_t SubjectNumber = 0;
    std::string SubjectName; // CP932 bytes
    float SubjectWeightKg = 0.0f;
    uint32_t TrialNumber = 0;
    uint8_t CaptureCount = 0;
    std::array<uint8_t, kMaxCaptures> EdgeMode{};
    uint32_t JumpCount = 0;
    uint32_t BoxHeightCm = 0;
    bool AutoReset = false;
    uint32_t UnloadCancelMs = 0;
    uint8_t GraphCount = 0;
    std::array<bool, kMaxGraphs> GraphEnabled{};
    std::array<uint8_t, kMaxGraphs> GraphRangeType{};
    std::array<float, kMaxGraphs> GraphRangeUpper{};
    std::array<float, kMaxGraphs> GraphRangeLower{};
    std::array<float, kMaxGraphs> GraphScaleUpper{}; // derived, never stored
    std::array<float, kMaxGraphs> GraphScaleLower{}; // derived, never stored
    bool ShowCurrentValue = false;
    int32_t CurrentValueFontPt = 0;
    bool ShowAllHeights = false;
    int32_t AllHeightsFontPt = 0;
    bool ShowStatistics = false;
    int32_t StatisticsFontPt = 0;
    std::string FontName; // CP932 bytes

    // Graph scale rule for graph `graph` (1-based, 1..kMaxGraphs): range type 1 gives
    // 1.0/-1.0, 2 gives 1.0/0.0, 3 copies the manual bounds, any other value leaves the
    // scale as it was. A graph number outside 1..kMaxGraphs is ignored.
    void ApplyGraphScaleRule(int graph);
    // The rule for graphs 1 to GraphCount (at most kMaxGraphs), each with its own index.
    void ApplyGraphScaleRules();

    bool operator==(const MeasurementSettings&) const = default;
};

// Values that a newly created settings file receives (GraphCount is the record's 3; the
// file itself holds kNewFileGraphCount sets of graph keys). The scale rule is applied.
MeasurementSettings NewFileSettings();

// Values that loading gives every field when the settings file lacks every key. The three
// display flags whose absence leaves them unchanged are taken from `previous` (false in a
// freshly constructed record); GraphCount is 255 from the file, limited to 3.
MeasurementSettings KeyAbsentSettings(const MeasurementSettings& previous = {});

// Number of graph key sets in a new settings file.
inline constexpr uint8_t kNewFileGraphCount = 6;

// Key-absent markers of each type.
inline constexpr uint8_t kAbsentU8 = 255;
inline constexpr uint32_t kAbsentU32 = 4294967295u;
inline constexpr int32_t kAbsentI32 = -1;
inline constexpr float kAbsentFloat = -1.0f;

// The 16 baud rates that the settings file accepts.
inline constexpr std::array<uint32_t, 16> kAcceptedBaudRates = {
    110,   300,   600,   1200,   2400,   4800,   9600,   14400,
    19200, 38400, 57600, 115200, 128000, 256000, 500000, 1000000};

// New-file face name "ＭＳ Ｐゴシック" in CP932 bytes.
inline constexpr char kDefaultFontNameCp932[] =
    "\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e";

} // namespace kivalo

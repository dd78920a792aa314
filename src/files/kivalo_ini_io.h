// The settings file: a versioned text file whose content lines each hold a key, ":" and
// a value. Keys and values are CP932 bytes compared byte for byte. The whole file is
// read into an ordered list of pairs; unknown keys and later duplicates are kept and
// written back unchanged; comments and empty lines are dropped on writing. Each setter
// checks its value, formats it (C rules, whatever the locale) and replaces the first pair
// of its key or appends one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error_number.h"
#include "files/text_file_vk.h"
#include "measure/measurement_settings.h"

namespace kivalo {

// Every key of the settings file, in the order of a new file.
enum class IniKey {
    PortNumber,
    BaudRate,
    Parity,
    StopBits,
    DataBits,
    FlowControl,
    SubjectNumber,
    SubjectName,
    SubjectWeightKg,
    TrialNumber,
    CaptureCount,
    EdgeMode, // indexed
    JumpCount,
    BoxHeightCm,
    AutoReset,
    UnloadCancelMs,
    GraphCount,
    GraphEnabled,    // indexed
    GraphRangeType,  // indexed
    GraphRangeUpper, // indexed
    GraphRangeLower, // indexed
    ShowCurrentValue,
    CurrentValueFontPt,
    ShowAllHeights,
    AllHeightsFontPt,
    ShowStatistics,
    StatisticsFontPt,
    FontName,
};

class CKivaloIniIo : public CTextFileVk {
public:
    using Pair = std::pair<std::string, std::string>; // key, value (CP932 bytes)

    CKivaloIniIo();
    virtual ~CKivaloIniIo();

    // Closes the file, restores the text-file defaults and empties the pair list.
    void Reset();

    using CTextFileVk::Read;
    // Empties the list, checks the version line, then takes every content line that holds
    // a colon. The end of the file is the normal end. The file must be open for reading.
    bool Read(ErrorNumber& error);
    using CTextFileVk::Write;
    // Writes the version line and every pair in list order. The file must be open for
    // writing; the target is replaced only at a successful Close.
    bool Write(ErrorNumber& error);

    // The first pair whose key has exactly these bytes, or null.
    Pair* FindKey(std::string_view key);
    const Pair* FindKey(std::string_view key) const;
    const std::vector<Pair>& Pairs() const { return Entries; }

    // The setters in the order of a new file, with the values of a new file.
    bool SetDefaults(ErrorNumber& error);

    bool SetPortNumber(uint8_t value, ErrorNumber& error);
    bool SetBaudRate(uint32_t value, ErrorNumber& error);
    bool SetParity(uint8_t value, ErrorNumber& error);
    bool SetStopBits(uint8_t value, ErrorNumber& error);
    bool SetDataBits(uint8_t value, ErrorNumber& error);
    bool SetFlowControl(ErrorNumber& error);
    bool SetSubjectNumber(uint32_t value, ErrorNumber& error);
    bool SetSubjectName(std::string_view value, ErrorNumber& error);
    bool SetSubjectWeightKg(float value, ErrorNumber& error);
    bool SetTrialNumber(uint32_t value, ErrorNumber& error);
    bool SetCaptureCount(uint8_t value, ErrorNumber& error);
    bool SetEdgeMode(uint8_t index, uint8_t value, ErrorNumber& error);
    bool SetJumpCount(uint32_t value, ErrorNumber& error);
    bool SetBoxHeightCm(uint32_t value, ErrorNumber& error);
    bool SetAutoReset(bool value, ErrorNumber& error);
    bool SetUnloadCancelMs(uint32_t value, ErrorNumber& error);
    bool SetGraphCount(uint8_t value, ErrorNumber& error);
    bool SetGraphEnabled(uint8_t index, bool value, ErrorNumber& error);
    bool SetGraphRangeType(uint8_t index, uint8_t value, ErrorNumber& error);
    bool SetGraphRangeUpper(uint8_t index, float value, ErrorNumber& error);
    bool SetGraphRangeLower(uint8_t index, float value, ErrorNumber& error);
    bool SetShowCurrentValue(bool value, ErrorNumber& error);
    bool SetCurrentValueFontPt(int32_t value, ErrorNumber& error);
    bool SetShowAllHeights(bool value, ErrorNumber& error);
    bool SetAllHeightsFontPt(int32_t value, ErrorNumber& error);
    bool SetShowStatistics(bool value, ErrorNumber& error);
    bool SetStatisticsFontPt(int32_t value, ErrorNumber& error);
    bool SetFontName(std::string_view value, ErrorNumber& error);

    // 255 when the key is absent; otherwise the value's low 8 bits.
    uint8_t GetCaptureCount() const;
    uint8_t GetGraphCount() const;
    // False when the index is 0 or above the count held in the list, or the key is
    // absent (value untouched).
    bool GetEdgeMode(uint8_t index, uint8_t& value) const;
    bool GetGraphEnabled(uint8_t index, bool& value) const;
    bool GetGraphRangeType(uint8_t index, uint8_t& value) const;
    bool GetGraphRangeUpper(uint8_t index, float& value) const;
    bool GetGraphRangeLower(uint8_t index, float& value) const;

    // The settings record from the list, as the document loads it at start-up: every
    // field from its key through the conversion its type needs, or the key-absent value;
    // edge modes of at most 12 captures (a larger CaptureCount is kept as read, but never
    // indexes beyond the record's 12 edge modes); GraphCount limited to 3; the graph
    // scale rule applied. The three display flags stay as they were when their key is
    // absent.
    void LoadSettings(MeasurementSettings& settings) const;
    // Every field into the list, as the document saves it at the end (FlowControl is not
    // set). Refused setters leave their key as it was; their numbers are returned in
    // order, for one message each.
    std::vector<ErrorNumber> StoreSettings(const MeasurementSettings& settings);

    // The key's bytes (CP932); indexed keys get the index appended in decimal.
    static const std::string& KeyText(IniKey key);
    static std::string IndexedKey(IniKey key, unsigned index);
    // Value conversions, as the getters and the document use them.
    static uint32_t ValueToUnsigned(std::string_view value);
    static int32_t ValueToSigned(std::string_view value);
    static float ValueToFloat(std::string_view value);
    static bool ValueToFlag(std::string_view value); // exactly "true"

    // Message of a number: positive (OS code), -1001..-1012, -2011..-2048. UTF-8.
    static bool GetErrorText(ErrorNumber n, std::string& text);

private:
    void Store(std::string key, std::string value);
    bool Refuse(ErrorNumber n, ErrorNumber& error);
    bool SetPlain(IniKey key, std::string value);
    bool SetIndexed(IniKey key, uint8_t index, uint8_t count, std::string value, ErrorNumber n,
                    ErrorNumber& error);
    const std::string* FindValue(std::string_view key) const;

    std::vector<Pair> Entries;
    char Separator = ':';
};

} // namespace kivalo

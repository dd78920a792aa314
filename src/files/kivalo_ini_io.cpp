/*
 * Implements the settings file as an ordered list of key/value byte pairs. The key labels are
 * converted once to CP932 and indexed by IniKey. Read splits each content line at its first
 * separator into the list; Write puts the version line back, then every pair in list order. Each
 * setter checks its value and hands the formatted text to Store, which replaces the first pair
 * with that key or appends a new one. Indexed setters and getters check the index against the
 * count already held in the list, so CaptureCount and GraphCount must be stored before their
 * indexed keys. LoadSettings and StoreSettings move a whole MeasurementSettings record through
 * these getters and setters.
 */
#include "files/kivalo_ini_io.h"

#include <algorithm>
#include <array>

#include "platform/c_numbers.h"
#include "platform/text_cp932.h"

namespace kivalo {
namespace {

// Class name passed to Trace and TraceError, so each trace line names this class.
constexpr std::string_view kClass = "CKivaloIniIo";

// One label per key. KeyText looks labels up by the enum's numeric value, not through the key
// field. The rows must therefore stay in IniKey declaration order, and a new IniKey member needs
// its row at the same position.
struct KeyRow {
    IniKey key;
    const char* utf8;
};

constexpr KeyRow kKeyRows[] = {
    {IniKey::PortNumber, "ポート番号"},
    {IniKey::BaudRate, "ボーレート"},
    {IniKey::Parity, "パリティ"},
    {IniKey::StopBits, "ストップビット"},
    {IniKey::DataBits, "データビット"},
    {IniKey::FlowControl, "フロー制御"},
    {IniKey::SubjectNumber, "被験者番号"},
    {IniKey::SubjectName, "被験者名"},
    {IniKey::SubjectWeightKg, "被験者体重(kg)"},
    {IniKey::TrialNumber, "被験者試技番号"},
    {IniKey::CaptureCount, "計測回数"},
    {IniKey::EdgeMode, "計測パルスのエッジモード"},
    {IniKey::JumpCount, "測定回数"},
    {IniKey::BoxHeightCm, "台の高さ(cm)"},
    {IniKey::AutoReset, "自動リセットフラグ"},
    {IniKey::UnloadCancelMs, "抜重キャンセル時間(ms)"},
    {IniKey::GraphCount, "グラフ数"},
    {IniKey::GraphEnabled, "グラフフラグ"},
    {IniKey::GraphRangeType, "グラフレンジタイプ"},
    {IniKey::GraphRangeUpper, "グラフレンジ上"},
    {IniKey::GraphRangeLower, "グラフレンジ下"},
    {IniKey::ShowCurrentValue, "現在値表示フラグ"},
    {IniKey::CurrentValueFontPt, "現在値表示フォントポイント"},
    {IniKey::ShowAllHeights, "全跳躍高表示フラグ"},
    {IniKey::AllHeightsFontPt, "全跳躍高表示フォントポイント"},
    {IniKey::ShowStatistics, "統計情報表示フラグ"},
    {IniKey::StatisticsFontPt, "統計情報表示フォントポイント"},
    {IniKey::FontName, "フォント名称"},
};
constexpr size_t kKeyCount = std::size(kKeyRows);

// Built once, on the first call to KeyText, from the UTF-8 labels. A label that Utf8ToCp932 does
// not return a value for becomes an empty key, and that empty key would then match or create a
// pair with an empty key.
const std::array<std::string, kKeyCount>& KeyTexts() {
    static const std::array<std::string, kKeyCount> texts = [] {
        std::array<std::string, kKeyCount> t;
        for (size_t i = 0; i < kKeyCount; ++i)
            t[i] = Utf8ToCp932(kKeyRows[i].utf8).value_or(std::string());
        return t;
    }();
    return texts;
}

// These are the only texts the setters write. ValueToFlag reads back only "true", so any other
// stored text loads as false.
std::string FlagText(bool v) {
    return v ? "true" : "false";
}
// Weights and graph ranges are written with FormatGeneral at 6, widened to double first, so the
// text does not depend on the locale.
std::string FloatText(float v) {
    return FormatGeneral(static_cast<double>(v), 6);
}

// Linear search of the accepted rates. Any rate not in kAcceptedBaudRates is refused by
// SetBaudRate.
bool IsAcceptedBaudRate(uint32_t rate) {
    return std::find(kAcceptedBaudRates.begin(), kAcceptedBaudRates.end(), rate) !=
           kAcceptedBaudRates.end();
}

} // namespace

CKivaloIniIo::CKivaloIniIo() = default;

// Reset brings the text file back to its defaults and drops every pair before the object goes
// away.
CKivaloIniIo::~CKivaloIniIo() {
    Reset();
}

void CKivaloIniIo::Reset() {
    RestoreTextFileDefaults();
    Entries.clear();
}

// The key's value is the row index, e.g. IniKey::PortNumber (0) gives the first row.
const std::string& CKivaloIniIo::KeyText(IniKey key) {
    return KeyTexts()[static_cast<size_t>(key)];
}

// No padding or separator is added: index 3 gives the label bytes followed by "3", and index 12
// gives them followed by "12".
std::string CKivaloIniIo::IndexedKey(IniKey key, unsigned index) {
    return KeyText(key) + std::to_string(index);
}

uint32_t CKivaloIniIo::ValueToUnsigned(std::string_view value) {
    return StreamToU32(value);
}
int32_t CKivaloIniIo::ValueToSigned(std::string_view value) {
    return StreamToI32(value);
}
float CKivaloIniIo::ValueToFloat(std::string_view value) {
    return StreamToFloat(value);
}
// Case and spelling matter: "True", "1" and an empty value all give false.
bool CKivaloIniIo::ValueToFlag(std::string_view value) {
    return value == "true";
}

bool CKivaloIniIo::GetErrorText(ErrorNumber n, std::string& text) {
    return IniFileErrorText(n, text);
}

// The list is emptied first, so a failed version check or a failed input leaves no stale pairs
// from an earlier read.
bool CKivaloIniIo::Read(ErrorNumber& error) {
    Entries.clear();
    if (!ReadVersion(error)) {
        TraceError(kClass, "Read", error);
        return false;
    }
    std::string line;
    while (true) {
        // Reset on each pass, so a false return with no positive number is read as the end of the
        // file rather than a failure left over from an earlier line.
        ErrorNumber readError = 0;
        if (!CTextFileVk::Read(line, readError)) {
            if (readError > 0) {
                // An input failure of the file is not the end of the file.
                Entries.clear();
                error = readError;
                TraceError(kClass, "Read", error);
                return false;
            }
            break;
        }
        const size_t colon = line.find(Separator);
        // Lines without a separator, such as comments and empty lines, are skipped here, which is
        // why Write never puts them back.
        if (colon == std::string::npos)
            continue;
        // Only the first separator splits, so a line "k:a:b" stores key "k" and value "a:b". A
        // repeated key is appended as well; lookups only ever see its first pair.
        Entries.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    }
    Trace(kClass, "Read", kTraceSuccess);
    return true;
}

// A failed version line stops before any pair is written. A failed pair stops the loop, so no
// later pairs follow it.
bool CKivaloIniIo::Write(ErrorNumber& error) {
    if (!WriteVersion(error)) {
        TraceError(kClass, "Write", error);
        return false;
    }
    for (const Pair& p : Entries) {
        std::string line;
        line.reserve(p.first.size() + 1 + p.second.size());
        line += p.first;
        line += Separator;
        line += p.second;
        if (!CTextFileVk::Write(line, error)) {
            AbandonWrite(error);
            TraceError(kClass, "Write", error);
            return false;
        }
    }
    Trace(kClass, "Write", kTraceSuccess);
    return true;
}

// Byte-for-byte comparison with no trimming, so " key" and "key" are different keys.
CKivaloIniIo::Pair* CKivaloIniIo::FindKey(std::string_view key) {
    for (Pair& p : Entries) {
        if (p.first == key)
            return &p;
    }
    return nullptr;
}

const CKivaloIniIo::Pair* CKivaloIniIo::FindKey(std::string_view key) const {
    for (const Pair& p : Entries) {
        if (p.first == key)
            return &p;
    }
    return nullptr;
}

const std::string* CKivaloIniIo::FindValue(std::string_view key) const {
    const Pair* p = FindKey(key);
    return p != nullptr ? &p->second : nullptr;
}

// An existing key keeps its position in the list and only its value changes. New keys go to the
// end, so on an empty list SetDefaults leaves the pairs in IniKey order.
void CKivaloIniIo::Store(std::string key, std::string value) {
    if (Pair* p = FindKey(key)) {
        p->second = std::move(value);
    } else {
        Entries.emplace_back(std::move(key), std::move(value));
    }
}

// Only the error number is set; the list is left as it was.
bool CKivaloIniIo::Refuse(ErrorNumber n, ErrorNumber& error) {
    error = n;
    return false;
}

bool CKivaloIniIo::SetPlain(IniKey key, std::string value) {
    Store(KeyText(key), std::move(value));
    return true;
}

// Indices are 1-based. The count comes from the list, and an absent count key reads as 255, so
// before CaptureCount or GraphCount is stored any index from 1 to 255 is accepted.
bool CKivaloIniIo::SetIndexed(IniKey key, uint8_t index, uint8_t count, std::string value,
                              ErrorNumber n, ErrorNumber& error) {
    if (index == 0 || index > count)
        return Refuse(n, error);
    Store(IndexedKey(key, index), std::move(value));
    return true;
}

bool CKivaloIniIo::SetPortNumber(uint8_t v, ErrorNumber& error) {
    // Port 0 is the only value refused.
    if (v < 1)
        return Refuse(err::kIniPortNumber, error);
    return SetPlain(IniKey::PortNumber, std::to_string(v));
}

bool CKivaloIniIo::SetBaudRate(uint32_t v, ErrorNumber& error) {
    if (!IsAcceptedBaudRate(v))
        return Refuse(err::kIniBaudRate, error);
    return SetPlain(IniKey::BaudRate, std::to_string(v));
}

bool CKivaloIniIo::SetParity(uint8_t v, ErrorNumber& error) {
    // Parity 0 to 4, stop bits 0 to 2, data bits 5 to 8 are accepted; anything else is refused
    // with the key's own number.
    if (v > 4)
        return Refuse(err::kIniParity, error);
    return SetPlain(IniKey::Parity, std::to_string(v));
}

bool CKivaloIniIo::SetStopBits(uint8_t v, ErrorNumber& error) {
    if (v > 2)
        return Refuse(err::kIniStopBits, error);
    return SetPlain(IniKey::StopBits, std::to_string(v));
}

bool CKivaloIniIo::SetDataBits(uint8_t v, ErrorNumber& error) {
    if (v < 5 || v > 8)
        return Refuse(err::kIniDataBits, error);
    return SetPlain(IniKey::DataBits, std::to_string(v));
}

// The value is always "0" and the error is never set.
bool CKivaloIniIo::SetFlowControl(ErrorNumber&) {
    return SetPlain(IniKey::FlowControl, "0");
}

bool CKivaloIniIo::SetSubjectNumber(uint32_t v, ErrorNumber& error) {
    if (v < 1)
        return Refuse(err::kIniSubjectNumber, error);
    return SetPlain(IniKey::SubjectNumber, std::to_string(v));
}

bool CKivaloIniIo::SetSubjectName(std::string_view v, ErrorNumber&) {
    return SetPlain(IniKey::SubjectName, std::string(v));
}

bool CKivaloIniIo::SetSubjectWeightKg(float v, ErrorNumber& error) {
    // Written as a negated comparison so that NaN is refused along with zero and negatives.
    if (!(v > 0.0f))
        return Refuse(err::kIniSubjectWeight, error);
    return SetPlain(IniKey::SubjectWeightKg, FloatText(v));
}

bool CKivaloIniIo::SetTrialNumber(uint32_t v, ErrorNumber& error) {
    if (v < 1)
        return Refuse(err::kIniTrialNumber, error);
    return SetPlain(IniKey::TrialNumber, std::to_string(v));
}

bool CKivaloIniIo::SetCaptureCount(uint8_t v, ErrorNumber& error) {
    // At least 2 and at most kMaxCaptures captures are accepted.
    if (v < 2 || v > MeasurementSettings::kMaxCaptures)
        return Refuse(err::kIniCaptureCount, error);
    return SetPlain(IniKey::CaptureCount, std::to_string(v));
}

bool CKivaloIniIo::SetEdgeMode(uint8_t index, uint8_t v, ErrorNumber& error) {
    // The value is checked before the index, and both refusals report kIniEdgeMode, so the number
    // does not tell them apart.
    if (v < 1 || v > 3)
        return Refuse(err::kIniEdgeMode, error);
    return SetIndexed(IniKey::EdgeMode, index, GetCaptureCount(), std::to_string(v),
                      err::kIniEdgeMode, error);
}

// Jump count and box height are stored without checks, 0 included.
bool CKivaloIniIo::SetJumpCount(uint32_t v, ErrorNumber&) {
    return SetPlain(IniKey::JumpCount, std::to_string(v));
}

bool CKivaloIniIo::SetBoxHeightCm(uint32_t v, ErrorNumber&) {
    return SetPlain(IniKey::BoxHeightCm, std::to_string(v));
}

bool CKivaloIniIo::SetAutoReset(bool v, ErrorNumber&) {
    return SetPlain(IniKey::AutoReset, FlagText(v));
}

bool CKivaloIniIo::SetUnloadCancelMs(uint32_t v, ErrorNumber& error) {
    if (v < 1)
        return Refuse(err::kIniUnloadCancelMs, error);
    return SetPlain(IniKey::UnloadCancelMs, std::to_string(v));
}

bool CKivaloIniIo::SetGraphCount(uint8_t v, ErrorNumber& error) {
    if (v < 1)
        return Refuse(err::kIniGraphCount, error);
    return SetPlain(IniKey::GraphCount, std::to_string(v));
}

// Graph enable, upper and lower bounds get only the index check; no check that upper lies above
// lower.
bool CKivaloIniIo::SetGraphEnabled(uint8_t index, bool v, ErrorNumber& error) {
    return SetIndexed(IniKey::GraphEnabled, index, GetGraphCount(), FlagText(v),
                      err::kIniGraphEnabled, error);
}

bool CKivaloIniIo::SetGraphRangeType(uint8_t index, uint8_t v, ErrorNumber& error) {
    if (v < 1 || v > 3)
        return Refuse(err::kIniGraphRangeType, error);
    return SetIndexed(IniKey::GraphRangeType, index, GetGraphCount(), std::to_string(v),
                      err::kIniGraphRangeType, error);
}

bool CKivaloIniIo::SetGraphRangeUpper(uint8_t index, float v, ErrorNumber& error) {
    return SetIndexed(IniKey::GraphRangeUpper, index, GetGraphCount(), FloatText(v),
                      err::kIniGraphRangeUpper, error);
}

bool CKivaloIniIo::SetGraphRangeLower(uint8_t index, float v, ErrorNumber& error) {
    return SetIndexed(IniKey::GraphRangeLower, index, GetGraphCount(), FloatText(v),
                      err::kIniGraphRangeLower, error);
}

bool CKivaloIniIo::SetShowCurrentValue(bool v, ErrorNumber&) {
    return SetPlain(IniKey::ShowCurrentValue, FlagText(v));
}

bool CKivaloIniIo::SetCurrentValueFontPt(int32_t v, ErrorNumber& error) {
    // The three font sizes share a floor of 4 points; larger values are never refused.
    if (v < 4)
        return Refuse(err::kIniCurrentValueFontPt, error);
    return SetPlain(IniKey::CurrentValueFontPt, std::to_string(v));
}

bool CKivaloIniIo::SetShowAllHeights(bool v, ErrorNumber&) {
    return SetPlain(IniKey::ShowAllHeights, FlagText(v));
}

bool CKivaloIniIo::SetAllHeightsFontPt(int32_t v, ErrorNumber& error) {
    if (v < 4)
        return Refuse(err::kIniAllHeightsFontPt, error);
    return SetPlain(IniKey::AllHeightsFontPt, std::to_string(v));
}

bool CKivaloIniIo::SetShowStatistics(bool v, ErrorNumber&) {
    return SetPlain(IniKey::ShowStatistics, FlagText(v));
}

bool CKivaloIniIo::SetStatisticsFontPt(int32_t v, ErrorNumber& error) {
    if (v < 4)
        return Refuse(err::kIniStatisticsFontPt, error);
    return SetPlain(IniKey::StatisticsFontPt, std::to_string(v));
}

bool CKivaloIniIo::SetFontName(std::string_view v, ErrorNumber& error) {
    // An empty name is the only one refused.
    if (v.empty())
        return Refuse(err::kIniFontName, error);
    return SetPlain(IniKey::FontName, std::string(v));
}

uint8_t CKivaloIniIo::GetCaptureCount() const {
    const std::string* v = FindValue(KeyText(IniKey::CaptureCount));
    // The parsed value is narrowed to 8 bits, so a stored "300" reads back as 44 (300 - 256).
    return v != nullptr ? static_cast<uint8_t>(ValueToUnsigned(*v)) : uint8_t{255};
}

uint8_t CKivaloIniIo::GetGraphCount() const {
    const std::string* v = FindValue(KeyText(IniKey::GraphCount));
    return v != nullptr ? static_cast<uint8_t>(ValueToUnsigned(*v)) : uint8_t{255};
}

// The index is checked against the count in the list, not against the record's array size, so
// callers must bound it themselves before writing into an array.
bool CKivaloIniIo::GetEdgeMode(uint8_t index, uint8_t& value) const {
    if (index == 0 || index > GetCaptureCount())
        return false;
    const std::string* v = FindValue(IndexedKey(IniKey::EdgeMode, index));
    if (v == nullptr)
        return false;
    value = static_cast<uint8_t>(ValueToUnsigned(*v));
    return true;
}

bool CKivaloIniIo::GetGraphEnabled(uint8_t index, bool& value) const {
    if (index == 0 || index > GetGraphCount())
        return false;
    const std::string* v = FindValue(IndexedKey(IniKey::GraphEnabled, index));
    if (v == nullptr)
        return false;
    value = ValueToFlag(*v);
    return true;
}

bool CKivaloIniIo::GetGraphRangeType(uint8_t index, uint8_t& value) const {
    if (index == 0 || index > GetGraphCount())
        return false;
    const std::string* v = FindValue(IndexedKey(IniKey::GraphRangeType, index));
    if (v == nullptr)
        return false;
    value = static_cast<uint8_t>(ValueToUnsigned(*v));
    return true;
}

bool CKivaloIniIo::GetGraphRangeUpper(uint8_t index, float& value) const {
    if (index == 0 || index > GetGraphCount())
        return false;
    const std::string* v = FindValue(IndexedKey(IniKey::GraphRangeUpper, index));
    if (v == nullptr)
        return false;
    value = ValueToFloat(*v);
    return true;
}

bool CKivaloIniIo::GetGraphRangeLower(uint8_t index, float& value) const {
    if (index == 0 || index > GetGraphCount())
        return false;
    const std::string* v = FindValue(IndexedKey(IniKey::GraphRangeLower, index));
    if (v == nullptr)
        return false;
    value = ValueToFloat(*v);
    return true;
}

// Stops at the first refused setter, leaving the keys already stored in place. The counts are
// stored before the loops because the indexed setters check against them.
bool CKivaloIniIo::SetDefaults(ErrorNumber& error) {
    const MeasurementSettings n = NewFileSettings();
    if (!SetPortNumber(n.PortNumber, error) || !SetBaudRate(n.BaudRate, error) ||
        !SetParity(n.Parity, error) || !SetStopBits(n.StopBits, error) ||
        !SetDataBits(n.DataBits, error) || !SetFlowControl(error) ||
        !SetSubjectNumber(n.SubjectNumber, error) || !SetSubjectName(n.SubjectName, error) ||
        !SetSubjectWeightKg(n.SubjectWeightKg, error) || !SetTrialNumber(n.TrialNumber, error) ||
        !SetCaptureCount(n.CaptureCount, error))
        return false;
    // The bound is read back from the list, so it is the count just stored.
    for (unsigned i = 1; i <= GetCaptureCount(); ++i) {
        if (!SetEdgeMode(static_cast<uint8_t>(i), 1, error))
            return false;
    }
    if (!SetJumpCount(n.JumpCount, error) || !SetBoxHeightCm(n.BoxHeightCm, error) ||
        !SetAutoReset(n.AutoReset, error) || !SetUnloadCancelMs(n.UnloadCancelMs, error) ||
        !SetGraphCount(kNewFileGraphCount, error))
        return false;
    for (unsigned i = 1; i <= GetGraphCount(); ++i) {
        const auto g = static_cast<uint8_t>(i);
        // Each graph gets enabled, range type 1 and the range -10 to 10.
        if (!SetGraphEnabled(g, true, error) || !SetGraphRangeType(g, 1, error) ||
            !SetGraphRangeUpper(g, 10.0f, error) || !SetGraphRangeLower(g, -10.0f, error))
            return false;
    }
    return SetShowCurrentValue(true, error) && SetCurrentValueFontPt(25, error) &&
           SetShowAllHeights(true, error) && SetAllHeightsFontPt(25, error) &&
           SetShowStatistics(true, error) && SetStatisticsFontPt(10, error) &&
           SetFontName(kDefaultFontNameCp932, error);
}

void CKivaloIniIo::LoadSettings(MeasurementSettings& s) const {
    // Each lambda returns the key's converted value or the given key-absent value; only
    // FindValue's first pair for a key is used.
    auto u32 = [&](IniKey key, uint32_t absent) {
        const std::string* v = FindValue(KeyText(key));
        return v != nullptr ? ValueToUnsigned(*v) : absent;
    };
    auto u8 = [&](IniKey key) { return static_cast<uint8_t>(u32(key, kAbsentU8)); };
    auto i32 = [&](IniKey key, int32_t absent) {
        const std::string* v = FindValue(KeyText(key));
        return v != nullptr ? ValueToSigned(*v) : absent;
    };
    auto text = [&](IniKey key) {
        const std::string* v = FindValue(KeyText(key));
        return v != nullptr ? *v : std::string();
    };
    auto flag = [&](IniKey key, bool absent) {
        const std::string* v = FindValue(KeyText(key));
        return v != nullptr ? ValueToFlag(*v) : absent;
    };

    s.PortNumber = u8(IniKey::PortNumber);
    s.BaudRate = u32(IniKey::BaudRate, kAbsentU32);
    s.Parity = u8(IniKey::Parity);
    s.StopBits = u8(IniKey::StopBits);
    s.DataBits = u8(IniKey::DataBits);
    s.SubjectNumber = u32(IniKey::SubjectNumber, kAbsentU32);
    s.SubjectName = text(IniKey::SubjectName);
    {
        const std::string* v = FindValue(KeyText(IniKey::SubjectWeightKg));
        s.SubjectWeightKg = v != nullptr ? ValueToFloat(*v) : kAbsentFloat;
    }
    s.TrialNumber = u32(IniKey::TrialNumber, kAbsentU32);

    // Kept as read, 255 when absent. The edge modes are preset to 1 so a missing indexed key
    // leaves 1, and the loop bound is capped at kMaxCaptures so a large count never indexes past
    // EdgeMode.
    s.CaptureCount = GetCaptureCount();
    s.EdgeMode.fill(1);
    const unsigned captures = std::min<unsigned>(s.CaptureCount, MeasurementSettings::kMaxCaptures);
    for (unsigned c = 1; c <= captures; ++c)
        (void)GetEdgeMode(static_cast<uint8_t>(c), s.EdgeMode[c - 1]);

    s.JumpCount = u32(IniKey::JumpCount, kAbsentU32);
    // An absent box height or cancel time loads as 1, an absent auto-reset as false.
    s.BoxHeightCm = u32(IniKey::BoxHeightCm, 1);
    s.AutoReset = flag(IniKey::AutoReset, false);
    s.UnloadCancelMs = u32(IniKey::UnloadCancelMs, 1);

    // Capped here, unlike CaptureCount, so GraphCount itself never exceeds the arrays. The four
    // arrays are preset so graphs without keys load as disabled, type 0, range -1 to 1.
    s.GraphCount = std::min<uint8_t>(GetGraphCount(), MeasurementSettings::kMaxGraphs);
    s.GraphEnabled.fill(false);
    s.GraphRangeType.fill(0);
    s.GraphRangeUpper.fill(1.0f);
    s.GraphRangeLower.fill(-1.0f);
    for (unsigned i = 1; i <= s.GraphCount; ++i) {
        const auto g = static_cast<uint8_t>(i);
        bool enabled = s.GraphEnabled[i - 1];
        (void)GetGraphEnabled(g, enabled);
        s.GraphEnabled[i - 1] = enabled;
        (void)GetGraphRangeType(g, s.GraphRangeType[i - 1]);
        (void)GetGraphRangeUpper(g, s.GraphRangeUpper[i - 1]);
        (void)GetGraphRangeLower(g, s.GraphRangeLower[i - 1]);
        // Runs once all four values of graph i are in place, with the 1-based index.
        s.ApplyGraphScaleRule(static_cast<int>(i));
    }

    // The display flags fall back to the record's current values. Of the font sizes, only
    // AllHeightsFontPt has 25 as its absent value; the other two use kAbsentI32.
    s.ShowCurrentValue = flag(IniKey::ShowCurrentValue, s.ShowCurrentValue);
    s.CurrentValueFontPt = i32(IniKey::CurrentValueFontPt, kAbsentI32);
    s.ShowAllHeights = flag(IniKey::ShowAllHeights, s.ShowAllHeights);
    s.AllHeightsFontPt = i32(IniKey::AllHeightsFontPt, 25);
    s.ShowStatistics = flag(IniKey::ShowStatistics, s.ShowStatistics);
    s.StatisticsFontPt = i32(IniKey::StatisticsFontPt, kAbsentI32);
    s.FontName = text(IniKey::FontName);
}

// Every setter runs even after a refusal, so one bad field does not keep the others from being
// stored. FlowControl is left out.
std::vector<ErrorNumber> CKivaloIniIo::StoreSettings(const MeasurementSettings& s) {
    std::vector<ErrorNumber> refused;
    ErrorNumber e = 0;
    // e is read only after the setter has run.
    auto check = [&](bool ok) {
        if (!ok)
            refused.push_back(e);
    };
    check(SetPortNumber(s.PortNumber, e));
    check(SetBaudRate(s.BaudRate, e));
    check(SetParity(s.Parity, e));
    check(SetStopBits(s.StopBits, e));
    check(SetDataBits(s.DataBits, e));
    check(SetSubjectNumber(s.SubjectNumber, e));
    check(SetSubjectName(s.SubjectName, e));
    check(SetSubjectWeightKg(s.SubjectWeightKg, e));
    check(SetTrialNumber(s.TrialNumber, e));
    // Stored before the edge modes so they are checked against the new count. If this count is
    // refused, they are checked against the count already in the list, or against 255 when it is
    // absent.
    check(SetCaptureCount(s.CaptureCount, e));
    // The loop bound comes from the record but is capped at kMaxCaptures, so EdgeMode is never
    // read beyond its size.
    const unsigned captures = std::min<unsigned>(s.CaptureCount, MeasurementSettings::kMaxCaptures);
    for (unsigned c = 1; c <= captures; ++c)
        check(SetEdgeMode(static_cast<uint8_t>(c), s.EdgeMode[c - 1], e));
    check(SetJumpCount(s.JumpCount, e));
    check(SetBoxHeightCm(s.BoxHeightCm, e));
    check(SetAutoReset(s.AutoReset, e));
    check(SetUnloadCancelMs(s.UnloadCancelMs, e));
    check(SetGraphCount(s.GraphCount, e));
    // Same cap for the graph arrays; each graph index is still checked against the GraphCount held
    // in the list.
    const unsigned graphs = std::min<unsigned>(s.GraphCount, MeasurementSettings::kMaxGraphs);
    for (unsigned i = 1; i <= graphs; ++i) {
        const auto g = static_cast<uint8_t>(i);
        check(SetGraphEnabled(g, s.GraphEnabled[i - 1], e));
        check(SetGraphRangeType(g, s.GraphRangeType[i - 1], e));
        check(SetGraphRangeUpper(g, s.GraphRangeUpper[i - 1], e));
        check(SetGraphRangeLower(g, s.GraphRangeLower[i - 1], e));
    }
    check(SetShowCurrentValue(s.ShowCurrentValue, e));
    check(SetCurrentValueFontPt(s.CurrentValueFontPt, e));
    check(SetShowAllHeights(s.ShowAllHeights, e));
    check(SetAllHeightsFontPt(s.AllHeightsFontPt, e));
    check(SetShowStatistics(s.ShowStatistics, e));
    check(SetStatisticsFontPt(s.StatisticsFontPt, e));
    check(SetFontName(s.FontName, e));
    // Empty when every setter accepted its value; otherwise one number per refusal, in call order.
    return refused;
}

} // namespace kivalo

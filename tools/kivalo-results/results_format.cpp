/*
 * Turns a parsed result set into text: a readable "show" report, and CSV or JSON export records
 * with one record per jump. FormatShowTable writes a label/value header, then a grid made of a
 * title row, one row per jump and, when they can be computed, six statistics rows. Column widths
 * follow terminal display width. ExportWriter collects everything in Out: Begin writes the CSV
 * header or opens the JSON array, AddSet appends one record per jump, and End closes the array.
 * FirstRecord records whether any record exists yet, which drives the JSON commas and JoinBefore.
 * Numbers are written through to_chars, so the output does not depend on the locale.
 */
#include "results_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "measure/jump_metrics.h"
#include "platform/c_numbers.h"
#include "platform/text_cp932.h"

namespace kivalo::results_tool {

namespace {

// printf("%.Nf") in the C locale; to_chars is locale-independent and correctly rounded.
void AppendFixed(std::string& out, double value, int decimals) {
    char buf[400];
    // Fixed notation of the largest doubles needs over 300 integer digits. When those digits plus
    // the decimals do not fit in the buffer, to_chars reports an error and FormatFixed produces
    // the text instead.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (r.ec == std::errc()) {
        out.append(buf, r.ptr);
    } else {
        out += FormatFixed(value, decimals);
    }
}

void AppendInt(std::string& out, long long value) {
    // The longest long long, its minimum with the sign, is 20 characters, so 24 always suffices.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void AppendTwoDigits(std::string& out, unsigned value) {
    // Only single digits get a leading zero: 7 becomes "07". A value of 100 or more keeps all its
    // digits: 123 stays "123".
    if (value < 10) {
        out.push_back('0');
    }
    AppendInt(out, value);
}

// Display width of UTF-8 text in a terminal: East Asian wide and full-width characters
// take two cells. Good enough for the labels and names this tool prints.
size_t DisplayWidth(std::string_view s) {
    size_t width = 0;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        size_t len = 1;
        // A lead byte is decoded only when enough bytes follow it. A lone or truncated byte,
        // including a stray continuation byte, counts as one cell. Example: the three bytes of
        // U+65E5 fall in 0x2E80–0xA4CF, so the character counts 2.
        if (c >= 0xF0 && i + 3 < s.size()) {
            cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                 (s[i + 3] & 0x3Fu);
            len = 4;
        } else if (c >= 0xE0 && i + 2 < s.size()) {
            cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            len = 3;
        } else if (c >= 0xC0 && i + 1 < s.size()) {
            cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            len = 2;
        }
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                          (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                          (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                          (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
        width += wide ? 2 : 1;
        i += len;
    }
    return width;
}

void AppendPadded(std::string& out, std::string_view text, size_t width, bool right) {
    const size_t w = DisplayWidth(text);
    // Text already as wide as the column, or wider, gets no padding and is never cut.
    const size_t pad = w < width ? width - w : 0;
    if (right) {
        out.append(pad, ' ');
    }
    out.append(text);
    if (!right) {
        out.append(pad, ' ');
    }
}

void AppendUtf8Sanitised(std::string& out, std::string_view text) {
    if (IsValidUtf8(text)) {
        out.append(text);
        return;
    }
    // Keep every valid sequence, replace each offending byte with U+FFFD.
    for (size_t i = 0; i < text.size();) {
        size_t len = 1;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0xC0) {
            // The sequence length comes from the lead byte alone. Any byte below 0xC0 is tried as
            // a one-byte sequence.
            len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        }
        if (i + len <= text.size() && IsValidUtf8(text.substr(i, len))) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            // Only the first byte of a failing sequence is replaced, and scanning resumes at the
            // next byte. Bytes that follow are therefore checked again as possible sequence
            // starts.
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
}

} // namespace

std::string IsoStartTime(const ResultSet& set) {
    // The file holds the year within the century; the reader does not check it, so a
    // hand-edited year above 99 still gives a four-digit year.
    std::string s;
    const auto& t = set.StartTime;
    // StartTime holds year, month, day, hour, minute and second in that order. The result has the
    // form YYYY-MM-DDThh:mm:ss with no time zone.
    AppendInt(s, 2000 + t[0]);
    s.push_back('-');
    AppendTwoDigits(s, t[1]);
    s.push_back('-');
    AppendTwoDigits(s, t[2]);
    s.push_back('T');
    AppendTwoDigits(s, t[3]);
    s.push_back(':');
    AppendTwoDigits(s, t[4]);
    s.push_back(':');
    AppendTwoDigits(s, t[5]);
    return s;
}

namespace {

// "YY/MM/DD hh:mm:ss", as in the file.
std::string ShowStartTime(const ResultSet& set) {
    const auto& t = set.StartTime;
    std::string start;
    AppendTwoDigits(start, t[0]);
    start += '/';
    AppendTwoDigits(start, t[1]);
    start += '/';
    AppendTwoDigits(start, t[2]);
    start += ' ';
    AppendTwoDigits(start, t[3]);
    start += ':';
    AppendTwoDigits(start, t[4]);
    start += ':';
    AppendTwoDigits(start, t[5]);
    return start;
}

// "Label:" and the value, the values lined up in one column.
void AppendShowHeader(std::string& out, const std::string& path, const ResultSet& set,
                      size_t jumps) {
    std::string name;
    // The name is stored in CP932 and the path may hold any bytes, so both are made into valid
    // UTF-8 before display.
    AppendUtf8Sanitised(name, Cp932ToUtf8(set.SubjectName));
    std::string file;
    AppendUtf8Sanitised(file, path);
    std::string weight;
    AppendFixed(weight, static_cast<double>(set.SubjectWeightKg), 3);

    const std::pair<const char*, std::string> header[] = {
        {"File", file},
        {"Start time", ShowStartTime(set)},
        {"Subject number", std::to_string(set.SubjectNumber)},
        {"Subject name", name},
        {"Weight (kg)", weight},
        {"Trial", std::to_string(set.TrialNumber)},
        {"Box height (cm)", std::to_string(set.BoxHeightCm)},
        {"Jumps", std::to_string(jumps)},
    };
    for (const auto& [label, value] : header) {
        out += label;
        out += ':';
        // Pads each "label:" to 18 characters, so every value starts in the same column. "File:"
        // gets 13 blanks; "Box height (cm):" gets 2. Every label must stay at most 17 characters
        // long.
        out.append(17 - std::string_view(label).size(), ' ');
        out += value;
        out += '\n';
    }
    out += '\n';
}

// One row of the table; column 0 is the label (left-aligned), the others right-aligned.
using ShowRow = std::array<std::string, 10>;

// The title row and one row per jump with the nine values of its data line.
std::vector<ShowRow> ShowJumpRows(const ResultSet& set, size_t jumps) {
    static const char* const kTitles[10] = {
        "No.",        "Landing (s)", "Take-off (s)", "Re-landing (s)", "Contact (s)",
        "Flight (s)", "Ratio (%)",   "Height (cm)",  "DJ index",       "Power (W)"};
    std::vector<ShowRow> rows;
    ShowRow titles;
    for (int c = 0; c < 10; ++c) {
        titles[static_cast<size_t>(c)] = kTitles[c];
    }
    rows.push_back(titles);
    // Jump numbers in the table start at 1, and DataLineValues is asked for jump n. Column 0 holds
    // the number and columns 1 to 9 hold the nine returned strings.
    for (uint32_t n = 1; n <= jumps; ++n) {
        const auto values = DataLineValues(set, n);
        ShowRow row;
        row[0] = std::to_string(n);
        for (size_t v = 0; v < 9; ++v) {
            row[v + 1] = values[v];
        }
        rows.push_back(row);
    }
    return rows;
}

// The six statistics rows, under the six metric columns. False when the statistics
// cannot be computed (no rows are added then).
bool AddShowStatisticsRows(std::vector<ShowRow>& rows, const ResultSet& set, size_t jumps) {
    std::array<MetricStats, kMetricCount> stats;
    ErrorNumber error = 0;
    // If CalcStatistics fails, nothing is added, and the caller draws no rule above the
    // statistics.
    if (!CalcStatistics(set.CaptureTimes, set.SubjectWeightKg, stats, error)) {
        return false;
    }
    // Every statistic is shown in its column's unit (ratio in percent, height in
    // centimetres), the standard deviation included.
    static const char* const kStatLabels[6] = {"Mean",    "Std. dev.", "Maximum",
                                               "Max. at", "Minimum",   "Min. at"};
    for (int f = 0; f < 6; ++f) {
        ShowRow row;
        row[0] = kStatLabels[f];
        for (int v = 0; v < kMetricCount; ++v) {
            // The ToArray index f follows the order of kStatLabels: mean, standard deviation,
            // maximum, position of the maximum, minimum, position of the minimum.
            const double value = stats[static_cast<size_t>(v)].ToArray()[static_cast<size_t>(f)];
            std::string cell;
            // The two "at" rows hold jump positions, so they are printed as integers. With no
            // jumps there is no position, and "-" is shown.
            if (f == 3 || f == 5) {
                if (jumps > 0) {
                    AppendInt(cell, static_cast<long long>(value));
                } else {
                    cell = "-";
                }
            } else {
                // Both fractions are scaled to the column's unit: a height of 0.452 m becomes
                // "45.200" cm, and a ratio of 0.3 becomes "30.000" %.
                const bool percent = v == kContactFlightRatio || v == kJumpHeight;
                AppendFixed(cell, percent ? value * 100.0 : value, 3);
            }
            // Metric v lands in column v + 4, so metric 0 sits under "Contact (s)" and metric 5
            // under "Power (W)". Columns 1 to 3 stay empty in statistics rows.
            row[static_cast<size_t>(v) + 4] = cell;
        }
        rows.push_back(row);
    }
    return true;
}

// The rows in columns as wide as their widest cell, two blanks apart; a rule under the
// titles and, when there are statistics, above them.
void AppendShowRows(std::string& out, const std::vector<ShowRow>& rows, size_t firstStatRow,
                    bool haveStats) {
    std::array<size_t, 10> width{};
    for (const auto& row : rows) {
        for (size_t c = 0; c < 10; ++c) {
            // Widths cover every row, titles and statistics included, so all rows line up.
            width[c] = std::max(width[c], DisplayWidth(row[c]));
        }
    }
    size_t total = 0;
    for (size_t c = 0; c < 10; ++c) {
        // The rule spans all column widths plus two blanks for each of the nine gaps.
        total += width[c] + (c > 0 ? 2 : 0);
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        // The titles are always row 0, so the first rule goes before row 1. With no jumps,
        // firstStatRow is also 1, and only one rule is printed.
        if (r == 1 || (r == firstStatRow && haveStats)) {
            out.append(total, '-');
            out += '\n';
        }
        std::string line;
        for (size_t c = 0; c < 10; ++c) {
            if (c > 0) {
                line += "  ";
            }
            AppendPadded(line, rows[r][c], width[c], c > 0);
        }
        // Empty right-aligned cells and the padding after the last cell leave trailing blanks,
        // which are removed here.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out += line;
        out += '\n';
    }
}

} // namespace

std::string FormatShowTable(const std::string& path, const ResultSet& set) {
    std::string out;
    // Each jump uses three capture times, and leftover times are ignored: 7 times give 2 jumps.
    const size_t jumps = set.CaptureTimes.size() / 3;
    AppendShowHeader(out, path, set, jumps);
    std::vector<ShowRow> rows = ShowJumpRows(set, jumps);
    // The statistics rows, if any, start right after the title row and the jump rows, at index 1 +
    // jumps.
    const size_t firstStatRow = rows.size();
    const bool haveStats = AddShowStatisticsRows(rows, set, jumps);
    AppendShowRows(out, rows, firstStatRow, haveStats);
    if (jumps == 0) {
        out += "(no jumps)\n";
    }
    return out;
}

void AppendCsvField(std::string& out, std::string_view field) {
    // A field is quoted only if it holds a comma, a quote, CR or LF. Inner quotes are doubled: a"b
    // becomes "a""b".
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(field);
        return;
    }
    out.push_back('"');
    for (char c : field) {
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
}

void AppendJsonString(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string valid;
    // Invalid UTF-8 is sanitised first, so the string written out is valid UTF-8.
    if (!IsValidUtf8(text)) {
        AppendUtf8Sanitised(valid, text);
        text = valid;
    }
    out.push_back('"');
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

namespace {

// The order here is both the CSV column order and the JSON key order. Entries 8 to 13 are the
// metrics in metric index order, which requires 8 + kMetricCount ≤ 14.
constexpr const char* kFieldNames[14] = {
    "file",           "start_time",    "subject_number",       "subject_name",
    "weight_kg",      "trial",         "box_height_cm",        "jump",
    "contact_time_s", "flight_time_s", "contact_flight_ratio", "jump_height_m",
    "dj_index",       "power_w"};

// Decimals of each per-jump value: times to the microsecond, power to the milliwatt.
constexpr int kMetricDecimals[kMetricCount] = {6, 6, 6, 6, 6, 3};

} // namespace

void ExportWriter::Begin() {
    // Begin must run before any AddSet. CSV lines end in CRLF.
    if (Form == ExportFormat::Csv) {
        for (int i = 0; i < 14; ++i) {
            if (i > 0) {
                Out.push_back(',');
            }
            Out += kFieldNames[i];
        }
        Out += "\r\n";
    } else {
        Out += '[';
    }
}

void ExportWriter::AddSet(const std::string& path, const ResultSet& set) {
    const size_t jumps = set.CaptureTimes.size() / 3;
    // A set without jumps writes nothing and leaves FirstRecord unchanged.
    if (jumps == 0) {
        return;
    }
    SetFields fields;
    // Only pointers are stored, and fields lives only for this call.
    fields.Path = &path;
    fields.Set = &set;
    fields.Start = IsoStartTime(set);
    // ASCII bytes are the same in CP932 and UTF-8; only other names need converting.
    const bool ascii = std::all_of(set.SubjectName.begin(), set.SubjectName.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    fields.Name = ascii ? set.SubjectName : Cp932ToUtf8(set.SubjectName);
    AppendFixed(fields.Weight, static_cast<double>(set.SubjectWeightKg), 3);

    for (size_t n = 1; n <= jumps; ++n) {
        JumpTimes times;
        // GetJumpTimes takes jump n, counted from 1, out of the capture times.
        GetJumpTimes(set.CaptureTimes, n, times);
        const JumpMetrics m = ComputeJumpMetrics(times, set.SubjectWeightKg);
        if (Form == ExportFormat::Csv) {
            AddCsvRecord(fields, n, m);
        } else {
            AddJsonRecord(fields, n, m);
        }
        // After the first record, every later JSON record is preceded by a comma.
        FirstRecord = false;
    }
}

void ExportWriter::AddCsvRecord(const SetFields& f, size_t jump, const JumpMetrics& m) {
    AppendCsvField(Out, *f.Path);
    Out.push_back(',');
    // The ISO time holds no comma or quote, so it is written without CSV quoting.
    Out += f.Start;
    Out.push_back(',');
    AppendInt(Out, f.Set->SubjectNumber);
    Out.push_back(',');
    AppendCsvField(Out, f.Name);
    Out.push_back(',');
    // CSV writes the weight exactly as formatted, even when it is not finite; JSON uses null in
    // that case.
    Out += f.Weight;
    Out.push_back(',');
    AppendInt(Out, f.Set->TrialNumber);
    Out.push_back(',');
    AppendInt(Out, f.Set->BoxHeightCm);
    Out.push_back(',');
    AppendInt(Out, static_cast<long long>(jump));
    for (int v = 0; v < kMetricCount; ++v) {
        Out.push_back(',');
        AppendFixed(Out, m[v], kMetricDecimals[v]);
    }
    Out += "\r\n";
}

void ExportWriter::AddJsonRecord(const SetFields& f, size_t jump, const JumpMetrics& m) {
    // Each record goes on its own line, indented two spaces, with a comma before every record
    // except the first.
    Out += FirstRecord ? "\n  {" : ",\n  {";
    auto key = [&](int i) {
        if (i > 0) {
            Out += ", ";
        }
        Out.push_back('"');
        Out += kFieldNames[i];
        Out += "\": ";
    };
    key(0);
    AppendJsonString(Out, *f.Path);
    key(1);
    Out.push_back('"');
    Out += f.Start;
    Out.push_back('"');
    key(2);
    AppendInt(Out, f.Set->SubjectNumber);
    key(3);
    AppendJsonString(Out, f.Name);
    key(4);
    if (std::isfinite(f.Set->SubjectWeightKg)) {
        Out += f.Weight;
    } else {
        Out += "null";
    }
    key(5);
    AppendInt(Out, f.Set->TrialNumber);
    key(6);
    AppendInt(Out, f.Set->BoxHeightCm);
    key(7);
    AppendInt(Out, static_cast<long long>(jump));
    for (int v = 0; v < kMetricCount; ++v) {
        key(8 + v);
        if (std::isfinite(m[v])) {
            AppendFixed(Out, m[v], kMetricDecimals[v]);
        } else {
            Out += "null"; // JSON has no infinity or NaN
        }
    }
    Out.push_back('}');
}

bool ExportWriter::JoinBefore(const ExportWriter& records) {
    // When the other writer holds no record, nothing changes. Otherwise, a JSON writer that
    // already has records adds the comma separating them from those that follow, and the writer is
    // marked as having records.
    if (records.FirstRecord) {
        return false; // no record
    }
    if (Form == ExportFormat::Json && !FirstRecord) {
        Out.push_back(',');
    }
    FirstRecord = false;
    return true;
}

void ExportWriter::End() {
    if (Form == ExportFormat::Json) {
        // An empty export closes as "[]" on one line; otherwise the bracket goes on its own line.
        Out += FirstRecord ? "]\n" : "\n]\n";
    }
}

} // namespace kivalo::results_tool

// kivalo-archive's output formats: table, CSV and JSON.
#include "archive_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/c_numbers.h"

namespace kivalo::archive_tool {
namespace {

// Display width of UTF-8 text in a terminal: East Asian wide characters take two columns.
size_t DisplayWidth(const std::string& text) {
    // Formats one table of cells in three ways. Callers build cells with TextCell, IntCell and
    // RealCell, and the Number flag decides both right alignment in the table and whether JSON
    // quotes the value. PrintTable then writes the whole table in one call: CSV through CsvField,
    // JSON through JsonString, and the aligned table through DisplayWidth. Each row is indexed by
    // the number of titles, so every row needs at least that many cells.
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp = c;
        size_t length = 1;
        // A code point is decoded only when all its bytes are present. A cut-off sequence or a
        // stray continuation byte counts one column per byte. Example: ü is two bytes and one
        // column, while a CJK ideograph is three bytes and two columns.
        if (c >= 0xF0 && i + 3 < text.size()) {
            cp = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) |
                 ((text[i + 2] & 0x3Fu) << 6) | (text[i + 3] & 0x3Fu);
            length = 4;
        } else if (c >= 0xE0 && i + 2 < text.size()) {
            cp = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
            length = 3;
        } else if (c >= 0xC0 && i + 1 < text.size()) {
            cp = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
            length = 2;
        }
        bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                    (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                    (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                    (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
        width += wide ? 2 : 1;
        i += length;
    }
    return width;
}

std::string CsvField(const std::string& text) {
    // Only fields holding a comma, quote, CR or LF are quoted, and inner quotes are doubled, so
    // a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    return out + "\"";
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace

Cell TextCell(std::string text) {
    return {std::move(text), false};
}
Cell IntCell(int64_t v) {
    return {std::to_string(v), true};
}
Cell RealCell(double v, int decimals, Format format) {
    // JSON has no NaN or infinity, so these become an unquoted null there. The other formats print
    // nan, inf or -inf.
    if (!std::isfinite(v)) {
        return {format == Format::Json ? "null"
                                       : (std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf")),
                true};
    }
    // Only the table uses the decimals argument. CSV and JSON always get FormatGeneral with 12.
    return {format == Format::Table ? FormatFixed(v, decimals) : FormatGeneral(v, 12), true};
}

void PrintTable(std::ostream& out, Format format, const std::vector<std::string>& titles,
                const std::vector<std::vector<Cell>>& rows) {
    if (format == Format::Csv) {
        for (size_t c = 0; c < titles.size(); ++c) {
            out << (c ? "," : "") << CsvField(titles[c]);
        }
        out << "\n";
        for (const auto& row : rows) {
            for (size_t c = 0; c < row.size(); ++c) {
                out << (c ? "," : "") << CsvField(row[c].Text);
            }
            out << "\n";
        }
        return;
    }
    if (format == Format::Json) {
        out << "[";
        for (size_t r = 0; r < rows.size(); ++r) {
            out << (r ? ",\n " : "\n ") << "{";
            for (size_t c = 0; c < titles.size(); ++c) {
                out << (c ? ", " : "") << JsonString(titles[c]) << ": "
                    << (rows[r][c].Number ? rows[r][c].Text : JsonString(rows[r][c].Text));
            }
            out << "}";
        }
        out << (rows.empty() ? "]\n" : "\n]\n");
        return;
    }
    std::vector<size_t> widths(titles.size());
    for (size_t c = 0; c < titles.size(); ++c) {
        widths[c] = DisplayWidth(titles[c]);
        for (const auto& row : rows) {
            widths[c] = std::max(widths[c], DisplayWidth(row[c].Text));
        }
    }
    auto line = [&](const std::vector<Cell>& cells) {
        std::string text;
        for (size_t c = 0; c < cells.size(); ++c) {
            // Numbers are padded on the left and text on the right, with two spaces between
            // columns. Trailing spaces are then cut, so a text column at the end leaves no blanks.
            std::string pad(widths[c] - DisplayWidth(cells[c].Text), ' ');
            text += c ? "  " : "";
            text += cells[c].Number ? pad + cells[c].Text : cells[c].Text + pad;
        }
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        out << text << "\n";
    };
    std::vector<Cell> head;
    for (const std::string& title : titles) {
        head.push_back(TextCell(title));
    }
    line(head);
    std::vector<Cell> rule;
    for (size_t w : widths) {
        rule.push_back(TextCell(std::string(w, '-')));
    }
    line(rule);
    for (const auto& row : rows) {
        line(row);
    }
}

} // namespace kivalo::archive_tool

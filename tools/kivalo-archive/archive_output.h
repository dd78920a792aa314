// kivalo-archive's output: one table of cells printed as a UTF-8 table (columns aligned by
// display width), as CSV or as JSON.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kivalo::archive_tool {

enum class Format { Table, Csv, Json };

// One output value: text (quoted in JSON) or a number (already formatted; "null" when not
// finite in JSON).
struct Cell {
    std::string Text;
    bool Number = false;
};

Cell TextCell(std::string text);
Cell IntCell(int64_t v);
// Numbers: fixed decimals in the table, full precision in CSV and JSON.
Cell RealCell(double v, int decimals, Format format);

// Rows under their titles: a table (numbers right-aligned), CSV with a header row, or a JSON
// array of objects.
void PrintTable(std::ostream& out, Format format, const std::vector<std::string>& titles,
                const std::vector<std::vector<Cell>>& rows);

} // namespace kivalo::archive_tool

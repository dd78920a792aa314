/*
 * Tests the rules that turn an error number into message text, the per-range row tables behind
 * them, and the trace helpers that write "class[method]：text" lines. Each of the four text rules
 * returns false when it has no text for a number. Apply checks that a rule returning false also
 * leaves its output string untouched. Row lookups must answer every number in their inclusive
 * range and nullptr just outside it. The trace helpers build their text only when a sink is
 * passed.
 */
#include "errors/error_number.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kivalo {
namespace {

using Rule = bool (*)(ErrorNumber, std::string&);

// Runs a rule on a text holding a sentinel; nullopt when the rule gives no text (and then
// checks that the sentinel was left alone).
std::optional<std::string> Apply(Rule rule, ErrorNumber n) {
    // The sentinel shows whether a rule that reports no text still wrote into the string.
    std::string text = "untouched";
    if (!rule(n, text)) {
        EXPECT_EQ(text, "untouched") << "text written although the rule gave none for " << n;
        return std::nullopt;
    }
    return text;
}

// One row per number: the expected result of the comm, result-file, settings-file and device-link
// rules in that order; kNone means the rule returns false.
struct TextCase {
    ErrorNumber n;
    std::optional<std::string> comm, result, ini, link;
};

// An empty optional, used wherever a rule is expected to give no text.
const std::optional<std::string> kNone;

// Numbers just outside the comm ranges (-9, -50, -73) and the ends of the other ranges give no
// text anywhere; 5 and 200000 give the same "GetLastError" text under all four rules, while 200001
// and 200002 differ only under the device-link rule.
std::vector<TextCase> Cases() {
    const std::string os5 = "Error No. [5] : GetLastError";
    const std::string textFile = "Error No. [-1005] : 読み込みファイルのオープンに失敗しました。";
    return {
        {0, "Error No. [0] : エラーはありません。", kNone, kNone,
         "Error No. [0] : エラーはありません。"},
        {5, os5, os5, os5, os5},
        {200000, "Error No. [200000] : GetLastError", "Error No. [200000] : GetLastError",
         "Error No. [200000] : GetLastError", "Error No. [200000] : GetLastError"},
        {-1, "Error No. [-1] : ボーレートの設定値が正しくありません。", kNone, kNone,
         "Error No. [-1] : ボーレートの設定値が正しくありません。"},
        {-8, "Error No. [-8] : ハンドルの値が正しくありません。", kNone, kNone,
         "Error No. [-8] : ハンドルの値が正しくありません。"},
        {-9, kNone, kNone, kNone, kNone},
        {-50, kNone, kNone, kNone, kNone},
        {-51, "Error No. [-51] : ポート番号が１～９６の範囲外です。", kNone, kNone,
         "Error No. [-51] : ポート番号が１～９６の範囲外です。"},
        {-59, "Error No. [-59] : タイムアウトが発生しました。", kNone, kNone,
         "Error No. [-59] : タイムアウトが発生しました。"},
        {-60, "Error No. [-60] : ダミー１", kNone, kNone, "Error No. [-60] : ダミー１"},
        {-72, "Error No. [-72] : 出力バッファの最後の文字を送信しました。[EV_TXEMPTY]", kNone,
         kNone, "Error No. [-72] : 出力バッファの最後の文字を送信しました。[EV_TXEMPTY]"},
        {-73, kNone, kNone, kNone, kNone},
        {-1000, kNone, kNone, kNone, kNone},
        {-1005, kNone, textFile, textFile, kNone},
        {-1012, kNone, "Error No. [-1012] : 連続コメント行の上限値を超えました。",
         "Error No. [-1012] : 連続コメント行の上限値を超えました。", kNone},
        {-1013, kNone, kNone, kNone, kNone},
        {-2010, kNone, kNone, kNone, kNone},
        {-2011, kNone, kNone, "Error No. [-2011] : ポート番号の書式が不正です。", kNone},
        {-2021, kNone, kNone, "Error No. [-2021] : dummy", kNone},
        {-2030, kNone, kNone, "Error No. [-2030] : dummy", kNone},
        {-2048, kNone, kNone, "Error No. [-2048] : 全跳躍高表示フォントポイントの書式が不正です。",
         kNone},
        {-2049, kNone, kNone, kNone, kNone},
        {-2101, kNone, "Error No. [-2101] : 領域が不足しています。", kNone, kNone},
        {-2107, kNone, "Error No. [-2107] : 計測時間(μs)配列の予約に失敗しました。", kNone, kNone},
        {-2109, kNone, "Error No. [-2109] : 係数計算に失敗しました。", kNone, kNone},
        {-2120, kNone, "Error No. [-2120] : 台の高さ(cm)が不正です。", kNone, kNone},
        {-2121, kNone, kNone, kNone, kNone},
        {200001, "Error No. [200001] : GetLastError", "Error No. [200001] : GetLastError",
         "Error No. [200001] : GetLastError", "Error No. [200001] : Wrong reply format."},
        {200002, "Error No. [200002] : GetLastError", "Error No. [200002] : GetLastError",
         "Error No. [200002] : GetLastError", "Error No. [200002] : Lack area 4 add data to send."},
        {200003, "Error No. [200003] : GetLastError", "Error No. [200003] : GetLastError",
         "Error No. [200003] : GetLastError", kNone},
        {INT32_MIN, kNone, kNone, kNone, kNone},
    };
}

// SCOPED_TRACE tags each failure with the number, so a wrong cell in the table can be found.
TEST(ErrorTextTest, EveryRuleOnTheTableOfNumbers) {
    for (const TextCase& c : Cases()) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(Apply(&CommErrorText, c.n), c.comm);
        EXPECT_EQ(Apply(&ResultFileErrorText, c.n), c.result);
        EXPECT_EQ(Apply(&IniFileErrorText, c.n), c.ini);
        EXPECT_EQ(Apply(&DeviceLinkErrorText, c.n), c.link);
    }
}

TEST(ErrorTextTest, EveryNumberOfEachRangeHasARow) {
    // Pairs a row lookup with its inclusive bounds; a negative range is walked downward from first
    // to last.
    struct Range {
        const char* (*rows)(ErrorNumber);
        ErrorNumber first, last; // inclusive, first > last for negative ranges
    };
    const Range ranges[] = {
        {&CommErrorRowText, 0, -8},
        {&CommErrorRowText, -51, -72},
        {&ProtocolErrorRowText, 200000, 200002},
        {&TextFileErrorRowText, -1001, -1012},
        {&IniFileErrorRowText, -2011, -2048},
        {&ResultFileErrorRowText, -2101, -2120},
    };
    int total = 0;
    for (const Range& r : ranges) {
        // Example: first 0 and last -8 give step -1, so n runs 0, -1, …, -8.
        const int step = r.first <= r.last ? 1 : -1;
        for (ErrorNumber n = r.first;; n += step) {
            SCOPED_TRACE(n);
            const char* row = r.rows(n);
            ASSERT_NE(row, nullptr);
            EXPECT_GT(std::string(row).size(), 0u);
            ++total;
            // Breaking after the check includes last itself, so the for statement needs no end
            // test.
            if (n == r.last) {
                break;
            }
        }
        // One step before first and one step after last must both have no row, so the ranges
        // cannot quietly grow.
        EXPECT_EQ(r.rows(r.first - step), nullptr);
        EXPECT_EQ(r.rows(r.last + step), nullptr);
    }
    // The sizes of the six ranges: 0..-8 is 9, -51..-72 is 22, 200000..200002 is 3, -1001..-1012
    // is 12, -2011..-2048 is 38 and -2101..-2120 is 20.
    EXPECT_EQ(total, 9 + 22 + 3 + 12 + 38 + 20);
    // Reserved rows keep their place in the table.
    EXPECT_STREQ(CommErrorRowText(-57), "ダミー０");
    EXPECT_STREQ(CommErrorRowText(-63), "ダミー４");
    EXPECT_STREQ(CommErrorRowText(-64), "入力上でブレークを検出しました。[EV_BREAK]");
    EXPECT_STREQ(IniFileErrorRowText(-2033), "dummy");
    EXPECT_STREQ(IniFileErrorRowText(-2034), "グラフ数の書式が不正です。");
    EXPECT_STREQ(IniFileErrorRowText(-2039), "フォント名称の書式が不正です。");
    EXPECT_STREQ(ProtocolErrorRowText(200000), "No error.");
}

// Keeps each trace line as an owned string, so the lines can be compared after the calls.
class CollectingSink : public TraceSink {
public:
    // The string_view is copied into the vector at once, because its bytes may not outlive the
    // call.
    void WriteTraceLine(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

TEST(TraceLineTest, LineForm) {
    EXPECT_EQ(BuildTraceLine("CCommVk", "Open", "成功"), "CCommVk[Open]：成功\n");
    // The colon is the full-width one (CP932 0x81 0x46, U+FF1A).
    EXPECT_EQ(BuildTraceLine("A", "B", "C"), "A[B]\xEF\xBC\x9A"
                                             "C\n");
}

// makeText counts its calls to show whether the text was built at all.
TEST(TraceLineTest, NothingIsBuiltWithoutASink) {
    int built = 0;
    auto makeText = [&] {
        ++built;
        return std::string("text");
    };
    TraceOutcome(nullptr, "CTextFileVk", "Open", makeText);
    TraceSuccess(nullptr, "CTextFileVk", "Open");
    TraceFailure(nullptr, "CTextFileVk", "Open", -1005, &ResultFileErrorText);
    EXPECT_EQ(built, 0);

    CollectingSink sink;
    TraceOutcome(&sink, "CTextFileVk", "Open", makeText);
    TraceSuccess(&sink, "CTextFileVk", "Close");
    TraceFailure(&sink, "CTextFileVk", "Open", -1005, &ResultFileErrorText);
    // -9 has no comm text, so the failure line holds only "Error No. [-9]".
    TraceFailure(&sink, "CCommVk", "Read", -9, &CommErrorText);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(sink.lines, (std::vector<std::string>{
                              "CTextFileVk[Open]：text\n",
                              "CTextFileVk[Close]：成功\n",
                              "CTextFileVk[Open]：Error No. [-1005] : "
                              "読み込みファイルのオープンに失敗しました。\n",
                              "CCommVk[Read]：Error No. [-9]\n",
                          }));
}

TEST(TraceLineTest, FileSinkWritesLinesAsGiven) {
    // A temporary file stands in for a log file, so the bytes FileTraceSink wrote can be read
    // back.
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    FileTraceSink sink(f);
    TraceSuccess(&sink, "CCommBasis", "SetDcbBase");
    TraceFailure(&sink, "CCommVk", "WaitEvent", -59, &CommErrorText);
    // The sink has moved the file position to the end, so it is rewound before reading.
    std::rewind(f);
    std::string content;
    char buf[256];
    size_t got;
    // Reads in 256-byte chunks until fread returns 0, gathering the whole file whatever its
    // length.
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        content.append(buf, got);
    }
    std::fclose(f);
    EXPECT_EQ(content, "CCommBasis[SetDcbBase]：成功\n"
                       "CCommVk[WaitEvent]：Error No. [-59] : タイムアウトが発生しました。\n");
}

} // namespace
} // namespace kivalo

/*
 * Turns the numbers of the device link and the file classes into operator texts and trace lines.
 * Each class's range has a table of texts indexed by position, and Row does the bounds-checked
 * lookup. The *ErrorText rules decide which tables a number may come from, and they send every
 * positive number to the operating-system message instead. TraceFailure builds its text through
 * one of those rules and falls back to the bare number. It then hands the finished line to a
 * TraceSink such as FileTraceSink, which writes it to a stdio stream.
 */
#include "errors/error_number.h"

#include <cstdio>

namespace kivalo {

namespace {

// Each table is looked up by position: the text of n is entry m - first of its range,
// with m = -n (or n for the protocol table).
constexpr const char* kCommBasisTexts[] = {
    "エラーはありません。",                             // 0
    "ボーレートの設定値が正しくありません。",           // -1
    "パリティチェック方法の設定値が正しくありません。", // -2
    "転送バイト当りの受信ビットが正しくありません。",   // -3
    "ストップビット数の設定値が正しくありません。",     // -4
    "RTS フロー制御の設定値が正しくありません。",       // -5
    "DTR フロー制御の設定値が正しくありません。",       // -6
    "ポート番号の設定値が正しくありません。",           // -7
    "ハンドルの値が正しくありません。",                 // -8
};
// Entry i is the text of -(51 + i), so the 22 entries reach -72; numbers from -9 to -50 fall into
// neither comm table and have no text.
constexpr const char* kCommVkTexts[] = {
    "ポート番号が１～９６の範囲外です。",                           // -51
    "指定ポートは既にオープンされています。",                       // -52
    "タイムアウト時間(msec) の設定値が正しくありません。",          // -53
    "指定ポートはオープンされていません。",                         // -54
    "１文字指定読み込みで文字長が０でした。",                       // -55
    "読み込み領域が足りなくなりました。",                           // -56
    "ダミー０",                                                     // -57
    "イベントハンドルを生成できませんでした。",                     // -58
    "タイムアウトが発生しました。",                                 // -59
    "ダミー１",                                                     // -60
    "ダミー２",                                                     // -61
    "ダミー３",                                                     // -62
    "ダミー４",                                                     // -63
    "入力上でブレークを検出しました。[EV_BREAK]",                   // -64
    "CTS（ 送信可）信号の状態が変わりました。[EV_CTS]",             // -65
    "DSR（ データセットレディ）信号の状態が変わりました。[EV_DSR]", // -66
    ("回線状態エラーが発生したとき。回線状態エラーには、CE_FRAME、CE_OVERRUN、CE_RXPARITY "
     "があります。[EV_ERR]"),                                          // -67
    "呼び出し信号を検出しました。[EV_RING]",                           // -68
    "RLSD(=CD)（ 受信線信号検出）信号の状態が変わりました。[EV_RLSD]", // -69
    "1 文字受信し、入力バッファに入れました。[EV_RXCHAR]",             // -70
    "イベント文字を受信し、入力バッファに入れました。[EV_RXFLAG]",     // -71
    "出力バッファの最後の文字を送信しました。[EV_TXEMPTY]",            // -72
};
// Looked up with n itself, not its negation; entry 0 belongs to 200000, which DeviceLinkErrorText
// never sends here because it treats 200000 as an operating-system code.
constexpr const char* kProtocolTexts[] = {
    "No error.",                     // 200000
    "Wrong reply format.",           // 200001
    "Lack area 4 add data to send.", // 200002
};
constexpr const char* kTextFileTexts[] = {
    "バージョン情報が不正です。",                     // -1001
    "コメント行の先頭文字が不正です。",               // -1002
    "ファイル名が指定されていません。",               // -1003
    "ファイルはオープン済みです。",                   // -1004
    "読み込みファイルのオープンに失敗しました。",     // -1005
    "書き込みファイルのオープンに失敗しました。",     // -1006
    "ファイルがオープンしていません。",               // -1007
    "位置移動の指定が不正です。",                     // -1008
    "ファイルは書き込みモードでオープンしています。", // -1009
    "バージョン情報の書式が不正です。",               // -1010
    "ファイルは読み込みモードでオープンしています。", // -1011
    "連続コメント行の上限値を超えました。",           // -1012
};
// Placeholder entries fill the numbers that are not raised, so every later text keeps its
// position: -2034 is still entry 23.
constexpr const char* kIniFileTexts[] = {
    "ポート番号の書式が不正です。",                   // -2011
    "ボーレートの書式が不正です。",                   // -2012
    "パリティの書式が不正です。",                     // -2013
    "ストップビットの書式が不正です。",               // -2014
    "データビットの書式が不正です。",                 // -2015
    "フロー制御の書式が不正です。",                   // -2016
    "被験者番号の書式が不正です。",                   // -2017
    "被験者名の書式が不正です。",                     // -2018
    "被験者体重(kg)の書式が不正です。",               // -2019
    "被験者試技番号の書式が不正です。",               // -2020
    "dummy",                                          // -2021
    "測定回数の書式が不正です。",                     // -2022
    "自動リセットフラグの書式が不正です。",           // -2023
    "抜重キャンセル時間(ms)の書式が不正です。",       // -2024
    "台の高さ(cm)の書式が不正です。",                 // -2025
    "dummy",                                          // -2026
    "dummy",                                          // -2027
    "dummy",                                          // -2028
    "dummy",                                          // -2029
    "dummy",                                          // -2030
    "dummy",                                          // -2031
    "dummy",                                          // -2032
    "dummy",                                          // -2033
    "グラフ数の書式が不正です。",                     // -2034
    "グラフレンジタイプの書式が不正です。",           // -2035
    "グラフレンジ上の書式が不正です。",               // -2036
    "グラフレンジ下の書式が不正です。",               // -2037
    "dummy",                                          // -2038
    "フォント名称の書式が不正です。",                 // -2039
    "グラフフラグの書式が不正です。",                 // -2040
    "現在値表示フラグの書式が不正です。",             // -2041
    "現在値表示フォントポイントの書式が不正です。",   // -2042
    "統計情報表示フラグの書式が不正です。",           // -2043
    "統計情報表示フォントポイントの書式が不正です。", // -2044
    "計測回数の書式が不正です。",                     // -2045
    "計測パルスのエッジモードの書式が不正です。",     // -2046
    "全跳躍高表示フラグの書式が不正です。",           // -2047
    "全跳躍高表示フォントポイントの書式が不正です。", // -2048
};
// The 20 entries map -2101 to entry 0 through -2120 to entry 19; for numbers outside them,
// FileErrorText tries the text-file table next.
constexpr const char* kResultFileTexts[] = {
    "領域が不足しています。",                 // -2101
    "計測開始時刻が不正です。",               // -2102
    "被験者番号が不正です。",                 // -2103
    "設定文字列が文字長０です。",             // -2104
    "被験者体重(kg)が不正です。",             // -2105
    "被験者試技番号が不正です。",             // -2106
    "計測時間(μs)配列の予約に失敗しました。", // -2107
    "計測時間(μs)の取得に失敗しました。",     // -2108
    "係数計算に失敗しました。",               // -2109
    "統計情報計算に失敗しました。",           // -2110
    "データ番号が不正です。",                 // -2111
    "計測開始時刻行の書式が不正です。",       // -2112
    "被験者番号行の書式が不正です。",         // -2113
    "被験者名行の書式が不正です。",           // -2114
    "被験者体重(kg)行の書式が不正です。",     // -2115
    "被験者試技番号行の書式が不正です。",     // -2116
    "データ数行の書式が不正です。",           // -2117
    "計測データ行の書式が不正です。",         // -2118
    "台の高さ(cm)行の書式が不正です。",       // -2119
    "台の高さ(cm)が不正です。",               // -2120
};

// Bounds are checked in 64 bits before indexing, so any m is accepted: with the settings table
// (first 2011, 38 entries) m = 2016 gives entry 5 and m = 2049 gives nullptr.
template <size_t N> const char* Row(const char* const (&table)[N], int64_t m, int64_t first) {
    if (m < first || m >= first + static_cast<int64_t>(N)) {
        return nullptr;
    }
    return table[m - first];
}

// -n without overflow for the most negative number.
int64_t Magnitude(ErrorNumber n) {
    return -static_cast<int64_t>(n);
}

// Shared by the settings-file and results-file rules: positive numbers become the operating-system
// message, then the class's own table is tried, then the text-file table. For example,
// IniFileErrorText(-1005) misses the settings table and takes entry 4 of the text-file table.
bool FileErrorText(ErrorNumber n, std::string& text, const char* (*ownRows)(ErrorNumber)) {
    if (n > 0) {
        text = FormatOsErrorMessage(n);
        return true;
    }
    const char* row = ownRows(n);
    if (row == nullptr) {
        row = TextFileErrorRowText(n);
    }
    if (row == nullptr) {
        return false; // 0 included
    }
    text = FormatErrorMessage(n, row);
    return true;
}

} // namespace

// Tries the CCommVk range before the CCommBasis one. Because m = 0 lands on entry 0 of the basis
// table, CommErrorText(0) returns a text, unlike the file rules; n = -52 gives m = 52 and entry 1
// of the CCommVk table.
const char* CommErrorRowText(ErrorNumber n) {
    const int64_t m = Magnitude(n);
    if (const char* row = Row(kCommVkTexts, m, 51)) {
        return row;
    }
    return Row(kCommBasisTexts, m, 0);
}

const char* ProtocolErrorRowText(ErrorNumber n) {
    return Row(kProtocolTexts, n, 200000);
}
const char* TextFileErrorRowText(ErrorNumber n) {
    return Row(kTextFileTexts, Magnitude(n), 1001);
}
const char* IniFileErrorRowText(ErrorNumber n) {
    return Row(kIniFileTexts, Magnitude(n), 2011);
}
const char* ResultFileErrorRowText(ErrorNumber n) {
    return Row(kResultFileTexts, Magnitude(n), 2101);
}

std::string FormatErrorMessage(ErrorNumber n, std::string_view text) {
    // For n = -2103 the result starts with "Error No. [-2103] : " and is followed by the row text
    // unchanged.
    std::string s = "Error No. [" + std::to_string(n) + "] : ";
    s.append(text);
    return s;
}

std::string FormatOsErrorMessage(ErrorNumber n) {
    return "Error No. [" + std::to_string(n) + "] : GetLastError";
}

// A negative number with no row, such as -9 or -50, returns false here.
bool CommErrorText(ErrorNumber n, std::string& text) {
    if (n > 0) {
        text = FormatOsErrorMessage(n);
        return true;
    }
    const char* row = CommErrorRowText(n);
    if (row == nullptr) {
        return false;
    }
    text = FormatErrorMessage(n, row);
    return true;
}

bool ResultFileErrorText(ErrorNumber n, std::string& text) {
    return FileErrorText(n, text, &ResultFileErrorRowText);
}

bool IniFileErrorText(ErrorNumber n, std::string& text) {
    return FileErrorText(n, text, &IniFileErrorRowText);
}

// Splits at 200000: 200001 and 200002 take the protocol rows, and 200003 and above get no text at
// all. 200000 itself goes to CommErrorText, where as a positive number it becomes the
// operating-system message; negatives follow the comm tables.
bool DeviceLinkErrorText(ErrorNumber n, std::string& text) {
    if (n > err::kOsErrorLast) {
        const char* row = n <= err::kLackAreaToSend ? ProtocolErrorRowText(n) : nullptr;
        if (row == nullptr) {
            return false;
        }
        text = FormatErrorMessage(n, row);
        return true;
    }
    return CommErrorText(n, text);
}

std::string BuildTraceLine(std::string_view className, std::string_view operation,
                           std::string_view text) {
    static constexpr std::string_view kFullWidthColon = "：";
    // The reserve adds 8 bytes, which covers the two brackets, the full-width colon (3 bytes in
    // UTF-8) and the newline, 6 in all; ("CDropJumpResultIo", "Open", kTraceSuccess) yields
    // "CDropJumpResultIo[Open]：成功" followed by LF.
    std::string line;
    line.reserve(className.size() + operation.size() + text.size() + 8);
    line.append(className);
    line.push_back('[');
    line.append(operation);
    line.push_back(']');
    line.append(kFullWidthColon);
    line.append(text);
    line.push_back('\n');
    return line;
}

void TraceFailure(TraceSink* sink, std::string_view className, std::string_view operation,
                  ErrorNumber n, bool (*rule)(ErrorNumber, std::string&)) {
    // Returning before any formatting means an unattached failure costs no string work.
    if (sink == nullptr) {
        return;
    }
    std::string text;
    // Without a rule, or when the rule has no text, the fallback has no " : " part, e.g. "Error
    // No. [-9]".
    if (rule == nullptr || !rule(n, text)) {
        text = "Error No. [" + std::to_string(n) + "]";
    }
    sink->WriteTraceLine(BuildTraceLine(className, operation, text));
}

void FileTraceSink::WriteTraceLine(std::string_view line) {
    // A sink built over a null stream drops every line without writing.
    if (Stream != nullptr) {
        std::fwrite(line.data(), 1, line.size(), Stream);
    }
}

} // namespace kivalo

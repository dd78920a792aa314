/*
 * Tests CKivaloIniIo, which holds a settings file as an ordered list of key:value pairs in CP932
 * after a #V version line and writes them back in that order with CR LF. LoadSettings maps the
 * pairs onto a MeasurementSettings. StoreSettings puts a record back into the list and returns the
 * numbers of the values it refused. The setters check ranges and, for indexed keys, the count held
 * in the list. The fixture reads with Open mode 1, Read and Close, writes with Open mode 0, Write
 * and Close(error), and builds input from UTF-8 lines converted by Sj.
 */
#include "files/kivalo_ini_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file_test_support.h"

namespace kivalo {
namespace {

using testing_files::GermanLocale;
using testing_files::Put;
using testing_files::RecordingSink;
using testing_files::Sj;
using testing_files::Slurp;
using testing_files::TempDir;

// These are the bytes of a first save, and whole saves are compared with them.
const std::string kNewSettingsPath = std::string(KIVALO_TEST_DATA_DIR) + "/files/new_settings.ini";

class IniIoTest : public ::testing::Test {
protected:
    // Loads lines (UTF-8, joined with CR LF after a version line).
    void LoadLines(CKivaloIniIo& ini, const std::vector<std::string>& lines) {
        // Every key line follows the version line that Read expects.
        std::string bytes = "#V1.00.01\r\n";
        for (const std::string& l : lines)
            bytes += Sj(l) + "\r\n";
        LoadBytes(ini, bytes);
    }
    void LoadBytes(CKivaloIniIo& ini, const std::string& bytes) {
        Put(path_, bytes);
        ErrorNumber error = 0;
        // Mode 1 opens for reading, and Save uses mode 0 for writing.
        ASSERT_TRUE(ini.Open(path_, 1, error)) << error;
        ASSERT_TRUE(ini.Read(error)) << error;
        ini.Close();
    }
    std::string Save(CKivaloIniIo& ini) {
        ErrorNumber error = 0;
        EXPECT_TRUE(ini.Open(path_, 0, error)) << error;
        EXPECT_TRUE(ini.Write(error)) << error;
        EXPECT_TRUE(ini.Close(error)) << error;
        return Slurp(path_);
    }
    // Keys are held as CP932 bytes, so the UTF-8 name is converted before FindKey. "<absent>"
    // tells a missing key from an empty value.
    std::string Value(const CKivaloIniIo& ini, std::string_view keyUtf8) {
        const auto* p = ini.FindKey(Sj(keyUtf8));
        return p != nullptr ? p->second : "<absent>";
    }
    TempDir dir_;
    std::string path_ = dir_.Path("Kivalo.ini");
};

// First start: no file, the new-file values, then the first save as the document does it.
TEST_F(IniIoTest, ANewFileAfterItsFirstSaveHoldsExactlyTheListedLines) {
    CKivaloIniIo ini;
    ErrorNumber error = 0;
    ASSERT_TRUE(ini.SetDefaults(error));
    EXPECT_EQ(ini.GetGraphCount(), 6);
    MeasurementSettings settings;
    // LoadSettings turns the six graphs of the defaults into three, and StoreSettings writes that
    // back, so the saved file holds a graph count of 3.
    ini.LoadSettings(settings);
    EXPECT_EQ(settings, NewFileSettings());
    // An empty vector means no value was refused.
    EXPECT_TRUE(ini.StoreSettings(settings).empty());
    EXPECT_EQ(Save(ini), Slurp(kNewSettingsPath));
}

// A settings file whose lines end in a lone CR (or a bare LF) keeps every key, the
// unknown ones included, and is written back in CR LF.
TEST_F(IniIoTest, LoneCarriageReturnsAndBareLineFeedsEndLines) {
    // One unknown key is added to the reference bytes to show that it survives a round trip.
    const std::string crLf = Slurp(kNewSettingsPath) + Sj("未知のキー:値") + "\r\n";
    std::string cr = crLf;
    std::erase(cr, '\n');
    std::string lf = crLf;
    std::erase(lf, '\r');
    for (const std::string& bytes : {cr, lf}) {
        SCOPED_TRACE(bytes == cr ? "CR" : "LF");
        CKivaloIniIo ini;
        LoadBytes(ini, bytes);
        // The reference file holds three graphs.
        EXPECT_EQ(ini.GetGraphCount(), 3);
        EXPECT_EQ(Value(ini, "未知のキー"), Sj("値"));
        EXPECT_EQ(Save(ini), crLf);
    }
}

TEST_F(IniIoTest, TheSameBytesUnderAGermanLocale) {
    GermanLocale german;
    if (!GermanLocale::Active())
        GTEST_SKIP() << "no German locale could be set up";
    CKivaloIniIo ini;
    ErrorNumber error = 0;
    ASSERT_TRUE(ini.SetDefaults(error));
    ASSERT_TRUE(ini.SetSubjectWeightKg(62.5f, error));
    std::string expected = Slurp(kNewSettingsPath);
    const std::string from = Sj("被験者体重(kg):50\r\n"), to = Sj("被験者体重(kg):62.5\r\n");
    // Only the weight line differs from the reference: 50 becomes 62.5, written with a point under
    // this locale too.
    expected.replace(expected.find(from), from.size(), to);
    // The defaults hold six graphs and the reference three, so the count is set to match.
    ASSERT_TRUE(ini.SetGraphCount(3, error));
    EXPECT_EQ(Save(ini), expected);

    CKivaloIniIo back;
    LoadBytes(back, expected);
    MeasurementSettings s;
    back.LoadSettings(s);
    EXPECT_EQ(s.SubjectWeightKg, 62.5f);
    // -10 is the reference file's lower range for graph 1.
    EXPECT_EQ(s.GraphRangeLower[0], -10.0f);
}

TEST_F(IniIoTest, ReadingSplitsAtTheFirstColonAndKeepsEverything) {
    CKivaloIniIo ini;
    // Lines are split at their first colon, so the name keeps its second colon. A line starting
    // with a colon gets an empty key, and a blank before the colon stays in the key. Lines without
    // a colon, comment lines starting with ! and empty lines are dropped, leaving five pairs.
    LoadLines(ini, {
                       "被験者名:山田:太郎",
                       "no colon here",
                       ":empty key",
                       "ポート番号 :3", // a trailing blank makes another key
                       "!a comment",
                       "",
                       "未知のキー:kept",
                       "フォント名称:",
                   });
    ASSERT_EQ(ini.Pairs().size(), 5u);
    EXPECT_EQ(Value(ini, "被験者名"), Sj("山田:太郎"));
    EXPECT_EQ(ini.Pairs()[1].first, "");
    EXPECT_EQ(ini.Pairs()[1].second, "empty key");
    EXPECT_EQ(Value(ini, "ポート番号"), "<absent>");
    EXPECT_EQ(Value(ini, "ポート番号 "), "3");
    EXPECT_EQ(Value(ini, "フォント名称"), "");

    // Written back: comments, empty lines and colon-less lines are gone; the rest stays.
    EXPECT_EQ(Save(ini), "#V1.00.01\r\n" + Sj("被験者名:山田:太郎") + "\r\n:empty key\r\n" +
                             Sj("ポート番号 :3") + "\r\n" + Sj("未知のキー:kept") + "\r\n" +
                             Sj("フォント名称:") + "\r\n");

    // Reading twice leaves each pair once.
    LoadBytes(ini, Slurp(path_));
    // A second read replaces the list rather than adding to it.
    LoadBytes(ini, Slurp(path_));
    EXPECT_EQ(ini.Pairs().size(), 5u);
}

TEST_F(IniIoTest, DuplicatesAreReadFromTheFirstAndWrittenBackInPlace) {
    CKivaloIniIo ini;
    // The port key appears twice, and LoadSettings takes the first, 3.
    LoadLines(ini, {"ポート番号:3", "パリティ:0", "ポート番号:7"});
    MeasurementSettings s;
    ini.LoadSettings(s);
    EXPECT_EQ(s.PortNumber, 3);
    ErrorNumber error = 0;
    // Setting changes the first occurrence in place and leaves the later 7 as it was.
    ASSERT_TRUE(ini.SetPortNumber(5, error));
    ASSERT_TRUE(ini.SetJumpCount(4, error)); // absent: appended last
    EXPECT_EQ(Save(ini),
              "#V1.00.01\r\n" + Sj("ポート番号:5\r\nパリティ:0\r\nポート番号:7\r\n測定回数:4\r\n"));
}

TEST_F(IniIoTest, ValueConversions) {
    struct Case {
        const char* text;
        uint8_t port;
    } ports[] = {{"12abc", 12}, {"abc", 0}, {"258", 2}, {"-1", 255}, {" 7", 7}, {"", 0}};
    for (const Case& c : ports) {
        SCOPED_TRACE(c.text);
        CKivaloIniIo ini;
        LoadLines(ini, {std::string("ポート番号:") + c.text});
        MeasurementSettings s;
        ini.LoadSettings(s);
        EXPECT_EQ(s.PortNumber, c.port);
    }
    CKivaloIniIo ini;
    // Only the exact text true reads as true, so TRUE and 1 are false. 62.5kg reads as 62.5 and
    // the negative font size is kept. Baud rate -1 becomes 4294967295 in its 32-bit field.
    LoadLines(ini, {"自動リセットフラグ:TRUE", "現在値表示フラグ:1", "統計情報表示フラグ:true",
                    "被験者体重(kg):62.5kg", "現在値表示フォントポイント:-3", "ボーレート:-1"});
    MeasurementSettings s;
    s.ShowAllHeights = true; // absent key: unchanged
    ini.LoadSettings(s);
    EXPECT_FALSE(s.AutoReset);
    EXPECT_FALSE(s.ShowCurrentValue);
    EXPECT_TRUE(s.ShowStatistics);
    EXPECT_TRUE(s.ShowAllHeights);
    EXPECT_EQ(s.SubjectWeightKg, 62.5f);
    EXPECT_EQ(s.CurrentValueFontPt, -3);
    EXPECT_EQ(s.BaudRate, 4294967295u);
}

TEST_F(IniIoTest, LoadingAppliesTheGraphScaleRule) {
    CKivaloIniIo ini;
    // Graph count 6 loads as 3. Graph 1, type 1 with range 5 to -5, gets a scale of 1 to -1. Graph
    // 2, type 3, gets its range 60 to 20 as its scale.
    LoadLines(ini,
              {"グラフ数:6", "グラフフラグ1:true", "グラフレンジタイプ1:1", "グラフレンジ上1:5",
               "グラフレンジ下1:-5", "グラフフラグ2:true", "グラフレンジタイプ2:3",
               "グラフレンジ上2:60", "グラフレンジ下2:20", "グラフレンジタイプ4:3"});
    MeasurementSettings s;
    ini.LoadSettings(s);
    EXPECT_EQ(s.GraphCount, 3);
    EXPECT_EQ(s.GraphScaleUpper[0], 1.0f);
    EXPECT_EQ(s.GraphScaleLower[0], -1.0f);
    EXPECT_EQ(s.GraphScaleUpper[1], 60.0f);
    EXPECT_EQ(s.GraphScaleLower[1], 20.0f);
    EXPECT_EQ(s.GraphRangeType[2], 0); // absent keys of graph 3
    EXPECT_FALSE(s.GraphEnabled[2]);
    EXPECT_EQ(s.GraphRangeUpper[2], 1.0f);

    // Saved with 3 graphs; the keys of graph 4 stay as they were.
    const std::vector<ErrorNumber> refused = ini.StoreSettings(s);
    EXPECT_NE(std::find(refused.begin(), refused.end(), -2035), refused.end()); // graph 3's type 0
    EXPECT_EQ(Value(ini, "グラフ数"), "3");
    EXPECT_EQ(Value(ini, "グラフレンジタイプ4"), "3");
}

TEST_F(IniIoTest, AFileWithoutKeysGivesTheKeyAbsentValues) {
    CKivaloIniIo ini;
    // With only the version line there are no pairs, and every setting gets its key-absent value.
    LoadBytes(ini, "#V1.00.01\r\n");
    EXPECT_TRUE(ini.Pairs().empty());
    MeasurementSettings s;
    ini.LoadSettings(s);
    EXPECT_EQ(s, KeyAbsentSettings());
}

TEST_F(IniIoTest, SettersRefuseValuesOutsideTheirRange) {
    CKivaloIniIo ini;
    // A graph count and capture count of 3 are why index 4 is refused in the edge, range-type and
    // lower cases.
    LoadLines(ini, {"グラフ数:3", "計測回数:3"});
    using Setter = bool (*)(CKivaloIniIo&, ErrorNumber&);
    struct Case {
        const char* what;
        Setter call;
        ErrorNumber error;
    } cases[] = {
        {"port 0", [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetPortNumber(0, e); }, -2011},
        {"baud 9601", [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetBaudRate(9601, e); },
         -2012},
        {"parity 5", [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetParity(5, e); }, -2013},
        {"stop bits 3", [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetStopBits(3, e); }, -2014},
        {"data bits 4", [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetDataBits(4, e); }, -2015},
        {"data bits 9", [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetDataBits(9, e); }, -2015},
        {"subject 0", [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetSubjectNumber(0, e); },
         -2017},
        {"weight 0", [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetSubjectWeightKg(0.0f, e); },
         -2019},
        {"weight -1",
         [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetSubjectWeightKg(-1.0f, e); }, -2019},
        {"trial 0", [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetTrialNumber(0, e); }, -2020},
        {"captures 1", [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetCaptureCount(1, e); },
         -2045},
        {"captures 13", [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetCaptureCount(13, e); },
         -2045},
        {"edge (2,0)", [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetEdgeMode(2, 0, e); },
         -2046},
        {"edge (2,4)", [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetEdgeMode(2, 4, e); },
         -2046},
        {"edge (4,1)", [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetEdgeMode(4, 1, e); },
         -2046},
        {"unload 0", [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetUnloadCancelMs(0, e); },
         -2024},
        {"graphs 0", [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetGraphCount(0, e); }, -2034},
        {"range type (4,1)",
         [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetGraphRangeType(4, 1, e); }, -2035},
        {"range type (1,4)",
         [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetGraphRangeType(1, 4, e); }, -2035},
        {"upper (0)",
         [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetGraphRangeUpper(0, 1.0f, e); }, -2036},
        {"lower (4)",
         [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetGraphRangeLower(4, 1.0f, e); }, -2037},
        {"enabled (4)",
         [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetGraphEnabled(4, true, e); }, -2040},
        {"current font 3",
         [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetCurrentValueFontPt(3, e); }, -2042},
        {"all font 3", [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetAllHeightsFontPt(3, e); },
         -2048},
        {"stats font 3",
         [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetStatisticsFontPt(3, e); }, -2044},
        {"font name empty", [](CKivaloIniIo& i, ErrorNumber& e) { return i.SetFontName("", e); },
         -2039},
    };
    // Each refusal must leave the list at the two pairs loaded.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ErrorNumber error = 0;
        EXPECT_FALSE(c.call(ini, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(ini.Pairs().size(), 2u); // nothing changed
    }
    std::string text;
    ASSERT_TRUE(CKivaloIniIo::GetErrorText(-2042, text));
    EXPECT_EQ(text, "Error No. [-2042] : 現在値表示フォントポイントの書式が不正です。");
    // -2021 has an entry whose text is "dummy", and -2101 has no entry in this class.
    ASSERT_TRUE(CKivaloIniIo::GetErrorText(-2021, text));
    EXPECT_EQ(text, "Error No. [-2021] : dummy");
    EXPECT_FALSE(CKivaloIniIo::GetErrorText(-2101, text));
}

TEST_F(IniIoTest, IndexesAreCheckedAgainstTheCountInTheList) {
    CKivaloIniIo ini;
    ErrorNumber error = 0;
    // With no graph-count key the count reads as 255, so index 5 is accepted while index 0 is
    // refused.
    EXPECT_TRUE(ini.SetGraphEnabled(5, true, error)); // no graph-count key: 255
    EXPECT_EQ(ini.GetGraphCount(), 255);
    bool enabled = false;
    EXPECT_TRUE(ini.GetGraphEnabled(5, enabled));
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(ini.GetGraphEnabled(0, enabled));
    EXPECT_FALSE(ini.GetGraphEnabled(6, enabled)); // absent key
    ASSERT_TRUE(ini.SetGraphCount(3, error));
    // With the count lowered to 3, graph 5 is out of range although its key exists.
    EXPECT_FALSE(ini.GetGraphEnabled(5, enabled)); // above the count now

    ASSERT_TRUE(ini.SetGraphRangeUpper(1, 1234567.0f, error));
    ASSERT_TRUE(ini.SetSubjectWeightKg(62.5f, error));
    // Floats are written with six significant digits, so 1234567 becomes 1.23457e+06 and reads
    // back as 1234570. 62.5 is written as it is.
    EXPECT_EQ(Value(ini, "グラフレンジ上1"), "1.23457e+06");
    EXPECT_EQ(Value(ini, "被験者体重(kg)"), "62.5");
    float upper = 0.0f;
    ASSERT_TRUE(ini.GetGraphRangeUpper(1, upper));
    EXPECT_EQ(upper, 1234570.0f);
}

// A hand-edited file may say anything; loading must stay within the record.
TEST_F(IniIoTest, LoadingAbsurdCountsStaysWithinTheRecord) {
    CKivaloIniIo ini;
    std::vector<std::string> lines = {"計測回数:200", "グラフ数:6", "測定回数:4294967295"};
    // These are twenty edge-mode keys, more than the record holds.
    for (int i = 1; i <= 20; ++i)
        lines.push_back("計測パルスのエッジモード" + std::to_string(i) + ":2");
    LoadLines(ini, lines);
    MeasurementSettings s;
    ini.LoadSettings(s);
    // Loading keeps a capture count of 200 and sets each element of EdgeMode, without writing past
    // it.
    EXPECT_EQ(s.CaptureCount, 200);
    for (uint8_t mode : s.EdgeMode)
        EXPECT_EQ(mode, 2);
    EXPECT_EQ(s.GraphCount, 3);
    EXPECT_EQ(s.JumpCount, 4294967295u);

    // Saving: the count is refused, the 12 edge modes are written, nothing beyond.
    const std::vector<ErrorNumber> refused = ini.StoreSettings(s);
    EXPECT_NE(std::find(refused.begin(), refused.end(), -2045), refused.end());
    EXPECT_EQ(Value(ini, "計測回数"), "200");
    EXPECT_EQ(Value(ini, "測定回数"), "4294967295");
    EXPECT_EQ(Value(ini, "計測パルスのエッジモード13"), "2"); // kept as read
}

TEST_F(IniIoTest, StoreSettingsReportsEachRefusalAndSavesTheRest) {
    CKivaloIniIo ini;
    ErrorNumber error = 0;
    ASSERT_TRUE(ini.SetDefaults(error));
    MeasurementSettings s = NewFileSettings();
    s.CurrentValueFontPt = 3;
    s.BaudRate = 1234;
    s.TrialNumber = 7;
    // Both refusals are returned, baud rate first. The refused keys keep 25 and 9600 from the
    // defaults, while the trial number is saved.
    EXPECT_EQ(ini.StoreSettings(s), (std::vector<ErrorNumber>{-2012, -2042}));
    EXPECT_EQ(Value(ini, "現在値表示フォントポイント"), "25");
    EXPECT_EQ(Value(ini, "ボーレート"), "9600");
    EXPECT_EQ(Value(ini, "被験者試技番号"), "7");
}

TEST_F(IniIoTest, VersionLineAndTraces) {
    CKivaloIniIo ini;
    RecordingSink sink;
    ini.SetTraceSink(&sink);
    // A version other than 1.00.01 is accepted and kept.
    Put(path_, "#V2.03.04\r\nkey:value\r\n");
    ErrorNumber error = 0;
    ASSERT_TRUE(ini.Open(path_, 1, error));
    ASSERT_TRUE(ini.Read(error));
    ini.Close();
    EXPECT_EQ(sink.lines.back(), "CKivaloIniIo[Read]：成功\n");
    EXPECT_EQ(Save(ini), "#V2.03.04\r\nkey:value\r\n"); // written back with its own version

    Put(path_, "#V1.0.1\r\nkey:value\r\n");
    ASSERT_TRUE(ini.Open(path_, 1, error));
    // A version line with one-digit fields fails Read with -1010 and leaves the list empty.
    EXPECT_FALSE(ini.Read(error));
    EXPECT_EQ(error, -1010);
    EXPECT_TRUE(ini.Pairs().empty());
    // Reset closes the file and sets the version back to major 1.
    ini.Reset();
    EXPECT_EQ(ini.VersionMajor(), 1u);
    EXPECT_FALSE(ini.IsOpen());
}

} // namespace
} // namespace kivalo

// An archive fixture for the history window, its report and the archive commands: results
// files written with the program's own writer and recorded into a SQLite archive in a
// temporary folder. Subject 12 (山田 太郎) has five sets at three box heights over three
// dates, one of them without jumps; subject 7 (Anna Smith) has one set.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "files/drop_jump_result_io.h"
#include "platform/text_cp932.h"

namespace kivalo::test {

struct FixtureSet {
    int32_t Subject;
    const char* NameUtf8;
    int32_t BoxCm;
    std::array<uint8_t, 6> Start; // YY MM DD hh mm ss
    std::vector<uint32_t> Times;  // three per jump
    float WeightKg = 60.0f;
};

// Jump times for a given contact and flight (microseconds), n jumps one second apart.
inline std::vector<uint32_t> Jumps(std::initializer_list<std::pair<uint32_t, uint32_t>> jumps) {
    std::vector<uint32_t> times;
    uint32_t t = 1000000;
    for (const auto& [contact, flight] : jumps) {
        times.push_back(t);
        times.push_back(t + contact);
        times.push_back(t + contact + flight);
        t += 3000000;
    }
    return times;
}

inline std::vector<FixtureSet> DefaultFixtureSets() {
    return {
        {12, "山田 太郎", 20, {24, 5, 6, 9, 0, 0}, Jumps({{200000, 480000}, {210000, 470000}})},
        {12,
         "山田 太郎",
         40,
         {24, 5, 6, 9, 30, 0},
         Jumps({{190000, 520000}, {200000, 530000}, {195000, 500000}})},
        {12, "山田 太郎", 60, {24, 5, 20, 10, 0, 0}, Jumps({{230000, 500000}, {240000, 490000}})},
        {12, "山田 太郎", 40, {24, 6, 3, 10, 0, 0}, Jumps({{180000, 540000}, {185000, 535000}})},
        {12, "山田 太郎", 40, {24, 6, 3, 11, 0, 0}, {}}, // no jumps
        {7, "Anna Smith", 30, {24, 4, 1, 8, 0, 0}, Jumps({{250000, 450000}})},
    };
}

// Writes one results file with the program's writer; returns its path.
inline std::string WriteFixtureFile(const std::filesystem::path& folder, const FixtureSet& set,
                                    int index) {
    CDropJumpResultIo record;
    record.StartTime = set.Start;
    record.SubjectNumber = set.Subject;
    record.SubjectName = Utf8ToCp932(set.NameUtf8).value_or("");
    record.SubjectWeightKg = set.WeightKg;
    record.TrialNumber = index + 1;
    record.BoxHeightCm = set.BoxCm;
    record.CaptureTimes = set.Times;
    record.ExpectedValueCount = static_cast<uint32_t>(set.Times.size());
    const std::string path = (folder / ("set" + std::to_string(index) + ".csv")).string();
    ErrorNumber error = 0;
    EXPECT_TRUE(record.Open(path, false, error)) << error;
    EXPECT_TRUE(record.WriteHeader(error)) << error;
    EXPECT_TRUE(record.Write(error)) << error;
    EXPECT_TRUE(record.Close(error)) << error;
    return path;
}

// A temporary folder with the fixture's results files and archive.
class HistoryFixture {
public:
    explicit HistoryFixture(std::vector<FixtureSet> sets = DefaultFixtureSets()) {
        char pattern[] = "/tmp/kivalo-history-XXXXXX";
        Folder = mkdtemp(pattern);
        std::filesystem::create_directories(Folder / "files");
        ArchivePath = (Folder / "archive.sqlite3").string();
        ArchiveError error;
        std::unique_ptr<Archive> archive = Archive::Open(ArchivePath, error);
        EXPECT_NE(archive, nullptr) << error.Message;
        for (size_t i = 0; i < sets.size(); ++i) {
            const std::string path =
                WriteFixtureFile(Folder / "files", sets[i], static_cast<int>(i));
            Files.push_back(path);
            ArchiveSet set;
            EXPECT_TRUE(ReadArchiveSet(path, set, error)) << error.Message;
            RecordOutcome outcome{};
            if (archive != nullptr) {
                EXPECT_TRUE(archive->Record(set, outcome, error)) << error.Message;
            }
        }
    }
    ~HistoryFixture() {
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
    HistoryFixture(const HistoryFixture&) = delete;
    HistoryFixture& operator=(const HistoryFixture&) = delete;

    std::unique_ptr<Archive> Open() const {
        ArchiveError error;
        return Archive::Open(ArchivePath, error);
    }

    std::filesystem::path Folder;
    std::string ArchivePath;
    std::vector<std::string> Files;
};

} // namespace kivalo::test

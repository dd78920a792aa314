// The archive against both backends: one table of cases run on SQLite and on a real
// PostgreSQL server, the queries against a hand-worked fixture, and the faults (server
// stopped mid-sync, concurrent stations, changed and repeated files, damaged and locked
// SQLite files, schema newer than the program).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "archive/archive.h"
#include "archive_fixture.h"
#include "files/drop_jump_result_io.h"
#include "pg_server.h"

namespace kivalo {
namespace {

using test::SharedPostgres;

enum class Backend { Sqlite, Postgres };

std::string NameOf(const testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

class ArchiveBackendTest : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        Folder = test::TempFolder();
        if (GetParam() == Backend::Sqlite) {
            Connection = Folder + "/archive.sqlite3";
        } else {
            std::string why;
            Connection = SharedPostgres().CreateDatabase(why);
            ASSERT_FALSE(Connection.empty()) << why;
        }
    }
    void TearDown() override { std::filesystem::remove_all(Folder); }

    std::unique_ptr<Archive> OpenArchive() {
        ArchiveError error;
        auto archive = Archive::Open(Connection, error);
        EXPECT_NE(archive, nullptr) << error.Message;
        return archive;
    }

    std::string Folder;
    std::string Connection;
};

TEST_P(ArchiveBackendTest, RecordingIsIdempotentAndKeepsEverything) {
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->SchemaVersion(), kArchiveSchemaVersion);
    ArchiveSet set = test::FixtureSet(9, "\x8E\x52\x93\x63", 62.3f, 1, 30, {24, 7, 1, 9, 0, 0},
                                      {250000, 4294967291u}, "bytes-of-one-file");
    set.SourcePath = "/data/results/\xff-not-utf8.csv";
    RecordOutcome outcome{};
    ArchiveError error;
    ASSERT_TRUE(archive->Record(set, outcome, error)) << error.Message;
    EXPECT_EQ(outcome, RecordOutcome::Added);
    ASSERT_TRUE(archive->Record(set, outcome, error)) << error.Message;
    EXPECT_EQ(outcome, RecordOutcome::AlreadyThere);
    EXPECT_EQ(archive->SetCount(error), 1);

    ArchiveSet back;
    ASSERT_TRUE(archive->FindSet(set.ContentHash, back, error)) << error.Message;
    EXPECT_EQ(back.StartTime, "2024-07-01 09:00:00");
    EXPECT_EQ(back.SubjectName, "山田");
    EXPECT_EQ(back.SubjectNameCp932, "\x8E\x52\x93\x63");
    EXPECT_EQ(back.SubjectWeightKg, 62.3f);
    EXPECT_EQ(back.TrialNumber, 1);
    EXPECT_EQ(back.BoxHeightCm, 30);
    EXPECT_EQ(back.SourcePath, "/data/results/\xEF\xBF\xBD-not-utf8.csv");
    EXPECT_EQ(back.Station, set.Station);
    ASSERT_EQ(back.Jumps.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back.Jumps[i].Number, static_cast<int32_t>(i + 1));
        EXPECT_EQ(back.Jumps[i].Times, set.Jumps[i].Times);
        for (int m = 0; m < kMetricCount; ++m) {
            EXPECT_EQ(back.Jumps[i].Metrics[m], set.Jumps[i].Metrics[m]) << i << " " << m;
        }
    }
    // The device clock wrapped within the second jump: the raw times are kept as given.
    EXPECT_EQ(back.Jumps[1].Times.TakeOff, set.Jumps[1].Times.TakeOff);
}

TEST_P(ArchiveBackendTest, ZeroContactTimeGivesInfiniteValuesThatSurvive) {
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    ArchiveSet set = test::FixtureSet(3, "Z", 60.0f, 1, 20, {24, 1, 1, 0, 0, 0}, {0}, "zero");
    set.Jumps[0].Times = {1000, 1000, 1000};
    set.Jumps[0].Metrics = ComputeJumpMetrics(set.Jumps[0].Times, 60.0f);
    RecordOutcome outcome{};
    ArchiveError error;
    ASSERT_TRUE(archive->Record(set, outcome, error)) << error.Message;
    ArchiveSet back;
    ASSERT_TRUE(archive->FindSet(set.ContentHash, back, error)) << error.Message;
    ASSERT_EQ(back.Jumps.size(), 1u);
    EXPECT_TRUE(std::isnan(back.Jumps[0].Metrics.ContactFlightRatio));
    EXPECT_TRUE(std::isnan(back.Jumps[0].Metrics.DjIndex));
    std::vector<HistoryRow> history;
    ASSERT_TRUE(archive->History(3, {}, 3, history, error)) << error.Message;
    ASSERT_EQ(history.size(), 1u);
}

TEST_P(ArchiveBackendTest, QueriesMatchTheHandWorkedFixture) {
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    ArchiveError error;
    for (const ArchiveSet& set : test::HandWorkedFixture()) {
        RecordOutcome outcome{};
        ASSERT_TRUE(archive->Record(set, outcome, error)) << error.Message;
    }
    std::vector<AthleteSummary> athletes;
    ASSERT_TRUE(archive->Athletes(athletes, error)) << error.Message;
    ASSERT_EQ(athletes.size(), 2u);
    EXPECT_EQ(athletes[0].SubjectNumber, 7);
    EXPECT_EQ(athletes[0].LatestName, "Aino K");
    EXPECT_EQ(athletes[0].SetCount, 4);
    EXPECT_EQ(athletes[0].FirstDate, "2024-05-06");
    EXPECT_EQ(athletes[0].LastDate, "2024-06-20");
    EXPECT_EQ(athletes[1].SubjectNumber, 9);
    EXPECT_EQ(athletes[1].LatestName, "山田");
    EXPECT_EQ(athletes[1].SetCount, 1);

    // Worked by hand: flight 0.4 s in every jump, so the height is 0.1962 m and the DJ
    // index 0.1962 / contact.
    struct Expected {
        std::string Date;
        int Box, Jumps, BestJump;
        double Best, Mean, Cv, Best3, Best2, MeanContact;
    };
    const std::vector<Expected> expected = {
        {"2024-05-06", 20, 3, 2, 1.308, 1.1263333333333334, 0.12069862537980455, 1.1263333333333334,
         1.199, 0.17666666666666667},
        {"2024-05-06", 30, 4, 3, 1.962, 1.4715, 0.24845199749997662, 1.635, 1.7985, 0.1425},
        {"2024-06-01", 40, 2, 2, 1.635, 1.4715, 0.11111111111111112, 1.4715, 1.4715, 0.135},
        {"2024-06-20", 50, 3, 3, 1.09, 0.9083333333333333, 0.2039607805437114, 0.9083333333333333,
         1.0355, 0.22666666666666667},
    };
    for (int bestOf : {3, 2}) {
        std::vector<HistoryRow> history;
        ASSERT_TRUE(archive->History(7, {}, bestOf, history, error)) << error.Message;
        ASSERT_EQ(history.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const Expected& e = expected[i];
            const HistoryRow& h = history[i];
            SCOPED_TRACE(testing::Message() << "set " << i << " best of " << bestOf);
            EXPECT_EQ(h.Date, e.Date);
            EXPECT_EQ(h.BoxHeightCm, e.Box);
            EXPECT_EQ(h.JumpCount, e.Jumps);
            EXPECT_EQ(h.BestDjJump, e.BestJump);
            EXPECT_NEAR(h.BestDjIndex, e.Best, 1e-12);
            EXPECT_NEAR(h.MeanDjIndex, e.Mean, 1e-12);
            EXPECT_NEAR(h.DjIndexCv, e.Cv, 1e-12);
            EXPECT_NEAR(h.BestNMeanDjIndex, bestOf == 3 ? e.Best3 : e.Best2, 1e-12);
            EXPECT_NEAR(h.BestJumpHeight, 0.1962, 1e-12);
            EXPECT_NEAR(h.MeanContactTime, e.MeanContact, 1e-12);
        }
    }
    std::vector<HistoryRow> between;
    ASSERT_TRUE(archive->History(7, {"2024-05-07", "2024-06-01"}, 3, between, error));
    ASSERT_EQ(between.size(), 1u);
    EXPECT_EQ(between[0].BoxHeightCm, 40);
    ASSERT_TRUE(archive->History(8, {}, 3, between, error));
    EXPECT_TRUE(between.empty());

    DropHeightProfile profile;
    ASSERT_TRUE(archive->Profile(7, {}, profile, error)) << error.Message;
    ASSERT_EQ(profile.Rows.size(), 4u);
    const double best[] = {1.308, 1.962, 1.635, 1.09};
    const double mean[] = {1.1263333333333334, 1.4715, 1.4715, 0.9083333333333333};
    const int jumps[] = {3, 4, 2, 3};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(profile.Rows[i].BoxHeightCm, 20 + 10 * static_cast<int>(i));
        EXPECT_NEAR(profile.Rows[i].BestDjIndex, best[i], 1e-12);
        EXPECT_NEAR(profile.Rows[i].MeanDjIndex, mean[i], 1e-12);
        EXPECT_EQ(profile.Rows[i].JumpCount, jumps[i]);
    }
    EXPECT_EQ(profile.OptimalBoxHeightCm, 30);
    ASSERT_TRUE(profile.Parabola);
    // Least squares over the twelve jumps, solved in exact fractions.
    EXPECT_NEAR(profile.Parabola->A, -0.0022157209737827714, 1e-12);
    EXPECT_NEAR(profile.Parabola->B, 0.1484869850187266, 1e-10);
    EXPECT_NEAR(profile.Parabola->C, -0.9669157303370787, 1e-9);
    ASSERT_TRUE(profile.Parabola->VertexHeightCm);
    EXPECT_NEAR(*profile.Parabola->VertexHeightCm, 33.50760018424689, 1e-9);
    EXPECT_NEAR(*profile.Parabola->VertexDjIndex, 1.5208055329487955, 1e-9);

    // Two heights only (up to the end of May): no parabola, optimal height 30.
    ASSERT_TRUE(archive->Profile(7, {"", "2024-05-31"}, profile, error));
    EXPECT_EQ(profile.Rows.size(), 2u);
    EXPECT_EQ(profile.OptimalBoxHeightCm, 30);
    EXPECT_FALSE(profile.Parabola);
}

TEST_P(ArchiveBackendTest, ImportTwiceStoresOnceAndAChangedFileIsANewSet) {
    std::string results = Folder + "/results/2024";
    std::filesystem::create_directories(results);
    std::filesystem::create_directories(Folder + "/results/other");
    test::WriteResultsFile(results + "/a.csv", 7, 20, {200000, 150000});
    test::WriteResultsFile(results + "/b.CSV", 7, 30, {120000});
    test::WriteResultsFile(Folder + "/results/other/c.csv", 9, 40, {100000});
    std::ofstream(Folder + "/results/other/notes.txt") << "not a results file";
    std::ofstream(Folder + "/results/other/broken.csv") << "#V1.00.01\r\nnonsense\r\n";
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    ArchiveError error;
    ImportReport report;
    std::vector<std::string> refused;
    auto onRefused = [&](const std::string& path, const ArchiveError& e) {
        refused.push_back(path);
        EXPECT_EQ(e.Kind, ArchiveErrorKind::FileRefused);
        EXPECT_EQ(e.FileError, -2112);
        EXPECT_NE(e.Message.find("Error No. [-2112]"), std::string::npos) << e.Message;
    };
    ASSERT_TRUE(ImportResultsPaths(*archive, {Folder + "/results"}, report, error, onRefused));
    EXPECT_EQ(report.Added, 3);
    EXPECT_EQ(report.AlreadyThere, 0);
    EXPECT_EQ(report.Refused, 1);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("broken.csv"), std::string::npos);
    ASSERT_TRUE(ImportResultsPaths(*archive, {Folder + "/results"}, report, error, onRefused));
    EXPECT_EQ(report.Added, 0);
    EXPECT_EQ(report.AlreadyThere, 3);
    EXPECT_EQ(archive->SetCount(error), 3);

    // The same set with one jump more is another file: a new hash, a new set.
    test::WriteResultsFile(results + "/a.csv", 7, 20, {200000, 150000, 180000});
    ASSERT_TRUE(ImportResultsPaths(*archive, {results + "/a.csv"}, report, error));
    EXPECT_EQ(report.Added, 1);
    EXPECT_EQ(archive->SetCount(error), 4);
}

TEST_P(ArchiveBackendTest, ANewerSchemaIsRefusedAndLeftAlone) {
    { ASSERT_TRUE(OpenArchive()); }
    std::string why;
    if (GetParam() == Backend::Sqlite) {
        ASSERT_TRUE(test::SqliteExec(Connection, "UPDATE kivalo_schema SET version = 99", why))
            << why;
    } else {
        std::string database = Connection.substr(Connection.find(":///") + 4);
        database = database.substr(0, database.find('?'));
        ASSERT_TRUE(
            SharedPostgres().Execute(database, "UPDATE kivalo_schema SET version = 99", why))
            << why;
    }
    ArchiveError error;
    EXPECT_EQ(Archive::Open(Connection, error), nullptr);
    EXPECT_EQ(error.Kind, ArchiveErrorKind::SchemaTooNew);
    EXPECT_NE(error.Message.find("99"), std::string::npos) << error.Message;
}

INSTANTIATE_TEST_SUITE_P(BothBackends, ArchiveBackendTest,
                         testing::Values(Backend::Sqlite, Backend::Postgres), NameOf);

// ---- Faults of the SQLite file -------------------------------------------------------

class SqliteFaultTest : public testing::Test {
protected:
    void SetUp() override { Folder = test::TempFolder(); }
    void TearDown() override { std::filesystem::remove_all(Folder); }
    std::string Folder;
};

TEST_F(SqliteFaultTest, ADamagedFileIsReportedAndNeverOverwritten) {
    std::string path = Folder + "/archive.sqlite3";
    const std::string cases[] = {
        std::string(4096, '\x5a'),                                        // not a database at all
        std::string("SQLite format 3\0", 16) + std::string(8000, '\x01'), // a damaged header
    };
    for (const std::string& bytes : cases) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        ArchiveError error;
        EXPECT_EQ(Archive::Open(path, error), nullptr);
        EXPECT_EQ(error.Kind, ArchiveErrorKind::Corrupted) << error.Message;
        std::ifstream in(path, std::ios::binary);
        std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(after, bytes);
    }
    // Another program's database is not taken over either.
    std::filesystem::remove(path);
    std::string why;
    ASSERT_TRUE(test::SqliteExec(path, "CREATE TABLE other (x)", why)) << why;
    ArchiveError error;
    EXPECT_EQ(Archive::Open(path, error), nullptr);
    EXPECT_EQ(error.Kind, ArchiveErrorKind::Corrupted);
}

TEST_F(SqliteFaultTest, AFileLockedByAnotherProcessIsReportedAsLocked) {
    std::string path = Folder + "/archive.sqlite3";
    {
        ArchiveError error;
        ASSERT_TRUE(Archive::Open(path, error)) << error.Message;
    }
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another process holds the write lock until told to let go.
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        int rc = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        char c = rc == SQLITE_OK ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    ArchiveOpenOptions options;
    options.BusyTimeoutMs = 100;
    ArchiveError error;
    auto archive = Archive::Open(path, error, options);
    if (archive) {
        RecordOutcome outcome{};
        ArchiveSet set = test::FixtureSet(1, "A", 60.0f, 1, 20, {24, 1, 1, 0, 0, 0}, {200000}, "x");
        EXPECT_FALSE(archive->Record(set, outcome, error));
    }
    EXPECT_EQ(error.Kind, ArchiveErrorKind::Locked) << error.Message;
    EXPECT_NE(error.Message.find("locked"), std::string::npos);
    (void)!write(release[1], "x", 1);
    int status = 0;
    waitpid(child, &status, 0);
    // Once the lock is gone the same archive works.
    archive = Archive::Open(path, error, options);
    ASSERT_TRUE(archive) << error.Message;
    RecordOutcome outcome{};
    ArchiveSet set = test::FixtureSet(1, "A", 60.0f, 1, 20, {24, 1, 1, 0, 0, 0}, {200000}, "x");
    EXPECT_TRUE(archive->Record(set, outcome, error)) << error.Message;
}

TEST_F(SqliteFaultTest, ArchiveAndConfigFilesAreOwnerOnly) {
    ::umask(022);
    std::string path = Folder + "/archive.sqlite3";
    ArchiveError error;
    auto archive = Archive::Open(path, error);
    ASSERT_TRUE(archive) << error.Message;
    RecordOutcome outcome{};
    ArchiveSet set = test::FixtureSet(1, "A", 60.0f, 1, 20, {24, 1, 1, 0, 0, 0}, {200000}, "x");
    ASSERT_TRUE(archive->Record(set, outcome, error));
    for (const char* name : {"/archive.sqlite3", "/archive.sqlite3-wal"}) {
        struct stat st {};
        ASSERT_EQ(stat((Folder + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    ArchiveConfig config;
    config.ServerUri = "postgresql://coach@lab.example/kivalo?sslmode=verify-full";
    ASSERT_TRUE(SaveArchiveConfig(Folder, config, error)) << error.Message;
    struct stat st {};
    ASSERT_EQ(stat((Folder + "/archive.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ArchiveConfig back;
    ASSERT_TRUE(LoadArchiveConfig(Folder, back, error));
    EXPECT_EQ(back.ServerUri, config.ServerUri);
}

TEST(ArchiveConnectionTest, PasswordsAreNeverStoredOrShown) {
    struct Case {
        std::string Uri;
        bool HasPassword;
        std::string Shown;
    };
    const Case cases[] = {
        {"postgresql://coach@lab/kivalo", false, "postgresql://coach@lab/kivalo"},
        {"postgresql://coach:s3cret@lab/kivalo", true, "postgresql://coach:***@lab/kivalo"},
        {"postgresql://lab/kivalo?user=coach&password=s3cret&sslmode=require", true,
         "postgresql://lab/kivalo?user=coach&password=***&sslmode=require"},
        {"postgresql://lab/kivalo?password=x", true, "postgresql://lab/kivalo?password=***"},
        {"postgresql://[::1]:5432/kivalo", false, "postgresql://[::1]:5432/kivalo"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UriHasPassword(c.Uri), c.HasPassword) << c.Uri;
        EXPECT_EQ(RedactConnection(c.Uri), c.Shown);
    }
    std::string folder = test::TempFolder();
    ArchiveConfig config;
    config.ServerUri = cases[1].Uri;
    ArchiveError error;
    EXPECT_FALSE(SaveArchiveConfig(folder, config, error));
    EXPECT_EQ(error.Kind, ArchiveErrorKind::BadConnectionString);
    EXPECT_FALSE(std::filesystem::exists(folder + "/archive.conf"));
    std::filesystem::remove_all(folder);
}

TEST(ArchiveConnectionTest, ConnectionStringsChooseTheBackend) {
    struct Case {
        std::string Connection;
        bool Ok;
        ArchiveBackend Backend;
        std::string Target;
    };
    const Case cases[] = {
        {"/var/lib/a.sqlite3", true, ArchiveBackend::Sqlite, "/var/lib/a.sqlite3"},
        {"sqlite:rel/a.db", true, ArchiveBackend::Sqlite, "rel/a.db"},
        {"sqlite:///abs/a.db", true, ArchiveBackend::Sqlite, "/abs/a.db"},
        {"postgresql://lab/k", true, ArchiveBackend::Postgres, "postgresql://lab/k"},
        {"postgres://lab/k", true, ArchiveBackend::Postgres, "postgres://lab/k"},
        {"mysql://lab/k", false, ArchiveBackend::Sqlite, ""},
        {"", false, ArchiveBackend::Sqlite, ""},
        {"sqlite:", false, ArchiveBackend::Sqlite, ""},
    };
    for (const Case& c : cases) {
        ArchiveBackend backend{};
        std::string target;
        ArchiveError error;
        EXPECT_EQ(ParseArchiveConnection(c.Connection, backend, target, error), c.Ok)
            << c.Connection;
        if (c.Ok) {
            EXPECT_EQ(backend, c.Backend) << c.Connection;
            EXPECT_EQ(target, c.Target);
        } else {
            EXPECT_EQ(error.Kind, ArchiveErrorKind::BadConnectionString);
        }
    }
}

TEST(ArchiveHashTest, Sha256OfKnownTexts) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// ---- The station's recorder and its pending queue ------------------------------------

TEST(ArchiveRecorderTest, ASetTheArchiveCannotTakeIsQueuedAndRecordedLater) {
    std::string folder = test::TempFolder();
    std::string blocked = folder + "/blocked.sqlite3";
    std::filesystem::create_directories(blocked); // a folder where the file should be
    ArchiveRecorder recorder(folder, blocked);
    test::WriteResultsFile(folder + "/one.csv", 7, 20, {200000});
    RecordReport report = recorder.RecordSaved(folder + "/one.csv");
    EXPECT_FALSE(report.Recorded);
    EXPECT_TRUE(report.Queued);
    EXPECT_NE(report.Message.find("kept for the next save"), std::string::npos) << report.Message;
    EXPECT_EQ(recorder.QueuedCount(), 1u);
    // The operator deletes the results file; the queued copy keeps the set.
    std::filesystem::remove(folder + "/one.csv");

    std::filesystem::remove(blocked);
    test::WriteResultsFile(folder + "/two.csv", 7, 30, {150000});
    report = recorder.RecordSaved(folder + "/two.csv");
    EXPECT_TRUE(report.Recorded) << report.Message;
    EXPECT_TRUE(report.Message.empty()) << report.Message;
    EXPECT_EQ(recorder.QueuedCount(), 0u);
    ArchiveError error;
    auto archive = Archive::Open(blocked, error);
    ASSERT_TRUE(archive) << error.Message;
    std::vector<HistoryRow> history;
    ASSERT_TRUE(archive->History(7, {}, 3, history, error));
    EXPECT_EQ(history.size(), 2u);
    ArchiveSet set;
    std::vector<std::string> hashes;
    ASSERT_TRUE(archive->UnpushedHashes(hashes, error));
    ASSERT_EQ(hashes.size(), 2u);
    bool sawQueued = false;
    for (const auto& hash : hashes) {
        ASSERT_TRUE(archive->FindSet(hash, set, error));
        sawQueued |= set.SourcePath == folder + "/one.csv";
    }
    EXPECT_TRUE(sawQueued) << "the queued set keeps the path it was saved under";
    std::filesystem::remove_all(folder);
}

TEST(ArchiveRecorderTest, QueuedSetsAreRecordedAtStart) {
    std::string folder = test::TempFolder();
    std::string blocked = folder + "/a.sqlite3";
    std::filesystem::create_directories(blocked);
    ArchiveRecorder recorder(folder, blocked);
    test::WriteResultsFile(folder + "/one.csv", 7, 20, {200000});
    EXPECT_TRUE(recorder.RecordSaved(folder + "/one.csv").Queued);
    EXPECT_TRUE(recorder.RecordQueued().Queued) << "still blocked";
    std::filesystem::remove(blocked);
    RecordReport report = recorder.RecordQueued();
    EXPECT_TRUE(report.Recorded) << report.Message;
    EXPECT_EQ(recorder.QueuedCount(), 0u);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace kivalo

namespace kivalo {
namespace {

TEST(ArchiveRecorderTest, TheDevicesOwnTimesReplaceTheFilesMillisecondsWhenTheyAgree) {
    std::string folder = test::TempFolder();
    test::WriteResultsFile(folder + "/set.csv", 7, 20, {200000, 150000});
    // The file holds 1.000, 1.200, 1.600, 6.000, 6.150, 6.550 seconds.
    const std::vector<uint32_t> device = {1000007, 1200400, 1600999, 6000000, 6150001, 6550002};
    struct Case {
        std::vector<uint32_t> Times;
        bool Used;
    };
    const Case cases[] = {
        {device, true},
        {{1000007, 1200400, 1600999}, false},                            // another number of jumps
        {{1000007, 1200400, 1602000, 6000000, 6150001, 6550002}, false}, // 1.001 ms away
    };
    for (const Case& c : cases) {
        ArchiveSet set;
        ArchiveError error;
        ASSERT_TRUE(ReadArchiveSet(folder + "/set.csv", set, error)) << error.Message;
        const ArchiveSet fromFile = set;
        EXPECT_EQ(ApplyDeviceTimes(set, c.Times), c.Used);
        for (size_t i = 0; i < set.Jumps.size(); ++i) {
            const JumpTimes expected =
                c.Used ? JumpTimes{c.Times[3 * i], c.Times[3 * i + 1], c.Times[3 * i + 2]}
                       : fromFile.Jumps[i].Times;
            EXPECT_EQ(set.Jumps[i].Times, expected);
            EXPECT_EQ(set.Jumps[i].Metrics.DjIndex,
                      ComputeJumpMetrics(expected, set.SubjectWeightKg).DjIndex);
        }
    }
    // Through the recorder, queued or not, the archive keeps the device's times.
    std::string blocked = folder + "/a.sqlite3";
    std::filesystem::create_directories(blocked);
    ArchiveRecorder recorder(folder, blocked);
    EXPECT_TRUE(recorder.RecordSaved(folder + "/set.csv", device).Queued);
    std::filesystem::remove(blocked);
    EXPECT_TRUE(recorder.RecordQueued().Recorded);
    ArchiveError error;
    auto archive = Archive::Open(blocked, error);
    ASSERT_TRUE(archive);
    std::vector<std::string> hashes;
    ASSERT_TRUE(archive->UnpushedHashes(hashes, error));
    ASSERT_EQ(hashes.size(), 1u);
    ArchiveSet stored;
    ASSERT_TRUE(archive->FindSet(hashes[0], stored, error));
    ASSERT_EQ(stored.Jumps.size(), 2u);
    EXPECT_EQ(stored.Jumps[1].Times.ReLanding, 6550002u);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace kivalo

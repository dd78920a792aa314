// The lab server: connection failures, a server that stops in the middle of a sync,
// stations pushing at the same moment, and the tool's sync and exit codes, against the
// throw-away PostgreSQL server.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "archive/archive.h"
#include "archive_fixture.h"
#include "pg_server.h"

namespace kivalo {
namespace {

using test::SharedPostgres;

// The coach role's password; each connection case checks that no error message repeats it.
constexpr char kCoachPassword[] = "not-in-any-file-9f3";

// Each test gets its own database on the shared server and its own temporary folder.
class ArchiveServerTest : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        Uri = SharedPostgres().CreateDatabase(why);
        ASSERT_FALSE(Uri.empty()) << why;
        // Rebuilds the database name from the URI: the text after "archive_" up to any '?', with
        // the prefix put back, so ".../archive_12?host=..." gives "archive_12".
        Database = "archive_" + Uri.substr(Uri.find("archive_") + 8);
        Database = Database.substr(0, Database.find('?'));
        Folder = test::TempFolder();
    }
    void TearDown() override {
        std::string why;
        // Restarts the shared server in case this test stopped it, so later tests find it running.
        SharedPostgres().Start(why); // a test that stopped it leaves it running again
        std::filesystem::remove_all(Folder);
    }

    // A station's local archive holding `count` sets of its own.
    std::unique_ptr<Archive> StationWithSets(const std::string& path, const std::string& station,
                                             int count) {
        ArchiveError error;
        auto local = Archive::Open(path, error);
        EXPECT_TRUE(local) << error.Message;
        for (int i = 0; i < count && local; ++i) {
            // Subject, box height and start day cycle with i, the second contact is 150000 + i,
            // and the bytes name the station and the index. Sets therefore differ across stations,
            // which lets four stations of 100 sets give 400 distinct content hashes.
            ArchiveSet set = test::FixtureSet(100 + i % 5, "S", 60.0f, 1, 20 + 10 * (i % 4),
                                              {24, 1, static_cast<uint8_t>(1 + i % 28), 8, 0, 0},
                                              {200000, 150000 + static_cast<uint32_t>(i)},
                                              station + "-set-" + std::to_string(i));
            RecordOutcome outcome{};
            EXPECT_TRUE(local->Record(set, outcome, error)) << error.Message;
        }
        return local;
    }

    // Opens a fresh connection on each call; any `what` other than "COUNT(*)" gives -1.
    int64_t ServerCount(const std::string& what = "COUNT(*)") {
        ArchiveError error;
        auto server = Archive::Open(Uri, error);
        EXPECT_TRUE(server) << error.Message;
        if (what == "COUNT(*)") {
            return server ? server->SetCount(error) : -1;
        }
        return -1;
    }

    std::string Uri;
    std::string Database;
    std::string Folder;
};

TEST_F(ArchiveServerTest, ConnectionFailuresAreToldApart) {
    std::string why;
    // The role is created only if missing, so reruns against the shared server do not fail.
    ASSERT_TRUE(SharedPostgres().Execute("postgres",
                                         "DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE "
                                         "rolname = 'coach') THEN CREATE ROLE coach LOGIN "
                                         "PASSWORD '" +
                                             std::string(kCoachPassword) + "'; END IF; END$$",
                                         why))
        << why;
    ASSERT_TRUE(
        SharedPostgres().Execute("postgres", "ALTER DATABASE " + Database + " OWNER TO coach", why))
        << why;
    std::string passFile = Folder + "/pgpass";
    // libpq ignores a password file that others can read, so the file is made readable and
    // writable only by its owner.
    std::ofstream(passFile) << "*:*:*:coach:" << kCoachPassword << "\n";
    std::filesystem::permissions(passFile, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write);
    std::string coachUri = SharedPostgres().Uri(Database, "coach");

    struct Case {
        std::string Name;
        std::string Uri;
        const char* PassFile;
        const char* Password;
        ArchiveErrorKind Kind;
    };
    const Case cases[] = {
        {"bad URI", "postgresql://%zz/x", nullptr, nullptr, ArchiveErrorKind::BadConnectionString},
        {"no server", "postgresql:///x?host=" + Folder + "/nowhere", nullptr, nullptr,
         ArchiveErrorKind::Unreachable},
        {"no password", coachUri, "/nonexistent", nullptr, ArchiveErrorKind::AuthenticationFailed},
        {"wrong password", coachUri, "/nonexistent", "wrong",
         ArchiveErrorKind::AuthenticationFailed},
        {"password file", coachUri, passFile.c_str(), nullptr, ArchiveErrorKind::None},
        {"password in the environment", coachUri, "/nonexistent", kCoachPassword,
         ArchiveErrorKind::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // PGPASSFILE always points somewhere, with "/nonexistent" meaning no file, so the user's
        // own password file can never answer a case.
        setenv("PGPASSFILE", c.PassFile != nullptr ? c.PassFile : "/nonexistent", 1);
        if (c.Password != nullptr) {
            setenv("PGPASSWORD", c.Password, 1);
        } else {
            unsetenv("PGPASSWORD");
        }
        ArchiveError error;
        auto archive = Archive::Open(c.Uri, error);
        // An archive comes back exactly when the expected kind is None.
        EXPECT_EQ(archive != nullptr, c.Kind == ArchiveErrorKind::None) << error.Message;
        EXPECT_EQ(error.Kind, c.Kind) << error.Message;
        EXPECT_EQ(error.Message.find(kCoachPassword), std::string::npos);
        if (archive) {
            std::vector<AthleteSummary> athletes;
            EXPECT_TRUE(archive->Athletes(athletes, error)) << error.Message;
        }
    }
    // Unset afterwards so later tests do not inherit the last case's credentials.
    unsetenv("PGPASSFILE");
    unsetenv("PGPASSWORD");
}

TEST_F(ArchiveServerTest, AServerStoppedMidSyncGetsTheRestLaterNoneTwice) {
    auto local = StationWithSets(Folder + "/station.sqlite3", "mid", 30);
    ASSERT_TRUE(local);
    ArchiveError error;
    SyncReport report;
    {
        auto server = Archive::Open(Uri, error);
        ASSERT_TRUE(server) << error.Message;
        // The progress callback stops the server after the tenth set, so 10 sets land and 20 stay
        // pending.
        bool ok = PushPending(*local, *server, report, error, [&](int64_t done) {
            if (done == 10) {
                SharedPostgres().Stop();
            }
        });
        EXPECT_FALSE(ok);
    }
    EXPECT_EQ(error.Kind, ArchiveErrorKind::Unreachable) << error.Message;
    EXPECT_EQ(report.Pushed, 10);
    EXPECT_EQ(report.Left, 20);
    std::vector<std::string> left;
    ASSERT_TRUE(local->UnpushedHashes(left, error));
    EXPECT_EQ(left.size(), 20u);

    // While the server is away nothing is lost and nothing connects.
    EXPECT_EQ(Archive::Open(Uri, error), nullptr);
    EXPECT_EQ(error.Kind, ArchiveErrorKind::Unreachable);

    std::string why;
    ASSERT_TRUE(SharedPostgres().Start(why)) << why;
    auto server = Archive::Open(Uri, error);
    ASSERT_TRUE(server) << error.Message;
    // The report is reused; its counts now describe this call only: the 20 left, none already
    // there.
    ASSERT_TRUE(PushPending(*local, *server, report, error)) << error.Message;
    EXPECT_EQ(report.Pushed, 20);
    EXPECT_EQ(report.AlreadyThere, 0);
    EXPECT_EQ(server->SetCount(error), 30);

    // Pushing everything again stores nothing twice.
    ASSERT_TRUE(local->MarkAllUnpushed(error));
    ASSERT_TRUE(PushPending(*local, *server, report, error)) << error.Message;
    EXPECT_EQ(report.Pushed, 0);
    EXPECT_EQ(report.AlreadyThere, 30);
    EXPECT_EQ(server->SetCount(error), 30);
}

TEST_F(ArchiveServerTest, FourStationsPushingAtOnceAllLand) {
    constexpr int kStations = 4;
    constexpr int kSets = 100;
    for (int station = 0; station < kStations; ++station) {
        StationWithSets(Folder + "/s" + std::to_string(station) + ".sqlite3",
                        "station" + std::to_string(station), kSets);
    }
    // Two rounds: the second pushes every set again, all at the same moment.
    for (int round = 0; round < 2; ++round) {
        // A pipe works as a start gate: every child blocks in read until the parent closes the
        // write end, and the end of file then wakes all of them at once.
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> children;
        for (int station = 0; station < kStations; ++station) {
            pid_t child = fork();
            ASSERT_GE(child, 0);
            // Each child opens its own local and server connections after the fork, so no
            // connection is shared between processes.
            if (child == 0) {
                // The child closes its own copy of the write end; while any copy stays open, the
                // read never sees end of file.
                close(go[1]);
                char c;
                (void)!read(go[0], &c, 1); // all start together
                ArchiveError error;
                auto local =
                    Archive::Open(Folder + "/s" + std::to_string(station) + ".sqlite3", error);
                // In the second round every set is pending again, so all 400 are pushed a second
                // time at the same moment.
                if (round == 1 && local) {
                    local->MarkAllUnpushed(error);
                }
                auto server = Archive::Open(Uri, error);
                SyncReport report;
                bool ok = local && server && PushPending(*local, *server, report, error);
                if (!ok) {
                    std::fprintf(stderr, "station %d: %s\n", station, error.Message.c_str());
                }
                // _exit skips the test framework's exit handlers in the forked copy. The child
                // succeeds only if each of its 100 sets was either pushed or found already there.
                _exit(ok && report.Pushed + report.AlreadyThere == kSets ? 0 : 1);
            }
            children.push_back(child);
        }
        close(go[0]);
        close(go[1]); // end of file: every station goes
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        // The count must stay 400 after both rounds.
        EXPECT_EQ(ServerCount(), kStations * kSets);
    }
    std::string why;
    // The DO block raises an exception, which makes Execute fail, unless there are 400 distinct
    // hashes and 800 jumps, i.e. two contacts for each of the 400 sets.
    ASSERT_TRUE(SharedPostgres().Execute(
        Database,
        "DO $$BEGIN IF (SELECT COUNT(DISTINCT content_hash) FROM kivalo_sets) <> 400 OR "
        "(SELECT COUNT(*) FROM kivalo_jumps) <> 800 THEN RAISE EXCEPTION 'duplicates'; END IF; "
        "END$$",
        why))
        << why;
}

// ---- The tool against the server -------------------------------------------------------

struct ToolRun {
    int Exit = -1;
    std::string Out;
};

// Runs the tool through the shell with XDG_CONFIG_HOME set to the test's folder, so the server
// setting is stored there. PGPASSFILE points at no file, and stdout and stderr land together in
// one file that is read back. Exit is -1 when the tool did not exit normally. Arguments are pasted
// into the command as given, so callers quote their paths.
ToolRun RunTool(const std::string& home, const std::string& arguments) {
    std::string out = home + "/tool.out";
    std::string command = "XDG_CONFIG_HOME='" + home + "' PGPASSFILE=/nonexistent '" +
                          std::string(KIVALO_BIN_DIR) + "/kivalo-archive' " + arguments + " >'" +
                          out + "' 2>&1";
    int status = std::system(command.c_str());
    ToolRun run;
    run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(out);
    run.Out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

TEST_F(ArchiveServerTest, TheToolSetsTheServerAndSyncs) {
#ifndef KIVALO_HAVE_ARCHIVE_TOOL
    GTEST_SKIP() << "kivalo-archive is not built (KIVALO_BUILD_TOOLS=OFF)";
#endif
    std::string home = Folder;
    std::string results = Folder + "/results";
    std::filesystem::create_directories(results);
    for (int i = 0; i < 5; ++i) {
        test::WriteResultsFile(results + "/" + std::to_string(i) + ".csv", 7, 20 + 10 * i,
                               {200000, 150000}, i + 1);
    }
    ToolRun run = RunTool(home, "import '" + results + "'");
    ASSERT_EQ(run.Exit, 0) << run.Out;
    run = RunTool(home, "sync");
    // Exit 2: no server has been set yet.
    EXPECT_EQ(run.Exit, 2) << run.Out; // no server set yet

    run = RunTool(home, "server 'postgresql://coach:pw@lab/x'");
    // A URI holding a password is refused with exit 3, and the output does not echo the password.
    EXPECT_EQ(run.Exit, 3) << run.Out;
    EXPECT_EQ(run.Out.find(":pw@"), std::string::npos) << run.Out;

    // connect_timeout=2 keeps the failing sync short.
    std::string unreachable = "postgresql:///x?host=" + Folder + "/nowhere&connect_timeout=2";
    run = RunTool(home, "server '" + unreachable + "'");
    ASSERT_EQ(run.Exit, 0) << run.Out;
    run = RunTool(home, "sync");
    // Exit 4: the server cannot be reached, and the five imported sets are reported as left.
    EXPECT_EQ(run.Exit, 4) << run.Out;
    EXPECT_NE(run.Out.find("5 left"), std::string::npos) << run.Out;

    run = RunTool(home, "server '" + Uri + "'");
    ASSERT_EQ(run.Exit, 0) << run.Out;
    run = RunTool(home, "server");
    EXPECT_NE(run.Out.find(Uri), std::string::npos) << run.Out;
    run = RunTool(home, "sync");
    EXPECT_EQ(run.Exit, 0) << run.Out;
    EXPECT_NE(run.Out.find("pushed 5 sets"), std::string::npos) << run.Out;
    run = RunTool(home, "sync");
    // A second sync finds nothing pending.
    EXPECT_NE(run.Out.find("pushed 0 sets"), std::string::npos) << run.Out;

    // The server answers the same queries.
    run = RunTool(home, "--db '" + Uri + "' history 7 --format csv");
    EXPECT_EQ(run.Exit, 0) << run.Out;
    // Six lines are expected for the five sets imported for subject 7, one more than the set
    // count.
    EXPECT_EQ(std::count(run.Out.begin(), run.Out.end(), '\n'), 6) << run.Out;
    run = RunTool(home, "--db '" + SharedPostgres().Uri(Database, "nobody_at_all") + "' athletes");
    // Exit 5 for a role the server does not know.
    EXPECT_EQ(run.Exit, 5) << run.Out;
    run = RunTool(home, "server --off");
    EXPECT_EQ(run.Exit, 0) << run.Out;
    run = RunTool(home, "sync");
    // After the server setting is turned off, sync again exits 2, as before any server was set.
    EXPECT_EQ(run.Exit, 2) << run.Out;
}

} // namespace
} // namespace kivalo

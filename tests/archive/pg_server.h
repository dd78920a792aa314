// A throw-away PostgreSQL server for the archive tests: initdb into a temporary folder,
// started with pg_ctl on a Unix socket in that folder (no TCP port), stopped and removed
// at the end. Run as root, the server runs as the unprivileged user "nobody", which owns
// the folder.
#pragma once

#include <string>

namespace kivalo::test {

class TestPostgresServer {
public:
    TestPostgresServer() = default;
    ~TestPostgresServer();
    TestPostgresServer(const TestPostgresServer&) = delete;
    TestPostgresServer& operator=(const TestPostgresServer&) = delete;

    // initdb (once) and start. False with the reason in `why`.
    bool Start(std::string& why);
    // Stops the server (fast shutdown: open connections are cut).
    bool Stop();
    bool Running() const { return IsRunning; }

    // A new, empty database; its libpq URI (superuser "kivalo", trusted on the socket).
    std::string CreateDatabase(std::string& why);
    // The URI of database `name` for `user` (no password in it).
    std::string Uri(const std::string& database, const std::string& user = "kivalo") const;
    // Runs one statement as the superuser in database `name`.
    bool Execute(const std::string& database, const std::string& sql, std::string& why);

    const std::string& SocketFolder() const { return Folder; }

private:
    bool RunAsServerUser(const std::string& command, std::string& why);

    std::string Folder;
    std::string BinDir;
    bool Initialised = false;
    bool IsRunning = false;
    int DatabaseCount = 0;
    unsigned ServerUid = 0;
    unsigned ServerGid = 0;
    bool AsOtherUser = false;
};

// The one server of this test program, started at first use.
TestPostgresServer& SharedPostgres();

} // namespace kivalo::test

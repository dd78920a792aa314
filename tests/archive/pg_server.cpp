/*
 * Runs a temporary PostgreSQL server for tests, reached only through a Unix socket in a fresh
 * folder under /tmp. Start runs initdb and writes pg_hba.conf once per object, then starts the
 * server with pg_ctl. Stop shuts it down with pg_ctl, and the destructor also deletes the folder.
 * Every shell command goes through RunAsServerUser, which appends its output to commands.log and,
 * on failure, puts that log and server.log into `why`. Folder is empty until Start has run, so
 * Uri, Execute and SocketFolder only make sense after a successful Start; CreateDatabase calls
 * Start itself.
 */
#include "pg_server.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#ifndef KIVALO_PG_BIN_DIR
// Used when the build does not pass its own directory for the server programs.
#define KIVALO_PG_BIN_DIR "/usr/lib/postgresql/15/bin"
#endif

namespace kivalo::test {

namespace {

// Wraps text in single quotes for the shell, and closes, escapes and reopens around each embedded
// quote: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

} // namespace

TestPostgresServer::~TestPostgresServer() {
    // The server is stopped before its data folder is deleted; the error_code overload keeps a
    // failed removal from throwing out of the destructor.
    Stop();
    if (!Folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
}

bool TestPostgresServer::RunAsServerUser(const std::string& command, std::string& why) {
    // Starting from / means the command never depends on the caller's working directory, which the
    // user nobody may be unable to enter.
    std::string line = "cd / && ";
    line += AsOtherUser ? "runuser -u nobody -- " + command : command;
    // Output is appended, so the log holds every command run so far, with stderr merged in.
    line += " >>" + Quoted(Folder + "/commands.log") + " 2>&1";
    // On POSIX std::system returns a wait status, not the exit code, so the number put in `why` is
    // that raw status.
    int rc = std::system(line.c_str());
    if (rc != 0) {
        std::ifstream log(Folder + "/commands.log");
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        std::ifstream serverLog(Folder + "/server.log");
        std::string serverText((std::istreambuf_iterator<char>(serverLog)),
                               std::istreambuf_iterator<char>());
        why = "command failed (" + std::to_string(rc) + "): " + command + "\n" + text + "\n" +
              serverText;
        return false;
    }
    return true;
}

bool TestPostgresServer::Start(std::string& why) {
    // Repeated calls while running succeed without doing anything; after Stop, a new Start reuses
    // the existing data folder.
    if (IsRunning) {
        return true;
    }
    if (!Initialised) {
        BinDir = KIVALO_PG_BIN_DIR;
        // Checked before any folder is made, so a missing install leaves nothing to clean up.
        if (::access((BinDir + "/initdb").c_str(), X_OK) != 0) {
            why = "no PostgreSQL server programs in " + BinDir +
                  " (scripts/install-deps.sh installs them)";
            return false;
        }
        char pattern[] = "/tmp/kivalo-pg-XXXXXX";
        // mkdtemp rewrites the XXXXXX in `pattern` in place, so `pattern` then holds the created
        // path.
        if (::mkdtemp(pattern) == nullptr) {
            why = "mkdtemp failed";
            return false;
        }
        Folder = pattern;
        if (::geteuid() == 0) {
            // The server refuses to run as root: it runs as "nobody", which owns the folder.
            passwd* user = ::getpwnam("nobody");
            if (user == nullptr) {
                why = "no user nobody to run the test server as";
                return false;
            }
            AsOtherUser = true;
            ServerUid = user->pw_uid;
            ServerGid = user->pw_gid;
            if (::chown(Folder.c_str(), ServerUid, ServerGid) != 0) {
                why = "cannot give the test folder to nobody";
                return false;
            }
        }
        std::string data = Folder + "/data";
        // Superuser kivalo with trust authentication; --no-sync skips flushing to disk.
        if (!RunAsServerUser(Quoted(BinDir + "/initdb") + " -D " + Quoted(data) +
                                 " -U kivalo -A trust -E UTF8 --no-sync --locale=C.UTF-8",
                             why)) {
            return false;
        }
        // The superuser is trusted on the socket; every other role logs in with a password.
        std::string hba = data + "/pg_hba.conf";
        {
            std::ofstream out(hba, std::ios::trunc);
            // Replaces the generated file. The server uses the first line that matches, so kivalo
            // reaches trust before the scram-sha-256 catch-all.
            out << "local all kivalo trust\nlocal all all scram-sha-256\n";
        }
        // This process wrote the file, so under root it must be handed back to the server's user.
        if (AsOtherUser && ::chown(hba.c_str(), ServerUid, ServerGid) != 0) {
            why = "cannot give pg_hba.conf to nobody";
            return false;
        }
        // Set only after every setup step has succeeded.
        Initialised = true;
    }
    // An empty listen_addresses turns TCP off, -k puts the socket in Folder, and -F turns fsync
    // off. The string is quoted as one -o argument, which pg_ctl passes to the server.
    std::string options = "-k " + Folder + " -c listen_addresses= -F -c max_connections=60";
    // -w -t 60 waits up to 60 seconds until the server accepts connections.
    if (!RunAsServerUser(Quoted(BinDir + "/pg_ctl") + " -D " + Quoted(Folder + "/data") + " -l " +
                             Quoted(Folder + "/server.log") + " -w -t 60 -o " + Quoted(options) +
                             " start",
                         why)) {
        return false;
    }
    IsRunning = true;
    return true;
}

bool TestPostgresServer::Stop() {
    if (!IsRunning) {
        return true;
    }
    std::string why;
    bool ok = RunAsServerUser(Quoted(BinDir + "/pg_ctl") + " -D " + Quoted(Folder + "/data") +
                                  " -m fast -w -t 60 stop",
                              why);
    // Cleared even when pg_ctl fails, so a later Stop or the destructor does not try again; the
    // failure text is dropped.
    IsRunning = false;
    return ok;
}

std::string TestPostgresServer::Uri(const std::string& database, const std::string& user) const {
    // libpq treats a host that starts with a slash as a socket directory. Names are inserted
    // without escaping.
    return "postgresql:///" + database + "?host=" + Folder + "&user=" + user;
}

bool TestPostgresServer::Execute(const std::string& database, const std::string& sql,
                                 std::string& why) {
    // The unique_ptr calls PQfinish on every return path, including a failed connection, since
    // PQconnectdb returns an object to free either way.
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(
        PQconnectdb(("dbname=" + database + " host=" + Folder + " user=kivalo").c_str()),
        &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        why = PQerrorMessage(conn.get());
        return false;
    }
    PGresult* result = PQexec(conn.get(), sql.c_str());
    // A statement that returns rows counts as success too.
    bool ok =
        PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
    if (!ok) {
        why = PQresultErrorMessage(result);
    }
    PQclear(result);
    return ok;
}

std::string TestPostgresServer::CreateDatabase(std::string& why) {
    if (!Start(why)) {
        return {};
    }
    // The counter rises before CREATE DATABASE runs, so a failed attempt still uses up its number;
    // the first name is archive_1.
    std::string name = "archive_" + std::to_string(++DatabaseCount);
    // Runs in the postgres database, because CREATE DATABASE cannot target the database being
    // created.
    if (!Execute("postgres", "CREATE DATABASE " + name, why)) {
        return {};
    }
    return Uri(name);
}

TestPostgresServer& SharedPostgres() {
    // Built at the first call; its destructor runs at program exit and stops the server and
    // removes its folder.
    static TestPostgresServer server;
    return server;
}

} // namespace kivalo::test

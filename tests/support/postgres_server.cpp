/*
 * Gives tests a private PostgreSQL to connect to. A search for the server programs yields a
 * folder, the constructor makes a cluster and starts it from there, and the destructor stops it.
 * Callers normally go through the shared accessor, which holds one instance for the whole process,
 * then ask it for a database and connect with the URL they get back. Whether the process is root
 * is settled once, before the first server command, and decides how each later one is launched.
 */
#include "support/postgres_server.hpp"

#include "support/run_torvan.hpp"
#include "torvan_precommit/agents/entire/exporting/database.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace torvan_test {

namespace {

bool has_tools(const std::filesystem::path& folder) {
    return ::access((folder / "initdb").c_str(), X_OK) == 0 &&
           ::access((folder / "pg_ctl").c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> PostgresServer::binaries() {
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const std::filesystem::path entry(std::string(rest.substr(0, colon)));
            // The last entry has no colon and must end the loop here: npos + 1 wraps to 0, which
            // would scan the same text forever.
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            if (entry.is_absolute() && has_tools(entry)) {
                // The folder of the real binaries: postgres must sit beside them.
                std::error_code error;
                // Follows symbolic links, so a link in /usr/bin leads to the folder it points
                // into; if that fails, the PATH entry itself is used.
                const auto real = std::filesystem::canonical(entry / "initdb", error);
                return error ? entry.string() : real.parent_path().string();
            }
        }
    }
    std::vector<std::filesystem::path> found;
    std::error_code error;
    // With the error code, a missing folder gives an empty loop instead of an exception.
    for (const auto& version : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        if (has_tools(version.path() / "bin")) {
            found.push_back(version.path() / "bin");
        }
    }
    if (found.empty()) {
        return std::nullopt;
    }
    // Compares versions as numbers: as text, "9" would sort after "15" and be taken as the newest.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::stoi(a.parent_path().filename().string()) <
               std::stoi(b.parent_path().filename().string());
    });
    return found.back().string();
}

std::vector<std::string> PostgresServer::as_server_user(std::vector<std::string> argv) const {
    if (!as_nobody_) {
        return argv;
    }
    // The "--" ends setpriv's own options, so those of the wrapped command reach it untouched.
    std::vector<std::string> wrapped{"setpriv", "--reuid=nobody", "--regid=nogroup",
                                     "--clear-groups", "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

PostgresServer::PostgresServer(const std::string& bin) : bin_(bin) {
    socket_dir_ = dir_.path().string();
    as_nobody_ = ::geteuid() == 0;
    if (as_nobody_) {
        // The server's user must own its folder; root reaches the socket anyway.
        const auto chown = run_command({"chown", "nobody:nogroup", socket_dir_}, "/");
        if (chown.exit_status != 0) {
            throw std::runtime_error("chown of the server folder failed: " + chown.err);
        }
    }
    const auto data = socket_dir_ + "/data";
    const auto init =
        run_command(as_server_user({bin_ + "/initdb", "-D", data, "-U", "postgres", "--auth=trust",
                                    "--no-sync", "-E", "UTF8", "--locale=C"}),
                    "/", {}, 120);
    if (init.exit_status != 0) {
        throw std::runtime_error("initdb failed:\n" + init.out + init.err);
    }
    // -w returns only once the server accepts connections, so a finished constructor means a
    // usable server. fsync=off is fine for data that is thrown away.
    const auto start =
        run_command(as_server_user({bin_ + "/pg_ctl", "-D", data, "-l", socket_dir_ + "/server.log",
                                    "-w", "-t", "60", "-o",
                                    "-c listen_addresses='' -k " + socket_dir_ +
                                        " -c fsync=off -c max_connections=40",
                                    "start"}),
                    "/", {}, 90);
    if (start.exit_status != 0) {
        throw std::runtime_error("pg_ctl start failed:\n" + start.out + start.err +
                                 read_file(socket_dir_ + "/server.log"));
    }
    started_ = true;
}

PostgresServer::~PostgresServer() {
    if (started_) {
        // Immediate mode skips the shutdown checkpoint. -w matters because dir_ is destroyed right
        // after this body, when the server must no longer be using the folder.
        run_command(as_server_user({bin_ + "/pg_ctl", "-D", socket_dir_ + "/data", "-m",
                                    "immediate", "-w", "stop"}),
                    "/", {}, 60);
    }
}

std::string PostgresServer::url(const std::string& name) const {
    return "postgresql://postgres@/" + name + "?host=" + socket_dir_;
}

std::string PostgresServer::create_database(const std::string& name) const {
    namespace exporting = torvan_precommit::agents::entire::exporting;
    // CREATE DATABASE needs a connection to an existing database, and initdb always makes
    // "postgres". The name goes in unquoted, so keep it a plain lower-case identifier: the server
    // folds "T1" to t1, but the URL would still say T1.
    const auto admin = exporting::open_postgresql(url("postgres"), "the test server");
    admin->execute_script("CREATE DATABASE " + name);  // a name the test chose
    return url(name);
}

PostgresServer* shared_postgres_server(std::string& skip_reason) {
    static std::unique_ptr<PostgresServer> server;
    if (server) {
        return server.get();
    }
    const auto bin = PostgresServer::binaries();
    if (!bin) {
        skip_reason =
            "no PostgreSQL server binaries (initdb, pg_ctl) on PATH or in "
            "/usr/lib/postgresql/*/bin: install Debian's postgresql (scripts/install-deps.sh)";
        return nullptr;
    }
    // If the constructor throws, the pointer stays empty and the next call tries again.
    server = std::make_unique<PostgresServer>(*bin);
    return server.get();
}

}  // namespace torvan_test

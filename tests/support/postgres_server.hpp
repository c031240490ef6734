// A PostgreSQL server of the tests' own: a cluster made with initdb in a
// temporary folder, listening only on a Unix socket in that folder, stopped
// and removed when the object goes. As root (initdb refuses root) the server
// runs as the user nobody.
#pragma once

#include "support/temp_dir.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torvan_test {

class PostgresServer {
  public:
    // The folder holding initdb and pg_ctl: on PATH, else the newest
    // /usr/lib/postgresql/*/bin; nullopt when there is none.
    static std::optional<std::string> binaries();

    // Starts a server; throws std::runtime_error, with the server's log, when
    // the binaries exist but it does not start.
    explicit PostgresServer(const std::string& bin);
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // A libpq URL for database `name` as the superuser, over the socket.
    std::string url(const std::string& name) const;

    // A fresh, empty database; returns its URL.
    std::string create_database(const std::string& name) const;

    const std::string& socket_dir() const { return socket_dir_; }

  private:
    std::vector<std::string> as_server_user(std::vector<std::string> argv) const;

    TempDir dir_;
    std::string bin_;
    std::string socket_dir_;
    bool as_nobody_ = false;
    bool started_ = false;
};

// The process's one server, started on first use; nullptr with `skip_reason`
// when there are no PostgreSQL binaries.
PostgresServer* shared_postgres_server(std::string& skip_reason);

}  // namespace torvan_test

# Every dependency comes from a Debian package (scripts/install-deps.sh installs them).
find_package(nlohmann_json 3.11 CONFIG REQUIRED)
find_package(simdjson CONFIG REQUIRED)
find_package(CLI11 2.1 CONFIG REQUIRED)
find_package(fmt 9 CONFIG REQUIRED)
find_package(spdlog 1.10 CONFIG REQUIRED)
find_package(CURL 7.88 REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
# libsqlite3-dev and libpq-dev: the databases `agent export` writes into.
find_package(SQLite3 3.35 REQUIRED)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
# RE2 (libre2-dev) runs the price table's patterns in time linear in the name.
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)

if(TORVAN_BUILD_TESTS)
    find_package(GTest CONFIG REQUIRED)
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(TORVAN_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()

# dpkg-dev: `make package` reads the library dependencies with dpkg-shlibdeps.
find_program(TORVAN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT TORVAN_DPKG_SHLIBDEPS)
    message(STATUS "dpkg-shlibdeps (dpkg-dev) not found: `make package` cannot run")
endif()

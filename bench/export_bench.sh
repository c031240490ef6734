#!/bin/sh
# export_bench.sh TORVAN_BIN MEASURE_RUN HISTORY_GENERATOR [RUNS] [COMMITS]
#
# Builds a realistic history of COMMITS (default 5000) commits, starts a
# PostgreSQL server of its own (initdb and pg_ctl in a temporary folder, a
# Unix socket only; as the user nobody when run as root), then reports the
# medians of RUNS runs (default 5), each reading every checkpoint afresh:
#   - torvan agent report --format jsonl,
#   - torvan agent export into a new SQLite file,
#   - torvan agent export into a new PostgreSQL database,
# and once each, the export run again over the same history (nothing new).
# Targets: the SQLite export within 1.5 x the jsonl report, the PostgreSQL
# export within 3 x. The three take turns, run by run.
set -eu

if [ $# -lt 3 ]; then
    echo "usage: $0 TORVAN_BIN MEASURE_RUN HISTORY_GENERATOR [RUNS] [COMMITS]" >&2
    exit 2
fi
absolute() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }
TORVAN=$(absolute "$1") MEASURE=$(absolute "$2") GENERATOR=$(absolute "$3")
RUNS=${4:-5} COMMITS=${5:-5000}
WORK=$(mktemp -d)
PGBIN=$(dirname "$(readlink -f "$(command -v initdb 2>/dev/null || ls -d /usr/lib/postgresql/*/bin/initdb | tail -1)")")
AS_SERVER=""
if [ "$(id -u)" -eq 0 ]; then
    chown nobody:nogroup "$WORK"
    AS_SERVER="setpriv --reuid=nobody --regid=nogroup --clear-groups --"
fi
stop_server() {
    if [ -f "$WORK/pg/postmaster.pid" ]; then
        $AS_SERVER "$PGBIN/pg_ctl" -D "$WORK/pg" -m immediate -w stop > /dev/null 2>&1 || true
    fi
    rm -rf "$WORK"
}
trap stop_server EXIT
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
export XDG_CACHE_HOME=$WORK/cache XDG_DATA_HOME=$WORK/data

$AS_SERVER "$PGBIN/initdb" -D "$WORK/pg" -U postgres --auth=trust --no-sync -E UTF8 \
    --locale=C > "$WORK/initdb.log"
$AS_SERVER "$PGBIN/pg_ctl" -D "$WORK/pg" -l "$WORK/pg.log" -w \
    -o "-c listen_addresses='' -k $WORK" start > /dev/null
createdb() { "$PGBIN/createdb" -h "$WORK" -U postgres "$1"; }

REPO=$WORK/repo
mkdir "$REPO"
git init -q "$REPO"
"$GENERATOR" "$COMMITS" 1 "$REPO.names" | git -C "$REPO" fast-import --quiet
git -C "$REPO" symbolic-ref HEAD refs/heads/main
chmod -R a+rX "$WORK/repo"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

"$TORVAN" agent report --repo "$REPO" --format jsonl --no-progress --no-cache > /dev/null  # warm the OS caches
: > "$WORK/report"
: > "$WORK/sqlite"
: > "$WORK/postgresql"
i=0
while [ "$i" -lt "$RUNS" ]; do
    "$MEASURE" "$TORVAN" agent report --repo "$REPO" --format jsonl --no-progress --no-cache \
        2>> "$WORK/report" > /dev/null
    "$MEASURE" "$TORVAN" agent export --repo "$REPO" --no-progress --no-cache \
        --to "sqlite:$WORK/run$i.sqlite" 2>&1 > /dev/null | grep -v '^Exported' >> "$WORK/sqlite"
    createdb "run$i"
    "$MEASURE" "$TORVAN" agent export --repo "$REPO" --no-progress --no-cache \
        --to "postgresql:///run$i?host=$WORK&user=postgres" 2>&1 > /dev/null |
        grep -v '^Exported' >> "$WORK/postgresql"
    i=$((i + 1))
done
"$MEASURE" "$TORVAN" agent export --repo "$REPO" --no-progress --no-cache \
    --to "sqlite:$WORK/run0.sqlite" 2>&1 > /dev/null | grep -v '^Exported' > "$WORK/sqlite_again"
"$MEASURE" "$TORVAN" agent export --repo "$REPO" --no-progress --no-cache \
    --to "postgresql:///run0?host=$WORK&user=postgres" 2>&1 > /dev/null |
    grep -v '^Exported' > "$WORK/postgresql_again"
ROWS=$(sqlite3 "$WORK/run0.sqlite" "SELECT (SELECT COUNT(*) FROM commits) || ' commits, ' || (SELECT COUNT(*) FROM checkpoints) || ' checkpoints, ' || ((SELECT COUNT(*) FROM commit_checkpoints) + (SELECT COUNT(*) FROM sessions) + (SELECT COUNT(*) FROM tool_calls) + (SELECT COUNT(*) FROM models)) || ' other rows'" 2>/dev/null || echo "?")
FILE_SIZE=$(wc -c < "$WORK/run0.sqlite")

REPORT=$(cut -d' ' -f1 "$WORK/report" | median)
SQLITE=$(cut -d' ' -f1 "$WORK/sqlite" | median)
PG=$(cut -d' ' -f1 "$WORK/postgresql" | median)
SQLITE_AGAIN=$(cut -d' ' -f1 "$WORK/sqlite_again")
PG_AGAIN=$(cut -d' ' -f1 "$WORK/postgresql_again")
awk -v report="$REPORT" -v sqlite="$SQLITE" -v pg="$PG" -v sa="$SQLITE_AGAIN" -v pa="$PG_AGAIN" \
    -v commits="$COMMITS" -v runs="$RUNS" -v rows="$ROWS" -v size="$FILE_SIZE" -v cores="$(nproc)" 'BEGIN {
    printf "history: %d commits, %d cores; rows written: %s; SQLite file %.1f MiB\n", commits, cores, rows, size / 1048576
    printf "agent report --format jsonl (median of %d):   %.3f s\n", runs, report
    printf "agent export into SQLite (median of %d):      %.3f s   %.2f x the report (target <= 1.5)\n", runs, sqlite, sqlite / report
    printf "agent export into PostgreSQL (median of %d):  %.3f s   %.2f x the report (target <= 3)\n", runs, pg, pg / report
    printf "the same export again, nothing new:          SQLite %.3f s, PostgreSQL %.3f s\n", sa, pa
}'

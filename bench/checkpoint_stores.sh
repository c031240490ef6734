#!/bin/sh
# checkpoint_stores.sh TORVAN_BIN SAMPLE_BUNDLE [RUNS]
#
# The time of `torvan agent telemetry` for one checkpoint stored three ways,
# with the same data: on the branch entire/checkpoints/v1, in its own ref
# refs/entire/checkpoints/HF/<id> beside a branch that lacks it (the sample
# bundle as it is), and in its own ref with no branch at all (a new setup).
# Reports the median of RUNS runs each and the git calls each run makes.
set -eu

if [ $# -lt 2 ]; then
    echo "usage: $0 TORVAN_BIN SAMPLE_BUNDLE [RUNS]" >&2
    exit 2
fi
absolute() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }
TORVAN=$(absolute "$1") BUNDLE=$(absolute "$2") RUNS=${3:-41}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
export GIT_AUTHOR_NAME=Bench GIT_AUTHOR_EMAIL=bench@example.com
export GIT_COMMITTER_NAME=Bench GIT_COMMITTER_EMAIL=bench@example.com

ID=01KXDSREBG8S07KQ15HHD21NHF
REF=refs/entire/checkpoints/HF/$ID
FOLDER=01/KXDSREBG8S07KQ15HHD21NHF

git init -q "$WORK/beside-branch"
git -C "$WORK/beside-branch" fetch -q "$BUNDLE" '+refs/*:refs/*'
git init -q "$WORK/ref-only"
git -C "$WORK/ref-only" fetch -q "$BUNDLE" "+$REF:$REF" '+refs/heads/main:refs/heads/main'

# The same files on the branch, the manifest's session paths made branch paths.
git init -q "$WORK/branch"
cd "$WORK/branch"
git fetch -q "$BUNDLE" '+refs/heads/main:refs/heads/main' "+$REF:refs/bench/source"
export GIT_INDEX_FILE="$WORK/index"
git read-tree --prefix="$FOLDER/" refs/bench/source
git show refs/bench/source:metadata.json | sed "s#\"/0/#\"/$FOLDER/0/#g" > "$WORK/manifest.json"
git update-index --add --cacheinfo "100644,$(git hash-object -w "$WORK/manifest.json"),$FOLDER/metadata.json"
git update-ref refs/heads/entire/checkpoints/v1 "$(echo Checkpoint | git commit-tree "$(git write-tree)")"
git update-ref -d refs/bench/source
unset GIT_INDEX_FILE

# A git that counts its calls, for the call counts below.
mkdir "$WORK/counting"
cat > "$WORK/counting/git" <<EOF2
#!/bin/sh
echo x >> "$WORK/calls"
exec $(command -v git) "\$@"
EOF2
chmod +x "$WORK/counting/git"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now_ns() { date +%s%N; }

# Runs are interleaved, one of each store in turn, so that a change in the
# machine's load falls on all three alike.
REFERENCE=""
for store in branch beside-branch ref-only; do
    repo="$WORK/$store"
    out=$("$TORVAN" agent telemetry 18c3006 --repo "$repo" 2> /dev/null | cksum)
    [ -n "$REFERENCE" ] || REFERENCE=$out
    [ "$out" = "$REFERENCE" ] || { echo "$store: a different record" >&2; exit 1; }
    : > "$WORK/calls"
    PATH="$WORK/counting:$PATH" "$TORVAN" agent telemetry 18c3006 --repo "$repo" > /dev/null 2>&1
    wc -l < "$WORK/calls" > "$WORK/$store.calls"
    : > "$WORK/$store.times"
done
i=0
while [ "$i" -lt "$RUNS" ]; do
    for store in branch beside-branch ref-only; do
        start=$(now_ns)
        "$TORVAN" agent telemetry 18c3006 --repo "$WORK/$store" > /dev/null 2>&1
        echo $(( ($(now_ns) - start) / 1000 )) >> "$WORK/$store.times"
    done
    i=$((i + 1))
done
for store in branch beside-branch ref-only; do
    printf '%-14s median %6.1f ms over %d runs, %d git calls\n' "$store" \
        "$(median < "$WORK/$store.times" | awk '{ print $1 / 1000 }')" "$RUNS" \
        "$(cat "$WORK/$store.calls")"
done

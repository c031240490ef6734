#!/usr/bin/env bash
# Builds each harness's seed corpus in OUT/<harness>/: the small seeds checked in
# under fuzz/seeds/, plus, when the real sample data is present, pieces of it:
# transcript chunks, the head of every agent's sessions, every checkpoint's
# manifest with its session files, and the trailer answers of the sample
# repository's commits.
# Usage: fuzz/make-seeds.sh OUT [REALDATA_DIR]
set -euo pipefail
out=${1:?usage: $0 OUT [REALDATA_DIR]}
here=$(cd "$(dirname "$0")" && pwd)
realdata=${2:-$here/../../shared/realdata}

rm -rf "$out"
mkdir -p "$out"
for dir in "$here"/seeds/*/; do
    name=$(basename "$dir")
    mkdir -p "$out/${name}_fuzz"
    cp "$dir"* "$out/${name}_fuzz/"
done

[ -d "$realdata" ] || exit 0

# Transcripts: chunks of 40 lines, at most 20 chunks a file.
if [ -d "$realdata/transcripts" ]; then
    n=0
    find "$realdata/transcripts" -name '*.jsonl' -type f | sort | while read -r file; do
        n=$((n + 1))
        split -l 40 -a 3 "$file" "$out/transcript_fuzz/real-$n-"
        ls "$out/transcript_fuzz/real-$n-"* | tail -n +21 | xargs -r rm -f
    done
    # The same lines as table rows and coercion input.
    for f in "$out"/transcript_fuzz/real-*-aaa; do
        head -c 4000 "$f" > "$out/console_fuzz/$(basename "$f")"
    done
fi

# Every agent's real sessions, cut to their first 40 lines, a part start first.
if [ -d "$realdata/agents" ]; then
    n=0
    find "$realdata/agents" -name '*.json*' -type f | sort | while read -r file; do
        n=$((n + 1))
        { printf '\001'; head -n 40 "$file"; } > "$out/formats_fuzz/real-$n"
    done
fi

# The sample repository's checkpoints and trailers.
if [ -f "$realdata/entire-sample.bundle" ]; then
    repo=$(mktemp -d)
    trap 'rm -rf "$repo"' EXIT
    git -C "$repo" init -q
    git -C "$repo" fetch -q "$realdata/entire-sample.bundle" '+refs/*:refs/*'
    branch=entire/checkpoints/v1
    i=0
    git -C "$repo" log --all --format=%H | while read -r commit; do
        i=$((i + 1))
        git -C "$repo" log -1 '--format=%(trailers:key=Entire-Checkpoint,valueonly)' "$commit" \
            > "$out/trailer_fuzz/real-$i"
    done
    # Manifests: <shard>/<rest>/metadata.json; sessions: <shard>/<rest>/<n>/metadata.json.
    { git -C "$repo" ls-tree -r --name-only "$branch" | grep -E '^[^/]+/[^/]+/metadata\.json$' || true; } |
        while read -r manifest; do
            folder=${manifest%/metadata.json}
            id=${folder%%/*}${folder#*/}
            seed="$out/metadata_fuzz/real-$id"
            {
                echo "$id"
                git -C "$repo" show "$branch:$manifest"
                git -C "$repo" ls-tree -r --name-only "$branch" "$folder/" |
                    { grep -E "^$folder/[0-9]+/metadata\.json$" || true; } | while read -r session; do
                        printf '\n----\n'
                        git -C "$repo" show "$branch:$session"
                    done
            } > "$seed"
            git -C "$repo" show "$branch:$manifest" > "$out/coercions_fuzz/real-$id"
            { printf '1'; git -C "$repo" show "$branch:$manifest"; } > "$out/json_text_fuzz/real-$id"
        done
    # The first lines of each session transcript.
    { git -C "$repo" ls-tree -r --name-only "$branch" | grep -E '/full\.jsonl$' || true; } |
        while read -r transcript; do
            # head closes the pipe early: git's SIGPIPE is expected.
            { git -C "$repo" show "$branch:$transcript" || true; } | head -n 40 | head -c 65536 \
                > "$out/transcript_fuzz/real-$(echo "$transcript" | tr '/' '_')" || true
        done
fi

#!/usr/bin/env bash
# Builds each harness's seed corpus in OUT/<harness>/: the small seeds checked in
# under fuzz/seeds/, plus, when the real sample data is present, pieces of it:
# transcript chunks, the head of every agent's sessions, every checkpoint's
# manifest with its session files, the trailer answers of the sample
# repository's commits, and git's own answers over the sample repository
# (cat-file --batch, ls-tree -z, for-each-ref, the history listing) and its
# checkpoints as file maps. Transcript seeds are cut to 4 KB: the harness then
# runs several times as often and reaches more than on whole chunks.
# Usage: fuzz/make-seeds.sh OUT [REALDATA_DIR]
set -euo pipefail
out=${1:?usage: $0 OUT [REALDATA_DIR]}
here=$(cd "$(dirname "$0")" && pwd)
realdata=${2:-${TORVAN_REALDATA_DIR:-$here/../../shared/realdata}}

rm -rf "$out"
mkdir -p "$out"
for dir in "$here"/seeds/*/; do
    name=$(basename "$dir")
    mkdir -p "$out/${name}_fuzz"
    cp "$dir"* "$out/${name}_fuzz/"
done

# Cuts each seed in DIR larger than LIMIT bytes to its whole lines within the
# first LIMIT bytes (to those bytes when not even one line fits).
cut_seeds() {
    local dir=$1 limit=$2 seed
    for seed in "$dir"/*; do
        [ -f "$seed" ] && [ "$(wc -c < "$seed")" -gt "$limit" ] || continue
        # One byte more, its last line (partial or past the limit) dropped.
        head -c "$((limit + 1))" "$seed" | LC_ALL=C sed '$d' > "$seed.cut"
        if [ -s "$seed.cut" ]; then
            mv "$seed.cut" "$seed"
        else
            head -c "$limit" "$seed" > "$seed.cut"
            mv "$seed.cut" "$seed"
        fi
    done
}

# The streamed analysis takes the transcripts of the formats' seeds, behind its
# two bytes of settings (a part start and pieces of 8 bytes); FROM is where the
# transcript begins in the seed (2: after the part start byte).
streamed_seeds() {
    local from=$1
    shift
    mkdir -p "$out/streamed_analysis_fuzz"
    for f in "$@"; do
        [ -f "$f" ] || continue
        { printf '\003\007'; tail -c "+$from" "$f"; } > "$out/streamed_analysis_fuzz/$(basename "$f")"
    done
}
streamed_seeds 1 "$here"/seeds/formats/*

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
    streamed_seeds 2 "$out"/formats_fuzz/real-*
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

    # git's answers, as the readers get them.
    bin_tmp=$repo/.git/seeds
    mkdir -p "$bin_tmp"
    {
        echo "$branch:"
        { git -C "$repo" ls-tree -d --name-only "$branch" || true; } | head -n 3 |
            sed "s|^|$branch:|"
        { git -C "$repo" ls-tree -r --name-only "$branch" || true; } |
            { grep -E '^[^/]+/[^/]+/metadata\.json$' || true; } | head -n 3 | sed "s|^|$branch:|"
        echo "$branch:no/such/path"
        git -C "$repo" for-each-ref --format='%(refname):' 'refs/entire/checkpoints/'
    } | git -C "$repo" cat-file --batch > "$bin_tmp/answers"
    head -c 60000 "$bin_tmp/answers" > "$out/batch_protocol_fuzz/real-answers"
    git -C "$repo" cat-file --batch <<< "$branch:" > "$out/batch_protocol_fuzz/real-root-tree"
    git -C "$repo" ls-tree --full-tree -z "$branch" > "$out/git_listing_fuzz/real-root"
    git -C "$repo" ls-tree --full-tree -r -z "$branch" > "$bin_tmp/files"
    head -c 60000 "$bin_tmp/files" > "$out/git_listing_fuzz/real-files"
    git -C "$repo" for-each-ref --format='%(refname)' > "$out/git_listing_fuzz/real-refs"
    git -C "$repo" log -z '--format=%H%x00%cI%x00%aN%x00%aE%x00%(trailers:key=Entire-Checkpoint,valueonly)' \
        --all > "$out/history_fuzz/real-all"
    # Each checkpoint as a file map: a byte that fails no read and the id,
    # then "<rev>:<path>" and the bytes of each file (transcripts cut short).
    git -C "$repo" log --all '--format=%(trailers:key=Entire-Checkpoint,valueonly)' | sort -u |
        while read -r id; do
            [ -n "$id" ] || continue
            folder=${id:0:2}/${id:2}
            rev=$branch
            paths=("$folder/")
            own=$(git -C "$repo" for-each-ref --format='%(refname)' "refs/entire/checkpoints/${id: -2}/$id")
            if [ -n "$own" ]; then
                rev=$own
                paths=()
            fi
            seed="$out/checkpoint_reading_fuzz/real-$id"
            printf '@%s' "$id" > "$seed"
            { git -C "$repo" ls-tree -r --name-only "$rev" "${paths[@]}" 2> /dev/null || true; } |
                while read -r file; do
                    printf '\0%s:%s\n' "$rev" "$file"
                    { git -C "$repo" show "$rev:$file" || true; } | head -n 20 | head -c 8000 || true
                done >> "$seed"
        done
    # The metadata files, every member chosen.
    { git -C "$repo" ls-tree -r --name-only "$branch" | grep -E '/metadata\.json$' || true; } |
        while read -r file; do
            { printf '\x7f'; git -C "$repo" show "$branch:$file"; } \
                > "$out/metadata_members_fuzz/real-$(echo "$file" | tr '/' '_')"
        done
fi

cut_seeds "$out/transcript_fuzz" 4096

#!/bin/sh
# make-sample-repo.sh DIR: builds a sample repository in DIR holding Entire
# checkpoints on entire/checkpoints/v1 (a current-layout checkpoint with two
# sessions, an older-layout one), one more in a ref of its own under
# refs/entire/checkpoints/ (as newer Entire versions keep them; a plain clone
# does not bring it), and commits on main, three of them linked to the
# checkpoints by their Entire-Checkpoint trailer and two without.
# Identity, dates and configuration are fixed, so every run builds the same
# objects.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 DIR" >&2
    exit 2
fi
DIR=$1
mkdir -p "$DIR"
cd "$DIR"

export GIT_AUTHOR_NAME="Sample Author" GIT_AUTHOR_EMAIL="author@example.com"
export GIT_COMMITTER_NAME="Sample Committer" GIT_COMMITTER_EMAIL="committer@example.com"
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
git init -q -b main .

STAGE=$(mktemp -d)
trap 'rm -rf "$STAGE"' EXIT
CLOCK=1700000000

# commit_stage REF MESSAGE: commits the files under $STAGE/REF-tree as the
# whole tree of REF, on top of REF's tip; prints the commit id.
commit_stage() {
    ref=$1 message=$2 tree_dir=$STAGE/tree
    CLOCK=$((CLOCK + 60))
    export GIT_AUTHOR_DATE="@$CLOCK +0000" GIT_COMMITTER_DATE="@$CLOCK +0000"
    GIT_INDEX_FILE=$STAGE/index git --work-tree="$tree_dir" add -A .
    tree=$(GIT_INDEX_FILE=$STAGE/index git write-tree)
    rm -f "$STAGE/index"
    if parent=$(git rev-parse -q --verify "$ref"); then
        commit=$(printf '%s\n' "$message" | git commit-tree "$tree" -p "$parent")
    else
        commit=$(printf '%s\n' "$message" | git commit-tree "$tree")
    fi
    git update-ref "$ref" "$commit"
    echo "$commit"
}

put() {  # put PATH: writes standard input to $STAGE/tree/PATH
    mkdir -p "$(dirname "$STAGE/tree/$1")"
    cat > "$STAGE/tree/$1"
}

# ---- checkpoints --------------------------------------------------------------
# Current layout: root manifest with the aggregate figures, two sessions.
put 3f/9a1c2b7d04/metadata.json <<'JSON'
{
  "checkpoint_id": "3f9a1c2b7d04",
  "strategy": "manual-commit",
  "branch": "feature/rules-sync",
  "cli_version": "0.8.1",
  "checkpoints_count": 2,
  "files_touched": ["src/rules.cpp", "src/rules.hpp", "tests/rules_test.cpp"],
  "sessions": [
    {"metadata": "/3f/9a1c2b7d04/0/metadata.json", "transcript": "/3f/9a1c2b7d04/0/full.jsonl",
     "context": "/3f/9a1c2b7d04/0/context.md"},
    {"metadata": "/3f/9a1c2b7d04/1/metadata.json", "transcript": "/3f/9a1c2b7d04/1/full.jsonl"}
  ],
  "token_usage": {
    "input_tokens": 1562, "cache_creation_tokens": 56694, "cache_read_tokens": 833329,
    "output_tokens": 1796, "api_call_count": 19,
    "subagent_tokens": {"input_tokens": 210, "cache_creation_tokens": 0, "cache_read_tokens": 4100,
                        "output_tokens": 388}
  }
}
JSON
put 3f/9a1c2b7d04/0/metadata.json <<'JSON'
{
  "checkpoint_id": "3f9a1c2b7d04",
  "session_id": "5b1f0c9e-2d7a-4c43-9a51-6f0e8d2b7a11",
  "agent": "Claude Code",
  "model": "claude-opus-4-6",
  "turn_id": "turn-0007",
  "initial_attribution": {"agent_lines": 142, "human_added": 18, "agent_percentage": 88.75},
  "token_usage": {"input_tokens": 1200, "output_tokens": 1500, "api_call_count": 15}
}
JSON
put 3f/9a1c2b7d04/1/metadata.json <<'JSON'
{
  "checkpoint_id": "3f9a1c2b7d04",
  "session_id": "a0c4e7d2-91b3-4f6e-8c2d-3b5a7e9f1d20",
  "agent": "Claude Code",
  "model": "claude-sonnet-4-5",
  "token_usage": {"input_tokens": 362, "output_tokens": 296, "api_call_count": 4}
}
JSON
put 3f/9a1c2b7d04/0/full.jsonl <<'JSONL'
{"type":"user","uuid":"u1","message":{"role":"user","content":"Sync the rules and check the findings."}}
{"type":"assistant","uuid":"a1","message":{"role":"assistant","content":[{"type":"text","text":"I'll start with the review skill."},{"type":"tool_use","id":"toolu_01","name":"Skill","input":{"skill":"torvan-review"}}]}}
{"type":"user","uuid":"u2","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_01","content":"Skill loaded."}]}}
{"type":"assistant","uuid":"a2","message":{"role":"assistant","content":[{"type":"tool_use","id":"toolu_02","name":"Bash","input":{"command":"torvan findings list --json --severity error"}},{"type":"tool_use","id":"toolu_03","name":"mcp__torvan__get_rules","input":{"scope":"repo"}}]}}
{"type":"user","uuid":"u3","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_02","content":"[]"},{"type":"tool_result","tool_use_id":"toolu_03","content":"3 rules"}]}}
{"type":"assistant","uuid":"a3","message":{"role":"assistant","content":[{"type":"tool_use","id":"toolu_04","name":"Read","input":{"file_path":"/work/src/rules.cpp"}},{"type":"tool_use","id":"toolu_05","name":"Edit","input":{"file_path":"/work/src/rules.cpp","old_string":"a","new_string":"b"}}]}}
{"type":"assistant","uuid":"a4","message":{"role":"assistant","content":[{"type":"tool_use","id":"toolu_06","name":"Bash","input":{"command":"ninja -C build && ctest --output-on-failure"}},{"type":"tool_use","id":"toolu_07","name":"Bash","input":{"command":"torvan sync"}}]}}
{"type":"assistant","uuid":"a5","message":{"role":"assistant","content":[{"type":"text","text":"Done: rules synced, no error findings."}]}}
JSONL
put 3f/9a1c2b7d04/1/full.jsonl <<'JSONL'
{"type":"user","uuid":"v1","message":{"role":"user","content":"Open an issue for the flaky test."}}
{"type":"assistant","uuid":"v2","message":{"role":"assistant","content":[{"type":"tool_use","id":"toolu_11","name":"mcp__github__create_issue","input":{"title":"Flaky rules_test"}},{"type":"tool_use","id":"toolu_12","name":"Skill","input":{"skill":"pdf"}}]}}
{"type":"assistant","uuid":"v3","message":{"role":"assistant","content":[{"type":"tool_use","id":"toolu_13","name":"Bash","input":{"command":"torvan status | head -5"}},{"type":"tool_use","id":"toolu_14","name":"Skill","input":{"skill":"torvan-review"}}]}}
{"type":"assistant","uuid":"v4","message":{"role":"assistant","content":[{"type":"text","text":"Filed
JSONL
# Older layout: no manifest, a single session in folder 0/.
put b8/e2d4f61a90/0/metadata.json <<'JSON'
{
  "checkpoint_id": "b8e2d4f61a90",
  "session_id": "0e6d1a4b-7c2f-4b8e-b3d9-5a1c8f2e4d67",
  "agent": "Claude Code",
  "model": "claude-sonnet-4-5",
  "cli_version": "0.3.9",
  "files_touched": ["README.md"],
  "token_usage": {"input_tokens": 48, "cache_creation_tokens": 2048, "cache_read_tokens": 30112,
                  "output_tokens": 912, "api_call_count": 6}
}
JSON
put b8/e2d4f61a90/0/full.jsonl <<'JSONL'
{"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"toolu_21","name":"Read","input":{"file_path":"/work/README.md"}}]}}
{"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"toolu_22","name":"Bash","input":{"command":"torvan check --all"}},{"type":"tool_use","id":"toolu_23","name":"Write","input":{"file_path":"/work/README.md","content":"..."}}]}}
JSONL
commit_stage refs/heads/entire/checkpoints/v1 "Checkpoints" > /dev/null

# A checkpoint in its own ref, named by the id's last two characters.
rm -rf "$STAGE/tree"
put 0/metadata.json <<'JSON'
{
  "checkpoint_id": "c41d7e9a0b52",
  "session_id": "9d3b6f1e-4a2c-4e7b-8f05-1c6a2d9e7b34",
  "agent": "Claude Code",
  "model": "claude-opus-4-6",
  "cli_version": "0.10.1",
  "files_touched": ["docs/flaky.md"],
  "token_usage": {"input_tokens": 310, "cache_creation_tokens": 4096, "cache_read_tokens": 61440,
                  "output_tokens": 1204, "api_call_count": 9}
}
JSON
put 0/full.jsonl <<'JSONL'
{"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"toolu_31","name":"Bash","input":{"command":"torvan findings list --severity error"}},{"type":"tool_use","id":"toolu_32","name":"Write","input":{"file_path":"/work/docs/flaky.md","content":"..."}}]}}
JSONL
commit_stage refs/entire/checkpoints/52/c41d7e9a0b52 "Checkpoint c41d7e9a0b52" > /dev/null

# ---- commits on main -------------------------------------------------------------
rm -rf "$STAGE/tree"
echo "# Sample project" | put README.md
commit_stage refs/heads/main "Initial commit" > /dev/null

echo "rules" | put src/rules.cpp
commit_stage refs/heads/main "Sync rules before each check

Rules are fetched once per run and cached for the session.

Entire-Checkpoint: 3f9a1c2b7d04" > /dev/null

echo "# Sample project, documented" | put README.md
commit_stage refs/heads/main "Document the project

Entire-Checkpoint: b8e2d4f61a90" > /dev/null

echo "cleanup" | put NOTES.md
commit_stage refs/heads/main "Tidy notes (written by hand)" > /dev/null

echo "Known flaky test: rules_test" | put docs/flaky.md
commit_stage refs/heads/main "Note the flaky test

Entire-Checkpoint: c41d7e9a0b52" > /dev/null

git symbolic-ref HEAD refs/heads/main
git reset -q --hard main

# Sourced by the bench scripts: absolute paths of the programs they are handed,
# and a git whose commits are the same on every run and that no configuration
# of the machine's changes.
absolute() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }
export GIT_AUTHOR_NAME=Bench GIT_AUTHOR_EMAIL=bench@example.com
export GIT_COMMITTER_NAME=Bench GIT_COMMITTER_EMAIL=bench@example.com
export GIT_AUTHOR_DATE="@1700000000 +0000" GIT_COMMITTER_DATE="@1700000000 +0000"
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 LC_ALL=C

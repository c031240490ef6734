# Sourced by the demo scripts; expects TORVAN to name the binary.

# run WORDS...: shows the command as a user would type it, then runs it and
# its exit status when that is not 0.
run() {
    echo "\$ torvan $*"
    status=0
    "$TORVAN" "$@" 2>&1 || status=$?
    [ "$status" -eq 0 ] || echo "(exit status $status)"
    echo
}

# run_expecting STATUS WHY WORDS...: a run that is meant to end with STATUS
# (a commit without a checkpoint, say). Its output is printed without colours
# and labelled as expected, so that it does not read as the demo failing.
run_expecting() {
    expected=$1
    why=$2
    shift 2
    echo "\$ torvan $*"
    status=0
    NO_COLOR=1 "$TORVAN" "$@" 2>&1 || status=$?
    if [ "$status" -eq "$expected" ]; then
        echo "(exit status $status, as expected: $why)"
    else
        echo "(exit status $status; expected $expected: $why)"
    fi
    echo
}

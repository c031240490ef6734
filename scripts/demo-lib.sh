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

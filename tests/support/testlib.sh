# Shared by the black-box tests: a work folder, processes that are always reaped, a
# failure count, and waiting for a line in a file (never a fixed sleep).
# Source it, then use: work, pids+=(PID), fail TEXT, wait_for FILE REGEX [SECONDS], finish NAME.
bin=${RINGTELL_BIN_DIR:?}
work=$(mktemp -d "${TMPDIR:-/tmp}/blackbox.XXXXXX")
pids=()
failures=0
cleanup() {
    for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

wait_for() { # FILE REGEX [SECONDS]: until a line of FILE matches
    local deadline=$((SECONDS + ${3:-30}))
    until grep -Eaq "$2" "$1" 2>/dev/null; do
        [ $SECONDS -ge $deadline ] && return 1
        sleep 0.1
    done
}

finish() { # NAME: the closing line and the exit code
    if [ $failures -eq 0 ]; then echo "$1: all checks passed"; exit 0; fi
    echo "$1: $failures check(s) failed"; exit 1
}

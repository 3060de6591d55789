#!/usr/bin/env bash
# The daemon's log lines reach the journal: under systemd (JOURNAL_STREAM naming the stderr
# it was given) or with --log=journal, each line of ringtell.log also goes to stderr, led by
# its priority (<3> for an error message, <5> for a notice such as the stop). A stderr
# that JOURNAL_STREAM does not name (sent elsewhere since) gets none of them.
set -u
. "$(dirname "$0")/../support/testlib.sh"

export RINGTELL_HOME=$work/home RINGTELL_SETTINGS=$work/Ringtell.conf RINGTELL_LINES=
mkdir -p "$RINGTELL_HOME"
text_of() { sed -n "s/^msg->$1;\([^;]*\);.*/\1/p" "$bin/language.csv" | tr -d '\r'; }
start_notify

# A daemon with an error to tell (a port that is no port, no line) and a notice (its web
# page), stopped by SIGTERM (another notice). Its stderr goes to $work/NAME.err.
run_daemon() { # NAME [ENV=VALUE...] -- [OPTIONS...]
    local name=$1 web_port
    shift
    local envs=()
    while [ "$1" != -- ]; do envs+=("$1"); shift; done
    shift
    web_port=$(free_port)
    printf '[Settings]\nServerPort=abc\nWebPort=%s\n' "$web_port" >"$RINGTELL_SETTINGS"
    rm -f "$RINGTELL_HOME/ringtell.log"
    : >"$work/notify.out"
    env "${envs[@]}" NOTIFY_SOCKET="$work/notify.sock" "$bin/ringtell-service" "$@" \
        >"$work/$name.out" 2>>"$work/$name.err" &
    local daemon=$!
    pids+=($daemon)
    wait_for "$work/notify.out" 'READY=1' 60 || fail "$name: no READY=1"
    kill -TERM $daemon
    wait $daemon
    local rc=$?
    [ $rc -eq 0 ] || fail "$name: exit code $rc"
}

# Checks NAME.err against the log: every entry there, with its priority, and no other line.
check_priorities() { # NAME
    local err=$work/$1.err
    grep -qxF "<3>$(text_of msgIPCPortInvalid)abc" "$err" ||
        fail "$1: no error line for the port: $(cat "$err")"
    grep -qxF "<3>$(text_of msgNoModems)" "$err" || fail "$1: no error line for the line: $(cat "$err")"
    grep -qE '^<5>Web page at http://127\.0\.0\.1:[0-9]+/?$' "$err" ||
        fail "$1: no notice for the web page: $(cat "$err")"
    grep -qxF '<5>ringtell-service stopping on SIGTERM' "$err" ||
        fail "$1: no notice for the stop: $(cat "$err")"
    # The same entries as the file, one for one.
    local logged journal
    logged=$(sed -E 's/^\[[^]]+\]  //' "$RINGTELL_HOME/ringtell.log" | tr -d '\r')
    journal=$(grep -E '^<[3-7]>' "$err" | sed -E 's/^<[3-7]>//')
    [ "$logged" = "$journal" ] || fail "$1: stderr and ringtell.log differ: $(cat "$err") // $logged"
}

# --- Under systemd: JOURNAL_STREAM names the file that is stderr.
: >"$work/stream.err"
run_daemon stream JOURNAL_STREAM="$(stat -c '%d:%i' "$work/stream.err")" --
check_priorities stream

# --- Asked for on the command line.
run_daemon switch --  --log=journal
check_priorities switch

# --- JOURNAL_STREAM from a parent whose stderr was another: nothing on stderr.
: >"$work/elsewhere"
run_daemon elsewhere JOURNAL_STREAM="$(stat -c '%d:%i' "$work/elsewhere")" --
grep -E '^<[0-7]>' "$work/elsewhere.err" && fail "priority lines on a stderr the journal does not read"
grep -qF "$(text_of msgNoModems)" "$RINGTELL_HOME/ringtell.log" || fail "elsewhere: no log file entry"

# --- Only journal is a target.
"$bin/ringtell-service" --log=syslog >/dev/null 2>"$work/bad.err"; rc=$?
[ $rc -eq 2 ] || fail "--log=syslog: exit code $rc, not 2"

finish journal

#!/usr/bin/env bash
# The desktop program keeps a person's settings file as it is: ended before its start-up
# read the settings, or started and ended without a change, it leaves the file
# byte-identical, whatever the file holds. Without data files of its own it takes the
# installed ones and adds none.
set -u
. "$(dirname "$0")/../support/testlib.sh"
export RINGTELL_LINES= # no telephone line
export RINGTELL_HOME=$work/home
mkdir -p "$RINGTELL_HOME"

# Until the program has its handler for SIGTERM, the signal would simply kill it.
wait_for_handler() { # PID
    local deadline=$((SECONDS + 60)) mask
    while [ $SECONDS -lt $deadline ]; do
        mask=$(sed -n 's/^SigCgt:\s*//p' "/proc/$1/status" 2>/dev/null) || return 1
        [ -n "$mask" ] && (((16#$mask >> 14) & 1)) && return 0
        sleep 0.1
    done
    return 1
}

stop() { # PID: SIGTERM, then the exit code
    kill -TERM "$1"
    wait "$1"
}

printf '; kept by hand\r\n[settings]\r\nlanguage=2\r\nmode=1\r\nModem=%s\r\nServerPort=50134\r\nDirectory=Das \xc3\x96rtliche;x\r\nVFCallerName=/snd/a,b.wav\r\nVFCallerNumber="  /snd/padded.wav "\r\nSpeakCallerInfo=1\r\n' \
    "$work/no-such-modem" >"$RINGTELL_SETTINGS"
cp "$RINGTELL_SETTINGS" "$work/settings.before"

# --- Ended before the start-up ran.
"$bin/ringtell" /INSTALL >"$work/install.out" 2>&1 &
pid=$!; pids+=($pid)
wait_for_handler $pid || fail "/INSTALL: no SIGTERM handler"
stop $pid || fail "/INSTALL: exit code $?"
cmp -s "$RINGTELL_SETTINGS" "$work/settings.before" ||
    fail "/INSTALL changed the settings: $(cat -A "$RINGTELL_SETTINGS")"

# --- Started and ended; the language table and pictures come from the installed copies.
"$bin/ringtell" >"$work/run.out" 2>&1 &
pid=$!; pids+=($pid)
# The German text of the start-up report, from the table beside the program.
wait_for "$RINGTELL_HOME/ringtell.log" "Es wurde kein Modem" 60 ||
    fail "no start-up log line: $(cat "$RINGTELL_HOME/ringtell.log" "$work/run.out" 2>/dev/null)"
wait_for_handler $pid || fail "no SIGTERM handler"
stop $pid || fail "exit code $?"
cmp -s "$RINGTELL_SETTINGS" "$work/settings.before" ||
    fail "start and exit changed the settings: $(cat -A "$RINGTELL_SETTINGS")"
[ -e "$RINGTELL_HOME/language.csv" ] && fail "a language table was written into the data folder"

finish settings_kept

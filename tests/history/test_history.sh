#!/usr/bin/env bash
# The call history from the outside: calls through the daemon on the modem simulator's
# line appear in `ringtell-callers history`, newest first, also after lines were damaged
# by hand; and the command's own errors.
set -u
. "$(dirname "$0")/../support/testlib.sh"
py=/usr/bin/python3
tool=$bin/ringtell-callers

use_home
log=$RINGTELL_HOME/Calls.log

# --- Usage: no history yet prints nothing; a count that is no count is refused.
out=$("$tool" history 2>"$work/err"); rc=$?
[ $rc -eq 0 ] && [ -z "$out" ] && [ ! -s "$work/err" ] || fail "empty history: exit $rc, '$out', $(cat "$work/err")"
[ -e "$log" ] && fail "reading created $log"
for bad in 0 -3 abc 2x ""; do
    "$tool" history "$bad" >/dev/null 2>"$work/err"; rc=$?
    [ $rc -eq 2 ] || fail "history '$bad': exit $rc, not 2"
    grep -q "is not a number of calls" "$work/err" || fail "history '$bad': $(head -1 "$work/err")"
done
"$tool" history 1 2 >/dev/null 2>&1; rc=$?
[ $rc -eq 2 ] || fail "history with two arguments: exit $rc, not 2"
"$tool" --help | grep -q "history \[N\]" || fail "--help does not tell of history"

# --- The daemon on the simulated line records every call.
mkfifo "$work/sim.in"
"$bin/ringtell-modem-sim" --ring-interval 200 --rings 2 --link "$work/modem" <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
exec {sim_fd}>"$work/sim.in"
wait_for "$work/sim.out" '^/dev/' 10 || fail "simulator printed no pty path"
port=$(free_port)
printf '[Settings]\nModem=%s\nServerPort=%s\n' "$work/modem" "$port" >"$RINGTELL_SETTINGS"
"$tool" add "Alice Example" 555-123-4567 || fail "cannot store a caller"

run_service_ready

history_has() { # COUNT: until the history lists COUNT calls
    local deadline=$((SECONDS + 30))
    until [ "$("$tool" history 100 2>/dev/null | wc -l)" -ge "$1" ]; do
        [ $SECONDS -ge $deadline ] && return 1
        sleep 0.1
    done
}
echo "call 5551234567 DOE JOHN" >&$sim_fd
history_has 1 || fail "the stored caller's call is not in the history"
echo "call 5559876543 NEW, \"CALLER\"" >&$sim_fd
history_has 2 || fail "the unknown caller's call is not in the history"
echo "call P" >&$sim_fd
history_has 3 || fail "the withheld call is not in the history"

"$tool" history >"$work/three" 2>"$work/err" || fail "history: exit $?"
[ -s "$work/err" ] && fail "history said: $(cat "$work/err")"
date_re='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
[ "$(grep -Ec "$date_re"$'\t' "$work/three")" -eq 3 ] || fail "not three dated lines: $(cat "$work/three")"
cut -f2- "$work/three" >"$work/fields"
# A modem cannot tell an answer: unknown, no duration, the device's name as the line.
printf 'BLOCKED\t%s\tunknown\tunknown\t-\tmodem\n555-987-6543\tNEW, "CALLER"\tunknown\tunknown\t-\tmodem\n555-123-4567\tAlice Example\tstored\tunknown\t-\tmodem\n' \
    "$(sed -n 1p "$work/fields" | cut -f2)" >"$work/expected"
cmp -s "$work/fields" "$work/expected" || fail "history: $(cat "$work/three")"
[ "$("$tool" history 1 | cut -f2)" = BLOCKED ] || fail "history 1: $("$tool" history 1)"

# --- A hand-edited file with a half line at its end: the next call still gets a line of
# its own, and everything readable is listed; what is not is counted on stderr.
printf 'no call at all\n2026-12-15T09:0' >>"$log"
echo "call 5552468024 ANNA CALLER" >&$sim_fd
history_has 4 || fail "a call after a damaged line is not in the history"
"$tool" history 10 >"$work/four" 2>"$work/err"
[ "$(head -1 "$work/four" | cut -f2,3,4)" = $'555-246-8024\tANNA CALLER\tunknown' ] ||
    fail "newest after damage: $(head -1 "$work/four")"
[ "$(wc -l <"$work/four")" -eq 4 ] || fail "not four calls after damage: $(cat "$work/four")"
grep -q "skipped 2 lines of $log that hold no call" "$work/err" || fail "stderr: $(cat "$work/err")"

# Every line the daemon wrote is one whole CSV line of seven fields.
grep -c ',[01],,,modem$' "$log" | grep -qx 4 || fail "file: $(cat "$log")"

stop_process $daemon
finish history

#!/usr/bin/env bash
# One desktop program per user: a second start says so and ends with 0, the first runs
# on; a lock left by a killed program is taken over; a stop signal ends the program the
# way Exit does (settings written).
set -u
bin=${RINGTELL_BIN_DIR:?}
export RINGTELL_LINES= # no telephone line: nothing to open
fail() { echo "FAIL: $*"; cat "$RINGTELL_HOME/ringtell.log" 2>/dev/null; exit 1; }
wait_for() { # wait_for SECONDS COMMAND...
  local limit=$(( $1 * 10 )); shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}
started() { grep -q "No modem or telephone line" "$RINGTELL_HOME/ringtell.log" 2>/dev/null; }
pids=()
trap 'for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done' EXIT

cp "$RINGTELL_SOURCE_DIR/data/language.csv" "$RINGTELL_HOME/"

"$bin/ringtell" >"$TMPDIR/first.out" 2>&1 &
first=$!; pids+=("$first")
wait_for 60 started || fail "the first instance did not start"

second_out=$("$bin/ringtell" 2>&1); rc=$?
[ "$rc" -eq 0 ] || fail "second start ended with $rc"
grep -q "Ringtell is already running as icon in taskbar" <<<"$second_out" ||
  fail "second start said: $second_out"
kill -0 "$first" 2>/dev/null || fail "the first instance ended"

# A killed instance leaves its lock behind; the next start takes it over.
kill -KILL "$first"; wait "$first" 2>/dev/null
rm -f "$RINGTELL_HOME/ringtell.log"
"$bin/ringtell" >"$TMPDIR/third.out" 2>&1 &
third=$!; pids+=("$third")
wait_for 60 started || fail "no start after a killed instance: $(cat "$TMPDIR/third.out")"
"$bin/ringtell" >/dev/null 2>&1 || fail "a start beside the new instance did not end with 0"

# The second start speaks the stored language, as the running program does.
printf '[Settings]\nLanguage=2\n' >"$RINGTELL_SETTINGS"
german=$("$bin/ringtell" 2>&1) || fail "a second start in German did not end with 0"
grep -q "Ringtell läuft bereits als Symbol in der Taskleiste" <<<"$german" ||
  fail "second start in German said: $german"
kill -0 "$third" 2>/dev/null || fail "the new instance ended"

# A stop signal (as at the end of a session) ends it through the exit routine.
rm -f "$RINGTELL_SETTINGS"
kill -TERM "$third"
wait_for 30 bash -c "! kill -0 $third 2>/dev/null" || fail "the instance did not end on SIGTERM"
wait "$third"; rc=$?
[ "$rc" -eq 0 ] || fail "the instance ended with $rc"
grep -q "^Mode=0" "$RINGTELL_SETTINGS" || fail "the settings were not written on the way out"
echo "PASS"

#!/usr/bin/env bash
# Black-box checks of `ringtell-service --monitor` and `--list-lines` against the modem
# simulator on a pseudo-terminal.
set -u
. "$(dirname "$0")/../support/testlib.sh"

# start_sim NAME ARGS...: a simulator whose stdin is the fifo $work/NAME.in (held open on fd 8/9).
start_sim() {
    local name=$1; shift
    mkfifo "$work/$name.in"
    "$bin/ringtell-modem-sim" --ring-interval 200 --rings 2 "$@" <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
    sim_pid=$!
    pids+=("$sim_pid")
    exec {sim_fd}>"$work/$name.in"
    wait_for "$work/$name.out" '^/dev/' 10 || fail "$name: simulator printed no pty path"
}

start_monitor() {
    local name=$1 line=$2
    "$bin/ringtell-service" --monitor "$line" >"$work/$name.mon" 2>"$work/$name.monerr" &
    mon_pid=$!
    pids+=("$mon_pid")
    wait_for "$work/$name.monerr" 'is open' 20 || fail "$name: monitor did not open $line"
}

# Every caller-ID format: number and name (SDMF has no name field), the end of the
# call, and a withheld caller.
for format in formatted mdmf sdmf clip; do
    start_sim "$format" --format "$format" --link "$work/$format.link"
    start_monitor "$format" "$work/$format.link"
    echo "call 5551234567 DOE JOHN" >&$sim_fd
    mon=$work/$format.mon
    wait_for "$mon" '^CALLERID number=5551234567 ' || fail "$format: number not printed"
    if [ "$format" != sdmf ]; then
        wait_for "$mon" '^CALLERID .*name=DOE JOHN flags=(4|12)$' || fail "$format: name not printed"
        flags=0
        while read -r f; do flags=$((flags | f)); done < <(sed -n 's/^CALLERID .*flags=\([0-9]*\)$/\1/p' "$mon")
        [ $((flags & 12)) -eq 12 ] || fail "$format: flags together are $flags, not 12"
    fi
    wait_for "$mon" '^STATE IDLE$' 30 || fail "$format: no STATE IDLE after the rings stopped"
    echo "call P" >&$sim_fd
    wait_for "$mon" '^CALLERID number= name=.* flags=([13579]|1[135])$' || fail "$format: withheld caller without flag 1"
    sig=TERM
    [ "$format" = clip ] && sig=HUP # a closed terminal ends it just as cleanly
    kill -$sig "$mon_pid"
    wait "$mon_pid"; rc=$?
    [ $rc -eq 0 ] || fail "$format: monitor ended with $rc on SIG$sig"
    grep -Evq '^(CALLERID number=[^ ]* name=.* flags=[0-9]+|STATE [A-Z]+|ERROR .+)$' "$mon" \
        && fail "$format: output line of unknown form: $(grep -Ev '^(CALLERID|STATE|ERROR)' "$mon" | head -1)"
    exec {sim_fd}>&-
    wait "$sim_pid"
done

# A line that does not exist: a message and exit 1.
"$bin/ringtell-service" --monitor "$work/no-such-modem" >"$work/missing.out" 2>"$work/missing.err"
rc=$?
[ $rc -eq 1 ] || fail "missing line: exit $rc, not 1"
grep -q 'does not exist' "$work/missing.err" || fail "missing line: unclear message: $(cat "$work/missing.err")"

# The modem goes away during a call and a new one appears at the same path.
link=$work/modem
start_sim gone --link "$link" --rings 100
start_monitor gone "$link"
echo "call 5553333" >&$sim_fd
wait_for "$work/gone.mon" '^CALLERID number=5553333 ' || fail "gone: first call not printed"
kill -9 "$sim_pid"; wait "$sim_pid" 2>/dev/null
exec {sim_fd}>&-
# As the system does for an unplugged device; a dangling link could otherwise lead to a
# pseudo-terminal of a test running beside this one that took over the number.
rm -f "$link"
wait_for "$work/gone.mon" '^STATE IDLE$' || fail "gone: no STATE IDLE when the modem went away"
wait_for "$work/gone.mon" '^ERROR ' || fail "gone: no ERROR line when the modem went away"
kill -0 "$mon_pid" 2>/dev/null || fail "gone: monitor ended after the fault"
start_sim back --link "$link"
wait_for "$work/gone.monerr" 'open again' 20 || fail "back: line not reopened"
echo "call 5554444 BACK AGAIN" >&$sim_fd
wait_for "$work/gone.mon" '^CALLERID number=5554444 ' || fail "back: call after reopening not printed"
# --list-lines with no usable line: each device tried and why it was refused, exit 1.
# The monitor still holds $link.
printf '[Settings]\nModem=%s\n' "$link" >"$RINGTELL_SETTINGS"
RINGTELL_LINES=$work/no-such-device "$bin/ringtell-service" --list-lines >"$work/none.out" 2>"$work/none.err"; rc=$?
[ $rc -eq 1 ] || fail "list-lines, none usable: exit $rc, not 1"
[ -s "$work/none.out" ] && fail "list-lines, none usable: printed $(cat "$work/none.out")"
grep -q 'no usable telephone line' "$work/none.err" || fail "list-lines: no summary: $(cat "$work/none.err")"
grep -qF "  $link: line busy" "$work/none.err" || fail "list-lines: busy line not told: $(cat "$work/none.err")"
grep -qF "  $work/no-such-device: the device $work/no-such-device does not exist" "$work/none.err" ||
    fail "list-lines: missing device not told: $(cat "$work/none.err")"
rm -f "$RINGTELL_SETTINGS"
RINGTELL_LINES= "$bin/ringtell-service" --list-lines >"$work/empty.out" 2>"$work/empty.err"; rc=$?
[ $rc -eq 1 ] || fail "list-lines, no device: exit $rc, not 1"
grep -q 'no serial device was found' "$work/empty.err" || fail "list-lines, no device: $(cat "$work/empty.err")"

kill -INT "$mon_pid"
wait "$mon_pid"; rc=$?
[ $rc -eq 0 ] || fail "back: monitor ended with $rc on SIGINT"

# --list-lines offers the line named by the Modem setting when a modem answers there.
printf '[Settings]\nModem=%s\n' "$link" >"$RINGTELL_SETTINGS"
"$bin/ringtell-service" --list-lines >"$work/lines.out"; rc=$?
[ $rc -eq 0 ] || fail "list-lines: exit $rc"
grep -qxF "$link" "$work/lines.out" || fail "list-lines: $link not listed: $(cat "$work/lines.out")"

exec {sim_fd}>&-
finish monitor

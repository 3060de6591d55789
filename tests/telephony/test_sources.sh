#!/usr/bin/env bash
# Black-box checks of the network caller-ID sources, a simulated Fritz!Box call monitor and
# NCID server: `ringtell-service --monitor URL` and `--list-lines`, and the daemon with such
# a source as its line, seen from a TCP client (known and unknown callers, withheld, a
# hang-up before the answer, answered and missed calls in the history, overlapping calls,
# the source killed and restarted mid-call, garbage from the source, a source that comes
# up after the daemon).
set -u
. "$(dirname "$0")/../support/testlib.sh"

use_home
log=$RINGTELL_HOME/ringtell.log

# start_source NAME MODE [PORT]: a simulated source whose stdin is fd $src_fd; its URL in $src_url.
start_source() {
    local name=$1 mode=$2 port=${3:-0}
    mkfifo "$work/$name.in"
    "$bin/ringtell-modem-sim" --mode "$mode" --port "$port" <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
    src_pid=$!
    pids+=("$src_pid")
    exec {src_fd}>"$work/$name.in"
    wait_for "$work/$name.out" '://127\.0\.0\.1:[0-9]+$' 10 || fail "$name: simulator printed no URL"
    src_url=$(head -1 "$work/$name.out")
}
stop_source() {
    kill -9 "$src_pid" 2>/dev/null
    wait "$src_pid" 2>/dev/null
    exec {src_fd}>&-
}
say() { echo "$*" >&$src_fd; }
# The client's line for CALLERID:TEXT, as start_client prints it.
call_line() { echo "^'CALLERID:$1\\\\r\\\\n'$"; }

for mode in fritzbox ncid; do
    # --- --monitor prints the calls and their end.
    start_source "$mode-mon" "$mode"
    "$bin/ringtell-service" --monitor "$src_url" >"$work/$mode.mon" 2>"$work/$mode.monerr" &
    mon=$!
    pids+=("$mon")
    wait_for "$work/$mode.monerr" 'is open' 20 || fail "$mode: monitor did not open $src_url: $(cat "$work/$mode.monerr")"
    say "call 0301234567 DOE JOHN"
    say "hangup"
    say "call P"
    if [ $mode = ncid ]; then name="DOE JOHN"; flags=12; else name=; flags=8; fi
    wait_for "$work/$mode.mon" "^CALLERID number= name= flags=1$" ||
        fail "$mode monitor: no withheld call: $(cat "$work/$mode.mon")"
    expected=$(printf 'STATE OFFERING\nCALLERID number=0301234567 name=%s flags=%s\nSTATE IDLE\nSTATE OFFERING\nCALLERID number= name= flags=1' "$name" $flags)
    [ "$(cat "$work/$mode.mon")" = "$expected" ] || fail "$mode monitor printed: $(cat "$work/$mode.mon")"
    stop_process $mon; rc=$?
    [ $rc -eq 0 ] || fail "$mode monitor: exit $rc on SIGTERM"

    # --- --list-lines offers the configured source while it answers, and says why not after.
    printf '[Settings]\nModem=%s\n' "$src_url" >"$RINGTELL_SETTINGS"
    "$bin/ringtell-service" --list-lines >"$work/$mode.lines" 2>&1 || fail "$mode list-lines: $(cat "$work/$mode.lines")"
    grep -qxF "$src_url" "$work/$mode.lines" || fail "$mode list-lines: $(cat "$work/$mode.lines")"
    stop_source
    "$bin/ringtell-service" --list-lines >"$work/$mode.nolines" 2>&1 && fail "$mode list-lines without the source: exit 0"
    grep -qF "  $src_url: connection refused" "$work/$mode.nolines" || fail "$mode list-lines: $(cat "$work/$mode.nolines")"
    "$bin/ringtell-service" --monitor "$src_url" >/dev/null 2>"$work/$mode.refused"; rc=$?
    [ $rc -eq 1 ] || fail "$mode monitor without the source: exit $rc"
    grep -q 'connection refused' "$work/$mode.refused" || fail "$mode monitor: $(cat "$work/$mode.refused")"

    # --- The daemon on the source: what a client receives.
    start_source "$mode-1" "$mode"
    src_port=${src_url##*:}
    port=$(free_port)
    printf '[Settings]\nModem=%s\nServerPort=%s\n' "$src_url" "$port" >"$RINGTELL_SETTINGS"
    rm -f "$log"
    "$bin/ringtell-service" >"$work/$mode.daemon" 2>&1 &
    daemon=$!
    pids+=("$daemon")
    start_client "$mode" "$port"
    client=$work/$mode.client
    wait_for "$client" "Corvane IPC ready" 60 || fail "$mode: no greeting: $(cat "$client") $(cat "$work/$mode.daemon")"
    wait_for "$work/$mode-1.err" 'connected' 10 || fail "$mode: the daemon did not connect to the source"

    # A ten-digit number as the line gave it, then the line's name; the box gives none,
    # and nothing has been called before.
    say "call 0301234567 DOE JOHN"
    if [ $mode = ncid ]; then name="DOE JOHN"; else name=; fi
    wait_for "$client" "$(call_line "030-123-4567;$name")" || fail "$mode: first call: $(cat "$client")"
    # Hung up before it was answered: the next caller gets no name of the one before.
    say "hangup"
    say "call 5551234"
    wait_for "$client" "$(call_line "5551234;NO DATA")" || fail "$mode: unknown caller: $(cat "$client")"
    say "hangup"
    say "call P"
    wait_for "$client" "$(call_line "BLOCKED;NO DATA")" || fail "$mode: withheld caller: $(cat "$client")"
    say "hangup"

    # How the calls went, in the history: the first one missed, this one answered. The box
    # tells the number called and the seconds talked; an NCID server its line, no duration.
    say "call 0307777777"
    wait_for "$client" "$(call_line "030-777-7777;NO DATA")" || fail "$mode: answered call: $(cat "$client")"
    say "answer"
    say "hangup"
    if [ $mode = fritzbox ]; then
        missed=$'missed\t0:00\t4711' answered=$'answered\t0:42\t4711'
    else
        missed=$'missed\t-\tPOTS' answered=$'answered\t-\tPOTS'
    fi
    wait_history "$work/$mode.history" $'\t030-777-7777\t[^\t]*\tunknown\t'"$answered"'$' ||
        fail "$mode: answered call in the history: $(cat "$work/$mode.history")"
    grep -q $'\t030-123-4567\t[^\t]*\tunknown\t'"$missed"'$' "$work/$mode.history" ||
        fail "$mode: missed call in the history: $(cat "$work/$mode.history")"

    if [ $mode = fritzbox ]; then
        # A second call while the first still rings arrives as a call of its own.
        say "call 0302222222"
        wait_for "$client" "$(call_line "030-222-2222;NO DATA")" || fail "overlapping: first: $(cat "$client")"
        say "call 0303333333"
        wait_for "$client" "$(call_line "030-333-3333;NO DATA")" || fail "overlapping: second: $(cat "$client")"
        say "hangup"
    fi

    # The source is killed during a call and comes back on its port: one fault in the
    # log, and the next call arrives.
    say "call 0304444444"
    wait_for "$client" "$(call_line "030-444-4444;.*")" || fail "$mode: call before the kill: $(cat "$client")"
    stop_source
    wait_for "$log" "$src_url: " 20 || fail "$mode: no fault logged when the source went away"
    start_source "$mode-2" "$mode" "$src_port"
    wait_for "$work/$mode-2.err" 'connected' 30 || fail "$mode: the daemon did not reconnect"
    say "call 0305555555"
    wait_for "$client" "$(call_line "030-555-5555;NO DATA")" || fail "$mode: call after the restart: $(cat "$client")"
    faults=$(grep -c -F "$src_url: " "$log")
    [ "$faults" -eq 1 ] || fail "$mode: $faults fault lines for one restart: $(cat "$log")"

    # Garbage: the connection is dropped and made again, the next call arrives.
    say "hangup"
    say 'send \x00\x01garbage\n'
    wait_for "$log" "$src_url: .*binary data" 20 || fail "$mode: garbage not logged: $(cat "$log")"
    wait_count "$work/$mode-2.err" 'connected' 2 || fail "$mode: no reconnection after garbage"
    say "call 0306666666"
    wait_for "$client" "$(call_line "030-666-6666;NO DATA")" || fail "$mode: call after garbage: $(cat "$client")"

    stop_process $daemon; rc=$?
    [ $rc -eq 0 ] || fail "$mode: daemon exit $rc on SIGTERM"
    stop_source
done

# --- A daemon started before its source (a router still booting) logs why the line is not
# open, and takes calls once the source answers.
port=$(free_port)
src_port=$(free_port)
printf '[Settings]\nModem=fritzbox://127.0.0.1:%s\nServerPort=%s\n' "$src_port" "$port" >"$RINGTELL_SETTINGS"
rm -f "$log"
"$bin/ringtell-service" >"$work/late.daemon" 2>&1 &
daemon=$!
pids+=("$daemon")
start_client late "$port"
wait_for "$log" "fritzbox://127\.0\.0\.1:$src_port.*[Cc]onnection refused" 60 || fail "late source: no failure logged: $(cat "$log")"
start_source late fritzbox "$src_port"
wait_for "$work/late.err" 'connected' 30 || fail "late source: the daemon did not connect"
say "call 0307777777"
wait_for "$work/late.client" "$(call_line "030-777-7777;.*")" || fail "late source: no call: $(cat "$work/late.client")"
stop_process $daemon
stop_source

finish sources

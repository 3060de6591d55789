#!/usr/bin/env bash
# A caller on the block list (put there with ringtell-callers block), seen from the daemon's outputs (the modem simulator as the
# line, a real Mosquitto broker): the call-sharing client gets no line for it, an NCID
# client a BLK: line, MQTT a "blocked" event and no new last call, the history the call as
# blocked. A stored caller that only a name pattern matches comes through, and so does the
# next caller. The modem leaves a blocked call alone by default; with BlockAction=hangup it
# answers it and hangs up (ATA, then ATH, in the simulator's log), and no other call, and
# the web page's history shows the call as blocked.
set -u
. "$(dirname "$0")/../support/testlib.sh"

start_sim --ring-interval 200 --rings 2 --log "$work/sim.log"
use_home
"$bin/ringtell-callers" add "LOTTERY CLUB" 555-000-0003 >/dev/null || fail "caller not stored"
printf '# robocalls\n' >"$RINGTELL_HOME/Blocked.txt"
"$bin/ringtell-callers" block "555 000 0001" || fail "block by number"
"$bin/ringtell-callers" block "*lottery*" || fail "block by name"
"$bin/ringtell-callers" block "555x" 2>"$work/refused" && fail "a number with a letter was taken"
grep -q "digits only" "$work/refused" || fail "refusal: $(cat "$work/refused")"
[ "$("$bin/ringtell-callers" blocked | tr '\n' '|')" = "555 000 0001|*lottery*|" ] ||
    fail "blocked: $("$bin/ringtell-callers" blocked)"

port=$(free_port)
ncid_port=$(free_port)
mqtt_port=$(free_port)
start_broker "$mqtt_port"
start_sub all "$mqtt_port" 'ringtell/#'
# start_daemon NAME [SETTING-LINE...]: the daemon on the simulator with the outputs on, a
# call-sharing client ($work/NAME.client) and an NCID client ($work/NAME.ncid) connected.
start_daemon() {
    local name=$1; shift
    printf '[Settings]\nModem=%s\nServerPort=%s\nNCIDPort=%s\nMQTTHost=127.0.0.1\nMQTTPort=%s\n' \
        "$work/modem" "$port" "$ncid_port" "$mqtt_port" >"$RINGTELL_SETTINGS"
    printf '%s\n' "$@" >>"$RINGTELL_SETTINGS"
    wait_ready
    NOTIFY_SOCKET=$work/notify.sock "$bin/ringtell-service" >"$work/$name.out" 2>&1 &
    daemon=$!
    pids+=($daemon)
    until_ready "$name"
    start_client "$name" "$port"
    wait_for "$work/$name.client" "Corvane IPC ready" 60 || fail "$name: no greeting: $(cat "$work/$name.out")"
    $py -u - "$ncid_port" >"$work/$name.ncid" 2>&1 <<'PY' &
import socket, sys, time
for _ in range(300):
    try:
        s = socket.create_connection(("127.0.0.1", int(sys.argv[1]))); break
    except OSError:
        time.sleep(0.1)
for line in s.makefile("rb"):
    print(line.decode("utf-8", "replace").rstrip("\r\n"), flush=True)
PY
    pids+=($!)
    wait_for "$work/$name.ncid" '^300 ' || fail "$name: no NCID start-up: $(cat "$work/$name.ncid")"
}

start_daemon sharing
wait_for "$work/all.sub" '^0 1 ringtell/status online$' 60 || fail "MQTT: not online"

# Blocked by number, then by name; a stored caller the name pattern matches; an unknown one.
echo "call 5550000001 ROBO DIALER" >&$sim_fd
wait_for "$work/sharing.ncid" '^BLK: .*\*NMBR\*5550000001\*' || fail "NCID: no BLK line: $(cat "$work/sharing.ncid")"
echo "hangup" >&$sim_fd
echo "call 5550000002 MEGA LOTTERY" >&$sim_fd
wait_for "$work/sharing.ncid" '^BLK: .*\*NMBR\*5550000002\*' || fail "NCID: no BLK line by name: $(cat "$work/sharing.ncid")"
echo "hangup" >&$sim_fd
echo "call 5550000003 LOTTERY CLUB" >&$sim_fd
wait_for "$work/sharing.client" "CALLERID:555-000-0003;" || fail "stored caller held back: $(cat "$work/sharing.client")"
echo "hangup" >&$sim_fd
echo "call 5550000004 ANN OTHER" >&$sim_fd
wait_for "$work/sharing.client" "CALLERID:555-000-0004;ANN OTHER" || fail "next caller: $(cat "$work/sharing.client")"

grep -q "555-000-000[12]" "$work/sharing.client" && fail "a blocked call reached the sharing client: $(cat "$work/sharing.client")"
grep -q '^CID: .*5550000001\|^CID: .*5550000002' "$work/sharing.ncid" && fail "a blocked call went out as CID: $(cat "$work/sharing.ncid")"
wait_count "$work/all.sub" '^0 1 ringtell/event \{.*"event_type":"blocked"' 2 || fail "MQTT: blocked events: $(grep event "$work/all.sub")"
grep -q 'ringtell/last_call .*5550000001' "$work/all.sub" && fail "MQTT: a blocked call became the last call"
wait_history "$work/history" $'\t555-000-0001\t[^\t]*\tunknown\tblocked\t' ||
    fail "history: $(cat "$work/history")"
grep -q $'\t555-000-0002\t[^\t]*\tunknown\tblocked\t' "$work/history" || fail "history by name: $(cat "$work/history")"
grep -q $'\t555-000-0003\t[^\t]*\tstored\t' "$work/history" || fail "history, stored caller: $(cat "$work/history")"
# Left alone: the modem was told nothing after it was set up.
grep -Eq '^> ATA|^off hook' "$work/sim.log" && fail "ignore: the modem answered: $(cat "$work/sim.log")"
echo "hangup" >&$sim_fd
stop_process "$daemon"

# BlockAction=hangup: a blocked caller is answered and hung up on, the next caller is not.
web_port=$(free_port)
start_daemon hangup BlockAction=hangup BlockHangupPause=300 "WebPort=$web_port"
: >"$work/sim.log"
echo "call 5550000001 ROBO DIALER" >&$sim_fd
wait_for "$work/sim.log" '^> ATH$' || fail "hangup: no ATH: $(cat "$work/sim.log")"
wait_for "$work/hangup.ncid" '^BLK: .*\*NMBR\*5550000001\*' || fail "hangup: no BLK line: $(cat "$work/hangup.ncid")"
# Answered, held off hook, back on hook (the answer broken off, then ATH): in that order.
[ "$(grep -E '^(> ATA|off hook|on hook|> ATH)$' "$work/sim.log" | tr '\n' '|')" = "> ATA|off hook|on hook|> ATH|" ] ||
    fail "hangup: modem log: $(cat "$work/sim.log")"
echo "call 5550000004 ANN OTHER" >&$sim_fd
wait_count "$work/hangup.client" "CALLERID:555-000-0004;ANN OTHER" 1 || fail "hangup: next caller: $(cat "$work/hangup.client")"
echo "hangup" >&$sim_fd
# A second blocked call shows that nothing was sent for the one between.
echo "call 5550000002 MEGA LOTTERY" >&$sim_fd
wait_count "$work/sim.log" '^> ATH$' 2 || fail "hangup: second blocked call: $(cat "$work/sim.log")"
[ "$(grep -c '^> ATA$' "$work/sim.log")" = 2 ] || fail "hangup: a caller not blocked was answered: $(cat "$work/sim.log")"
grep -q "555-000-000[12]" "$work/hangup.client" && fail "hangup: a blocked call reached the sharing client"
wait_count "$work/all.sub" '^0 1 ringtell/event \{.*"event_type":"blocked"' 4 || fail "hangup: MQTT blocked events: $(grep event "$work/all.sub")"
# Recorded before the modem was told anything.
"$bin/ringtell-callers" history 100 >"$work/history" 2>&1
[ "$(grep -c $'\t555-000-000[12]\t[^\t]*\tunknown\tblocked\t' "$work/history")" = 4 ] ||
    fail "hangup: history: $(cat "$work/history")"
# The web page's history, newest first: the two hung-up calls blocked, the other not.
$py - "$web_port" "$(dirname "$0")/../web" <<'PY' || fail "hangup: web history"
import sys
sys.path.insert(0, sys.argv[2])
from webclient import Page
p = Page(int(sys.argv[1]))
status, _ = p.session()
status, _, h = p.request("GET", "/api/calls?page=0&size=3")
got = [(c["number"], c["outcome"]) for c in h.get("calls", [])] if status == 200 else status
want = [("555-000-0002", "blocked"), ("555-000-0004", "unknown"), ("555-000-0001", "blocked")]
if got != want:
    print("FAIL: web history:", got)
    sys.exit(1)
PY

finish blocked

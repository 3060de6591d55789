#!/usr/bin/env bash
# A caller on the block list (put there with ringtell-callers block), seen from the daemon's outputs (the modem simulator as the
# line, a real Mosquitto broker): the call-sharing client gets no line for it, an NCID
# client a BLK: line, MQTT a "blocked" event and no new last call, the history the call as
# blocked. A stored caller that only a name pattern matches comes through, and so does the
# next caller.
set -u
. "$(dirname "$0")/../support/testlib.sh"

start_sim --ring-interval 200 --rings 2
export RINGTELL_HOME=$work/home RINGTELL_SETTINGS=$work/Ringtell.conf RINGTELL_LINES=
mkdir -p "$RINGTELL_HOME"
cp "$bin/language.csv" "$RINGTELL_HOME/"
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
printf '[Settings]\nModem=%s\nServerPort=%s\nNCIDPort=%s\nMQTTHost=127.0.0.1\nMQTTPort=%s\n' \
    "$work/modem" "$port" "$ncid_port" "$mqtt_port" >"$RINGTELL_SETTINGS"
"$bin/ringtell-service" >"$work/daemon.out" 2>&1 &
pids+=($!)
start_client sharing "$port"
wait_for "$work/sharing.client" "Corvane IPC ready" 60 || fail "no greeting: $(cat "$work/daemon.out")"
$py -u - "$ncid_port" >"$work/ncid.out" 2>&1 <<'PY' &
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
wait_for "$work/ncid.out" '^300 ' || fail "no NCID start-up: $(cat "$work/ncid.out")"
wait_for "$work/all.sub" '^0 1 ringtell/status online$' 60 || fail "MQTT: not online"

# Blocked by number, then by name; a stored caller the name pattern matches; an unknown one.
echo "call 5550000001 ROBO DIALER" >&$sim_fd
wait_for "$work/ncid.out" '^BLK: .*\*NMBR\*5550000001\*' || fail "NCID: no BLK line: $(cat "$work/ncid.out")"
echo "hangup" >&$sim_fd
echo "call 5550000002 MEGA LOTTERY" >&$sim_fd
wait_for "$work/ncid.out" '^BLK: .*\*NMBR\*5550000002\*' || fail "NCID: no BLK line by name: $(cat "$work/ncid.out")"
echo "hangup" >&$sim_fd
echo "call 5550000003 LOTTERY CLUB" >&$sim_fd
wait_for "$work/sharing.client" "CALLERID:555-000-0003;" || fail "stored caller held back: $(cat "$work/sharing.client")"
echo "hangup" >&$sim_fd
echo "call 5550000004 ANN OTHER" >&$sim_fd
wait_for "$work/sharing.client" "CALLERID:555-000-0004;ANN OTHER" || fail "next caller: $(cat "$work/sharing.client")"

grep -q "555-000-000[12]" "$work/sharing.client" && fail "a blocked call reached the sharing client: $(cat "$work/sharing.client")"
grep -q '^CID: .*5550000001\|^CID: .*5550000002' "$work/ncid.out" && fail "a blocked call went out as CID: $(cat "$work/ncid.out")"
wait_count "$work/all.sub" '^0 1 ringtell/event \{.*"event_type":"blocked"' 2 || fail "MQTT: blocked events: $(grep event "$work/all.sub")"
grep -q 'ringtell/last_call .*5550000001' "$work/all.sub" && fail "MQTT: a blocked call became the last call"
wait_history "$work/history" $'\t555-000-0001\t[^\t]*\tunknown\tblocked\t' ||
    fail "history: $(cat "$work/history")"
grep -q $'\t555-000-0002\t[^\t]*\tunknown\tblocked\t' "$work/history" || fail "history by name: $(cat "$work/history")"
grep -q $'\t555-000-0003\t[^\t]*\tstored\t' "$work/history" || fail "history, stored caller: $(cat "$work/history")"

finish blocked

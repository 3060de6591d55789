#!/usr/bin/env bash
# Black-box checks of the ringtell-service daemon with the modem simulator as its line:
# greeting and call lines at a TCP client, a taken port, a port that is no port, a line
# another daemon holds, no usable line, clients outside AllowedClients, readiness through
# systemd's notify socket, and a clean end on SIGTERM or SIGHUP that writes no settings.
set -u
. "$(dirname "$0")/../support/testlib.sh"

mkfifo "$work/sim.in"
"$bin/ringtell-modem-sim" --ring-interval 200 --rings 2 --link "$work/modem" <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
exec {sim_fd}>"$work/sim.in"
wait_for "$work/sim.out" '^/dev/' 10 || fail "simulator printed no pty path"

use_home
text_of() { sed -n "s/^msg->$1;\([^;]*\);.*/\1/p" "$bin/language.csv" | tr -d '\r'; }

# --- Calls reach a client.
port=$(free_port)
ncid_port=$(free_port)
# An NCID client is told when a call has ended.
printf '[Settings]\nModem=%s\nServerPort=%s\nNCIDPort=%s\n' "$work/modem" "$port" "$ncid_port" >"$RINGTELL_SETTINGS"
cp "$RINGTELL_SETTINGS" "$work/settings.before"
start_notify
run_service "NOTIFY_SOCKET=$work/notify.sock"
wait_for "$work/notify.out" 'READY=1' 60 || fail "no READY=1"
grep -q "serving port $port, line $work/modem open" "$work/notify.out" || fail "status: $(cat "$work/notify.out")"
start_client one "$port"
wait_for "$work/one.client" "^'Corvane IPC ready\\\\r\\\\n'$" || fail "no greeting: $(cat "$work/one.client")"
start_client ncid "$ncid_port"
wait_for "$work/ncid.client" "^'200 " || fail "no NCID greeting: $(cat "$work/ncid.client")"
echo "call 5551234567 DOE JOHN" >&$sim_fd
wait_for "$work/one.client" "^'CALLERID:555-123-4567;DOE JOHN\\\\r\\\\n'$" || fail "no call line: $(cat "$work/one.client")"

# --- A second daemon on the same line, with a port that is no port: it says "line busy"
# and "not a valid port", and SIGHUP ends it cleanly. The first one keeps its line: the
# withheld call below still reaches its client.
mkdir -p "$work/home2"
cp "$bin/language.csv" "$work/home2/"
printf '[Settings]\nModem=%s\nServerPort=abc\n' "$work/modem" >"$work/second.conf"
RINGTELL_HOME=$work/home2 RINGTELL_SETTINGS=$work/second.conf NOTIFY_SOCKET=$work/notify.sock \
    "$bin/ringtell-service" >"$work/second.out" 2>&1 &
second=$!
pids+=($second)
wait_for "$work/notify.out" 'READY=1.*not serving' 60 || fail "second daemon: no READY=1"
grep -q "STATUS=not serving (not a valid port: abc), no line open" "$work/notify.out" ||
    fail "second daemon: status: $(grep 'not serving' "$work/notify.out")"
log2=$work/home2/ringtell.log
grep -qF -- "$(text_of msgIPCPortInvalid)abc" "$log2" || fail "no invalid-port line: $(cat "$log2")"
grep -qF -- "$(text_of msgLineBusy)$work/modem" "$log2" || fail "no line-busy line: $(cat "$log2")"
grep -qF -- "$(text_of msgIPCPortUsed)" "$log2" && fail "invalid port logged as in use"
grep -qF -- "$(text_of msgNoModems)" "$log2" && fail "busy line logged as no modem"
kill -HUP $second
for _ in $(seq 100); do kill -0 $second 2>/dev/null || break; sleep 0.1; done
kill -0 $second 2>/dev/null && fail "still running after SIGHUP"
wait $second; rc=$?
[ $rc -eq 0 ] || fail "exit code $rc after SIGHUP"
tr -d '\r' <"$log2" | grep -q 'stopping on SIGHUP$' || fail "no log line for SIGHUP: $(cat "$log2")"

# The first call ends once its rings have stopped for a while; the next is a call of its own.
wait_for "$work/ncid.client" "^'CIDINFO: \\*LINE\\*.*\\*RING\\*-1\\*" 60 ||
    fail "the first call did not end: $(cat "$work/ncid.client")"
echo "call P" >&$sim_fd
wait_for "$work/one.client" "^'CALLERID:BLOCKED;NO DATA\\\\r\\\\n'$" || fail "no withheld call line: $(cat "$work/one.client")"

# --- SIGTERM ends it cleanly and writes nothing to the settings.
kill -TERM $daemon
for _ in $(seq 100); do kill -0 $daemon 2>/dev/null || break; sleep 0.1; done
kill -0 $daemon 2>/dev/null && fail "still running after SIGTERM"
wait $daemon; rc=$?
[ $rc -eq 0 ] || fail "exit code $rc after SIGTERM"
cmp -s "$RINGTELL_SETTINGS" "$work/settings.before" || fail "settings changed"
wait_for "$work/notify.out" 'STOPPING=1' 5 || fail "no STOPPING=1"
tr -d '\r' <"$RINGTELL_HOME/ringtell.log" | grep -q 'stopping on SIGTERM$' || fail "no log line for SIGTERM"

# --- A taken port: one log line, the line still opened and watched.
$py -u -c 'import socket,sys,threading; s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("0.0.0.0",int(sys.argv[1]))); s.listen(); print("listening"); threading.Event().wait()' "$port" >"$work/blocker.out" 2>&1 &
blocker=$!
pids+=($blocker)
wait_for "$work/blocker.out" listening 60 || fail "the port was not taken: $(cat "$work/blocker.out")"
rm -f "$RINGTELL_HOME/ringtell.log"
NOTIFY_SOCKET=$work/notify.sock "$bin/ringtell-service" >"$work/daemon2.out" 2>&1 &
daemon=$!
pids+=($daemon)
# READY's status tells that the line was opened all the same.
wait_for "$work/notify.out" "not serving \(port $port is already in use\), line $work/modem open" 60 ||
    fail "line not opened with the port taken: $(cat "$work/notify.out")"
expected="$(text_of msgIPCPortUsed)$port"
[ "$(grep -c -F -- "$expected" "$RINGTELL_HOME/ringtell.log")" -eq 1 ] ||
    fail "not exactly one line '$expected': $(cat "$RINGTELL_HOME/ringtell.log")"
kill -TERM $daemon; wait $daemon 2>/dev/null
kill $blocker 2>/dev/null; wait $blocker 2>/dev/null

# --- No usable line: the log says so, and allowed clients are still served. Others get
# nothing, and their refusal is logged once however often they retry.
printf '[Settings]\nServerPort=%s\nAllowedClients=10.0.0.0/8, 127.0.0.2\n' "$port" >"$RINGTELL_SETTINGS"
rm -f "$RINGTELL_HOME/ringtell.log"
"$bin/ringtell-service" >"$work/daemon3.out" 2>&1 &
daemon=$!
pids+=($daemon)
wait_for "$RINGTELL_HOME/ringtell.log" "$(text_of msgNoModems)" 30 || fail "no msgNoModems log line"
start_client three "$port" 127.0.0.2
wait_for "$work/three.client" "Corvane IPC ready" || fail "no greeting without a line"
$py - "$port" >"$work/refused.out" 2>&1 <<'PY'
import socket, sys
for _ in range(50):
    s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
    s.settimeout(30)
    if s.recv(64):
        print("GREETED"); break
    s.close()
print("done")
PY
grep -qx done "$work/refused.out" || fail "refused client: $(cat "$work/refused.out")"
refusals=$(tr -d '\r' <"$RINGTELL_HOME/ringtell.log" |
    grep -c 'Refused a client outside AllowedClients: 127\.0\.0\.1$')
[ "$refusals" -eq 1 ] || fail "$refusals refusal lines for 50 refused connections, not 1"
kill -TERM $daemon; wait $daemon 2>/dev/null

# --- --help tells the exit codes and where a daemon that cannot listen says why.
"$bin/ringtell-service" --help >"$work/help.out"; rc=$?
[ $rc -eq 0 ] || fail "--help: exit $rc"
grep -q '^Exit codes:' "$work/help.out" || fail "--help: no exit codes"
grep -q 'cannot listen' "$work/help.out" || fail "--help: nothing on a failed listen"
"$bin/ringtell-service" --no-such-option >/dev/null 2>&1; rc=$?
[ $rc -eq 2 ] || fail "unknown option: exit $rc, not 2"

# --- The daemon links no Qt Gui or Widgets.
ldd "$bin/ringtell-service" | grep -Eq 'libQt6(Gui|Widgets)' && fail "ringtell-service links Qt Gui or Widgets"

finish daemon

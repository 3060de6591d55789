#!/usr/bin/env bash
# Black-box checks of the ringtell-service daemon with the modem simulator as its line:
# greeting and call lines at a TCP client, a taken port, no usable line, readiness
# through systemd's notify socket, and a clean SIGTERM that writes no settings.
set -u
. "$(dirname "$0")/../support/testlib.sh"
py=/usr/bin/python3

free_port() { $py -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# A client that prints what it receives, CR and LF shown, one line each.
start_client() { # NAME PORT
    $py -u - "$2" >"$work/$1.client" 2>&1 <<'PY' &
import socket, sys, time
for _ in range(300):
    try:
        s = socket.create_connection(("127.0.0.1", int(sys.argv[1]))); break
    except OSError:
        time.sleep(0.1)
else:
    print("NO CONNECTION"); sys.exit(1)
for line in s.makefile("rb"):
    print(repr(line.decode("utf-8", "replace")), flush=True)
PY
    pids+=($!)
}

# A notify socket that prints every datagram, as systemd would receive them.
start_notify() {
    $py -u - "$work/notify.sock" >"$work/notify.out" 2>&1 <<'PY' &
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
print("listening", flush=True)
while True:
    print(s.recv(4096).decode("utf-8", "replace").replace("\n", "|"), flush=True)
PY
    pids+=($!)
    wait_for "$work/notify.out" listening 10 || fail "notify socket did not start"
}

mkfifo "$work/sim.in"
"$bin/ringtell-modem-sim" --ring-interval 200 --rings 2 --link "$work/modem" <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
exec {sim_fd}>"$work/sim.in"
wait_for "$work/sim.out" '^/dev/' 10 || fail "simulator printed no pty path"

export RINGTELL_HOME=$work/home RINGTELL_SETTINGS=$work/Ringtell.conf RINGTELL_LINES=
mkdir -p "$RINGTELL_HOME"
cp "$bin/language.csv" "$RINGTELL_HOME/"
text_of() { sed -n "s/^msg->$1;\([^;]*\);.*/\1/p" "$bin/language.csv" | tr -d '\r'; }

# --- Calls reach a client.
port=$(free_port)
printf '[Settings]\nModem=%s\nServerPort=%s\n' "$work/modem" "$port" >"$RINGTELL_SETTINGS"
cp "$RINGTELL_SETTINGS" "$work/settings.before"
start_notify
NOTIFY_SOCKET=$work/notify.sock "$bin/ringtell-service" >"$work/daemon.out" 2>&1 &
daemon=$!
pids+=($daemon)
wait_for "$work/notify.out" 'READY=1' 60 || fail "no READY=1"
grep -q "serving port $port, line $work/modem open" "$work/notify.out" || fail "status: $(cat "$work/notify.out")"
start_client one "$port"
wait_for "$work/one.client" "^'Corvane IPC ready\\\\r\\\\n'$" || fail "no greeting: $(cat "$work/one.client")"
echo "call 5551234567 DOE JOHN" >&$sim_fd
wait_for "$work/one.client" "^'CALLERID:555-123-4567;DOE JOHN\\\\r\\\\n'$" || fail "no call line: $(cat "$work/one.client")"
sleep 10 # the line goes idle after the rings stop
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

# --- A taken port: one log line, the line still opened and watched.
$py -c 'import socket,sys,time; s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("0.0.0.0",int(sys.argv[1]))); s.listen(); time.sleep(120)' "$port" &
blocker=$!
pids+=($blocker)
sleep 0.5
rm -f "$RINGTELL_HOME/ringtell.log"
NOTIFY_SOCKET=$work/notify.sock "$bin/ringtell-service" >"$work/daemon2.out" 2>&1 &
daemon=$!
pids+=($daemon)
# READY's status tells that the line was opened all the same.
wait_for "$work/notify.out" "not serving \(port $port unavailable\), line $work/modem open" 60 ||
    fail "line not opened with the port taken: $(cat "$work/notify.out")"
expected="$(text_of msgIPCPortUsed)$port"
[ "$(grep -c -F -- "$expected" "$RINGTELL_HOME/ringtell.log")" -eq 1 ] ||
    fail "not exactly one line '$expected': $(cat "$RINGTELL_HOME/ringtell.log")"
kill -TERM $daemon; wait $daemon 2>/dev/null
kill $blocker 2>/dev/null; wait $blocker 2>/dev/null

# --- No usable line: the log says so, and clients are still served.
printf '[Settings]\nServerPort=%s\n' "$port" >"$RINGTELL_SETTINGS"
rm -f "$RINGTELL_HOME/ringtell.log"
"$bin/ringtell-service" >"$work/daemon3.out" 2>&1 &
daemon=$!
pids+=($daemon)
wait_for "$RINGTELL_HOME/ringtell.log" "$(text_of msgNoModems)" 30 || fail "no msgNoModems log line"
start_client three "$port"
wait_for "$work/three.client" "Corvane IPC ready" || fail "no greeting without a line"
kill -TERM $daemon; wait $daemon 2>/dev/null

# --- The daemon links no Qt Gui or Widgets.
ldd "$bin/ringtell-service" | grep -Eq 'libQt6(Gui|Widgets)' && fail "ringtell-service links Qt Gui or Widgets"

finish daemon

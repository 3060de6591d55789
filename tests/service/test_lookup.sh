#!/usr/bin/env bash
# The daemon looks an unknown caller up on a web directory before it shares the call: a
# call without a name from the modem simulator reaches a TCP client with the name from the
# directory's page, and a directory that never answers holds the call line back only for
# the lookup's time limit, after which the line carries an empty name.
set -u
. "$(dirname "$0")/../support/testlib.sh"
py=/usr/bin/python3
src=${RINGTELL_SOURCE_DIR:?}


# A client that prints each line it receives with the time it arrived (CLOCK_MONOTONIC).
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
    print("%.3f %r" % (time.monotonic(), line.decode("utf-8", "replace")), flush=True)
PY
    pids+=($!)
}

stop_daemon() {
    kill -TERM $daemon; wait $daemon 2>/dev/null
}
# Starts the daemon with the directory DIRECTORY and waits until it is ready: a call before
# its line is open would ring without the caller's number. Its port was free a moment
# before; should another program have taken it since, the daemon says so and another is
# tried. Sets daemon and port.
start_daemon() { # NAME DIRECTORY
    local attempt readies status
    for attempt in 1 2 3 4 5; do
        port=$(free_port)
        printf '[Settings]\nModem=%s\nServerPort=%s\nDirectory=%s\n' "$work/modem" "$port" "$2" >"$RINGTELL_SETTINGS"
        readies=$(grep -c 'READY=1' "$work/notify.out")
        NOTIFY_SOCKET=$work/notify.sock "$bin/ringtell-service" >"$work/$1.out" 2>&1 &
        daemon=$!
        pids+=($daemon)
        wait_count "$work/notify.out" 'READY=1' $((readies + 1)) 120 || break
        status=$(grep 'READY=1' "$work/notify.out" | tail -1)
        case $status in
        *"serving port $port, line $work/modem open"*) return 0 ;;
        *"port $port is already in use"*) stop_daemon ;;
        *) break ;;
        esac
    done
    fail "$1: daemon not ready: $(cat "$work/notify.out" "$work/$1.out")"
    return 1
}

mkfifo "$work/sim.in"
"$bin/ringtell-modem-sim" --ring-interval 200 --rings 2 --link "$work/modem" <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
exec {sim_fd}>"$work/sim.in"
wait_for "$work/sim.out" '^/dev/' 60 || fail "simulator printed no pty path"

$py "$src/scripts/demo-directory" 5551234567="Müller, Hans" >"$work/directory.out" 2>"$work/directory.err" &
pids+=($!)
wait_for "$work/directory.out" '^[0-9]+$' 60 || fail "directory server did not start: $(cat "$work/directory.err")"
web=$(head -1 "$work/directory.out")

use_home
cat >"$RINGTELL_HOME/Directories.DB" <<INI
[Index]
Local=#
Hanging=#
[Defaults]
_Entries=2
[Local]
URL=127.0.0.1:$web/lookup?number=@CID
UntilStringFirst=class="name">
OffsetFirst=1
EndString=</td>
[Hanging]
URL=http://127.0.0.1:$web/hang?number=@CID
UntilStringFirst=class="name">
OffsetFirst=1
EndString=</td>
INI
start_notify

# --- A name from the directory reaches the client.
start_daemon one Local
start_client one "$port"
wait_for "$work/one.client" "Corvane IPC ready" 60 || fail "no greeting: $(cat "$work/one.client" "$work/one.out")"
echo "call 5551234567" >&$sim_fd
wait_for "$work/one.client" "'CALLERID:555-123-4567;Müller, Hans\\\\r\\\\n'$" ||
    fail "no call line with the name: $(cat "$work/one.client")"
echo "hangup" >&$sim_fd
grep -q "GET /lookup?number=5551234567 HTTP" "$work/directory.out" || fail "directory not asked: $(cat "$work/directory.out")"
grep -q "RequestDone Error = 0" "$RINGTELL_HOME/ringtell.log" || fail "no 'RequestDone Error = 0': $(cat "$RINGTELL_HOME/ringtell.log")"
stop_daemon

# --- A directory that never answers: the line comes after the time limit, without a name.
rm -f "$RINGTELL_HOME/ringtell.log"
start_daemon two Hanging
start_client two "$port"
wait_for "$work/two.client" "Corvane IPC ready" 60 || fail "no greeting: $(cat "$work/two.client" "$work/two.out")"
echo "call 5551234567" >&$sim_fd
wait_for "$work/two.client" "'CALLERID:555-123-4567;\\\\r\\\\n'$" ||
    fail "no call line after the hanging lookup: $(cat "$work/two.client")"
echo "hangup" >&$sim_fd
asked=$(sed -n 's/^\([0-9.]*\) GET \/hang.*/\1/p' "$work/directory.out" | tail -1)
arrived=$(sed -n "s/^\([0-9.]*\) 'CALLERID.*/\1/p" "$work/two.client" | tail -1)
if [ -n "$asked" ] && [ -n "$arrived" ]; then
    delay=$($py -c "print('%.2f' % ($arrived - $asked))")
    echo "hanging directory: the call line left $delay s after the directory was asked"
    # The limit holds it for 5 s; far more means the call waited for something else.
    $py -c "import sys; sys.exit(0 if $delay < 10 else 1)" || fail "call line held $delay s"
else
    fail "no times: asked='$asked' arrived='$arrived'"
fi
grep -q "RequestDone Error = 4$(printf '\r')\?$" "$RINGTELL_HOME/ringtell.log" ||
    fail "no timeout logged: $(cat "$RINGTELL_HOME/ringtell.log")"
stop_daemon

finish lookup

#!/usr/bin/env bash
# What the programs open only when a feature is first used, broken on purpose: a module of
# their own (lib/ringtell/ as seen from bin/) that is missing, is no library or is of
# another version, and a system library (libmosquitto) that cannot be loaded. Each is told
# in the log and in the daemon's status, naming what failed, and the program runs on: the
# daemon still hands every call to its clients, the desktop program still shows it.
# The programs run as copies in a folder of their own, whose modules folder each case fills.
set -u
. "$(dirname "$0")/../support/testlib.sh"
build=$(dirname "$bin")
version=$("$bin/ringtell-service" --version)
version=${version#ringtell-service }

# Where the build keeps the modules, as the programs find them from bin/.
web_module=$(find "$build" -path '*/ringtell/ringtell-web.so' | head -1)
[ -n "$web_module" ] || { fail "no ringtell-web.so in $build"; finish test_modules; }
relative=$(realpath --relative-to="$bin" "$(dirname "$web_module")")
mkdir -p "$work/bin" "$work/broken"
cp "$bin/ringtell-service" "$bin/ringtell" "$work/bin/"
modules=$(realpath -m "$work/bin/$relative")
# A library file that is none: what a broken installation or a full disk leaves.
printf 'not a library\n' >"$work/broken/libmosquitto.so.1"

start_sim
export RINGTELL_HOME=$work/home RINGTELL_SETTINGS=$work/Ringtell.conf RINGTELL_LINES=
mkdir -p "$RINGTELL_HOME"
cp "$bin/language.csv" "$bin/Default.bmp" "$RINGTELL_HOME/"
log=$RINGTELL_HOME/ringtell.log
start_notify

# Fills the modules folder as a case asks: empty, a text file, the real module of another
# version (its version text changed in place, same length).
set_modules() { # missing|garbage|other-version|real
    rm -rf "$modules"
    mkdir -p "$modules"
    case $1 in
    garbage) printf 'not a library\n' >"$modules/ringtell-web.so" ;;
    other-version)
        $py - "$web_module" "$modules/ringtell-web.so" "$version" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
old = sys.argv[3].encode() + b"\0"
new = b"9" * (len(old) - 1) + b"\0"
assert old in data
open(sys.argv[2], "wb").write(data.replace(old, new))
PY
        ;;
    real) cp "$(dirname "$web_module")"/*.so "$modules/" ;;
    esac
}

# --- The daemon: case | modules folder | LD_LIBRARY_PATH | settings | status | log line
port=$(free_port)
web_port=$(free_port)
mqtt_port=$(free_port)
unfound=$(printf '%s' "$modules/" | sed 's/[.[\*^$]/\\&/g')
while IFS='|' read -r name folder libraries settings status logged; do
    [ -n "$name" ] || continue
    set_modules "$folder"
    printf '[Settings]\nModem=%s\nServerPort=%s\n%b' "$work/modem" "$port" "$settings" >"$RINGTELL_SETTINGS"
    rm -f "$log"
    : >"$work/notify.out"
    LD_LIBRARY_PATH=$libraries NOTIFY_SOCKET=$work/notify.sock "$work/bin/ringtell-service" \
        >"$work/$name.out" 2>&1 &
    daemon=$!
    pids+=($daemon)
    if ! wait_for "$work/notify.out" 'READY=1' 60; then
        fail "$name: no READY=1: $(cat "$work/$name.out")"
        stop_process $daemon
        continue
    fi
    grep -qE "STATUS=.*$status" "$work/notify.out" ||
        fail "$name: status without '$status': $(grep -a STATUS "$work/notify.out")"
    tr -d '\r' <"$log" | grep -qE "$logged" || fail "$name: no log line '$logged': $(cat "$log")"
    start_client "$name" "$port"
    wait_for "$work/$name.client" "Corvane IPC ready" || fail "$name: no greeting"
    echo "call 5551234567 DOE JOHN" >&$sim_fd
    wait_for "$work/$name.client" "CALLERID:555-123-4567;DOE JOHN" ||
        fail "$name: the call did not reach the client: $(cat "$work/$name.client")"
    stop_process $daemon
    [ $? -eq 0 ] || fail "$name: the daemon did not end cleanly: $(cat "$work/$name.out")"
done <<EOF
web module missing|missing||WebPort=$web_port\n|no web page \\(the web page cannot be served: the module ringtell-web\\.so was not found in $unfound|the web page cannot be served: the module ringtell-web\\.so was not found
web module no library|garbage||WebPort=$web_port\n|no web page \\(the web page cannot be served: the module .*ringtell-web\\.so could not be loaded: |ringtell-web\\.so could not be loaded
web module of another version|other-version||WebPort=$web_port\n|no web page \\(the web page cannot be served: the module .*ringtell-web\\.so is of version 9+, not $version\\)|is of version 9+, not $version
web module in place|real||WebPort=$web_port\n|web page at http://127\\.0\\.0\\.1:$web_port/|Web page at http://127\\.0\\.0\\.1:$web_port/
libmosquitto broken|real|$work/broken|MQTTHost=127.0.0.1\nMQTTPort=$mqtt_port\n|MQTT not available \\(libmosquitto\\.so\\.1 could not be loaded: |Calls are not published over MQTT: libmosquitto\\.so\\.1 could not be loaded
EOF

# --- The desktop program without its D-Bus module: the calls are handled, the notification
# that cannot be sent is logged once, however many calls come.
set_modules missing
printf '[Settings]\nModem=%s\nServerPort=%s\nMode=0\nNotify=1\n' "$work/modem" "$port" >"$RINGTELL_SETTINGS"
rm -f "$log"
"$work/bin/ringtell" >"$work/desktop.out" 2>&1 &
desktop=$!
pids+=($desktop)
wait_for "$log" 'No system tray is available' 60 ||
    fail "the desktop program did not start: $(cat "$work/desktop.out")"
# A call is handled to its end (the notification included) before the next is taken, so
# the third one in the history means the second has tried its notification.
for number in 555-123-4567 555-765-4321 555-000-1111; do
    echo "call ${number//-/} DOE JOHN" >&$sim_fd
    wait_history "$work/history" "$number" 30 ||
        fail "the call from $number was not handled: $(cat "$work/history")"
done
wait_for "$log" 'Calls are not shown as desktop notifications: the module ringtell-dbus\.so was not found' 30 ||
    fail "no log line for the missing D-Bus module: $(cat "$log")"
[ "$(grep -c 'Calls are not shown as desktop notifications' "$log")" -eq 1 ] ||
    fail "the missing module was logged more than once: $(cat "$log")"
kill -0 $desktop 2>/dev/null || fail "the desktop program ended: $(cat "$work/desktop.out")"
stop_process $desktop

finish test_modules

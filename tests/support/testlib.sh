# Shared by the black-box tests: a work folder, processes that are always reaped, a
# failure count, and waiting for a line in a file (never a fixed sleep).
# Source it, then use: work, pids+=(PID), fail TEXT, wait_for FILE REGEX [SECONDS],
# wait_count FILE REGEX COUNT [SECONDS], stop_process PID [SIGNAL], finish NAME, free_port, start_client NAME PORT [SOURCE-ADDRESS],
# start_notify, start_sim [OPTIONS] (then: echo "call ..." >&$sim_fd), port_open PORT,
# start_broker PORT [CONFIG-LINE...], stop_broker, start_sub NAME PORT TOPIC...,
# start_registrar NAME PORT (then: stop_process $registrar, or kill -9 -- -$registrar),
# use_home, run_service [VAR=VALUE...], run_service_ready [VAR=VALUE...] (or wait_ready, a
# start of its own with NOTIFY_SOCKET=$work/notify.sock, until_ready WHAT).
bin=${RINGTELL_BIN_DIR:?}
work=$(mktemp -d "${TMPDIR:-/tmp}/blackbox.XXXXXX")
pids=()
# Process groups ended as a whole: programs whose workers would outlive their main process.
groups=()
failures=0
cleanup() {
    for g in "${groups[@]}"; do kill -9 -- "-$g" 2>/dev/null; done
    for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The daemon's data folder ($RINGTELL_HOME, with the language table) and settings file in
# the work folder, and no line chosen from outside.
use_home() {
    export RINGTELL_HOME=$work/home RINGTELL_SETTINGS=$work/Ringtell.conf RINGTELL_LINES=
    mkdir -p "$RINGTELL_HOME"
    cp "$bin/language.csv" "$RINGTELL_HOME/"
}

# ringtell-service in the background with VARs set, its output in $work/daemon.out, its
# pid in $daemon.
run_service() { # [VAR=VALUE...]
    env "$@" "$bin/ringtell-service" >"$work/daemon.out" 2>&1 &
    daemon=$!
    pids+=("$daemon")
}

# The daemon's call-sharing port answers while its line is still being set up, and a call
# the modem reports then can be lost: tests that place calls wait until it says READY=1
# with its line open. Each call counts one daemon more started on the notify socket.
ready_daemons=0
wait_ready() {
    [ -S "$work/notify.sock" ] || start_notify
    ready_daemons=$((ready_daemons + 1))
}
until_ready() { # WHAT: until the daemon started after wait_ready says its line is open
    wait_count "$work/notify.out" 'READY=1.*line .* open' "$ready_daemons" 60 ||
        fail "$1: the daemon's line did not open: $(cat "$work/notify.out")"
}
run_service_ready() { # [VAR=VALUE...]: run_service, then until its line is open
    wait_ready
    run_service "NOTIFY_SOCKET=$work/notify.sock" "$@"
    until_ready "$(basename "$0")"
}

wait_for() { # FILE REGEX [SECONDS]: until a line of FILE matches
    local deadline=$((SECONDS + ${3:-30}))
    until grep -Eaq "$2" "$1" 2>/dev/null; do
        [ $SECONDS -ge $deadline ] && return 1
        sleep 0.1
    done
}

# Until `ringtell-callers history` (of the test's RINGTELL_HOME) has a line matching the
# extended REGEX; what it printed last is in FILE.
wait_history() { # FILE REGEX [SECONDS]
    local deadline=$((SECONDS + ${3:-30}))
    until "$bin/ringtell-callers" history 100 >"$1" 2>&1 && grep -Eq "$2" "$1"; do
        [ $SECONDS -ge $deadline ] && return 1
        sleep 0.1
    done
}

wait_count() { # FILE REGEX COUNT [SECONDS]: until COUNT lines of FILE match
    local deadline=$((SECONDS + ${4:-30}))
    until [ "$(grep -Eac "$2" "$1" 2>/dev/null)" -ge "$3" ]; do
        [ $SECONDS -ge $deadline ] && return 1
        sleep 0.1
    done
}

# Ends PID with SIGNAL (default TERM) and waits up to 30 s for it; returns its exit code. A
# process that does not end is a failure, reported with its threads' stacks, and is killed.
stop_process() { # PID [SIGNAL]
    local pid=$1 signal=${2:-TERM} deadline=$((SECONDS + 30)) state
    kill -"$signal" "$pid" 2>/dev/null
    while state=$(ps -o stat= -p "$pid" 2>/dev/null) && [[ $state != Z* ]]; do
        if [ $SECONDS -ge $deadline ]; then
            fail "$(ps -o args= -p "$pid") did not end on $signal within 30 s:
$(gdb -batch -p "$pid" -ex 'thread apply all bt' 2>&1 | grep -E '^(Thread|#)' | head -80)"
            kill -9 "$pid" 2>/dev/null
            break
        fi
        sleep 0.1
    done
    wait "$pid" 2>/dev/null
}

py=/usr/bin/python3

# systemd's notify socket: $work/notify.sock, for a daemon's NOTIFY_SOCKET. Every datagram
# becomes a line of $work/notify.out, its lines joined by "|". A daemon says READY=1 once its
# line is open and it listens, with a STATUS= that tells how; its port answers before that.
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
    wait_for "$work/notify.out" listening 60 || fail "notify socket did not start"
}

# The modem simulator on a pseudo-terminal linked at $work/modem, driven through $sim_fd.
start_sim() { # [SIMULATOR OPTIONS]
    mkfifo "$work/sim.in"
    "$bin/ringtell-modem-sim" "$@" --link "$work/modem" <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
    pids+=($!)
    exec {sim_fd}>"$work/sim.in"
    wait_for "$work/sim.out" '^/dev/' 10 || fail "simulator printed no pty path"
}

# A port nothing listens on, for a program under test to listen on. It is taken below the
# kernel's range for the own ports of outgoing connections (32768 and up): a port from that
# range may be given to a connection some test makes before the program gets to listen.
free_port() {
    $py - <<'PY'
import random, socket
for _ in range(500):
    port = random.randrange(20000, 32768)
    s = socket.socket()
    try:
        s.bind(("", port))
        print(port)
        break
    except OSError:
        pass
    finally:
        s.close()
PY
}

# A client of the call sharing that prints what it receives, CR and LF shown, one line each.
start_client() { # NAME PORT [SOURCE-ADDRESS]
    $py -u - "$2" "${3:-127.0.0.1}" >"$work/$1.client" 2>&1 <<'PY' &
import socket, sys, time
for _ in range(300):
    try:
        s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), source_address=(sys.argv[2], 0)); break
    except OSError:
        time.sleep(0.1)
else:
    print("NO CONNECTION"); sys.exit(1)
for line in s.makefile("rb"):
    print(repr(line.decode("utf-8", "replace")), flush=True)
PY
    pids+=($!)
}

port_open() { # PORT: until something listens there
    $py - "$1" <<'PY'
import socket, sys, time
for _ in range(300):
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1]))).close(); sys.exit(0)
    except OSError:
        time.sleep(0.1)
sys.exit(1)
PY
}

# A broker on PORT with its own config in the work folder; extra config lines may follow.
start_broker() { # PORT [LINE...]
    local port=$1; shift
    {
        printf 'listener %s 127.0.0.1\npersistence false\nlog_dest stdout\n' "$port"
        if [ $# -eq 0 ]; then echo 'allow_anonymous true'; else printf '%s\n' "$@"; fi
    } >"$work/broker-$port.conf"
    mosquitto -c "$work/broker-$port.conf" >>"$work/broker-$port.log" 2>&1 &
    broker=$!
    pids+=($broker)
    port_open "$port" || fail "broker on $port did not start: $(cat "$work/broker-$port.log")"
}

stop_broker() { kill -9 "$broker" 2>/dev/null; wait "$broker" 2>/dev/null; }

# A subscriber that prints "retain qos topic payload", one message a line.
start_sub() { # NAME PORT TOPIC...
    local name=$1 port=$2; shift 2
    local topics=()
    for t in "$@"; do topics+=(-t "$t"); done
    mosquitto_sub -h 127.0.0.1 -p "$port" -q 1 -F '%r %q %t %p' "${topics[@]}" >"$work/$name.sub" 2>&1 &
    pids+=($!)
}

finish() { # NAME: the closing line and the exit code
    if [ $failures -eq 0 ]; then echo "$1: all checks passed"; exit 0; fi
    echo "$1: $failures check(s) failed"; exit 1
}

# kamailio as a SIP registrar and proxy on 127.0.0.1:PORT (UDP and TCP), with the accounts
# and routing of tests/telephony/sip/kamailio.cfg; its log is $work/NAME.log. It runs in a
# process group of its own ($registrar), so that its workers go with it.
start_registrar() { # NAME PORT
    mkdir -p "$work/kamailio"
    sed "s/@PORT@/$2/g" "${RINGTELL_SOURCE_DIR:?}/tests/telephony/sip/kamailio.cfg" >"$work/kamailio.cfg"
    setsid kamailio -f "$work/kamailio.cfg" -DD -E -Y "$work/kamailio" -P "$work/kamailio/pid" \
        >"$work/$1.log" 2>&1 &
    registrar=$!
    pids+=("$registrar")
    groups+=("$registrar")
    wait_for "$work/$1.log" 'SO_RCVBUF is finally' 30 || fail "kamailio did not start: $(cat "$work/$1.log")"
}

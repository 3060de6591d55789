#!/usr/bin/env bash
# The daemon's web page cannot be worn down by a careless or hostile crowd:
#  - closed push channels give their connection back (2,000 one after the other, then the
#    page still answers);
#  - a push channel that pings and never reads is closed, not fed without end;
#  - one address cannot hold more than WebConnectionsPerAddress connections, and others
#    are still served meanwhile;
#  - a header fed slowly is cut at WebHeaderTimeout from the accept, however often bytes
#    come, while a slow body after a whole header is still taken;
#  - a sign-in is checked off the event loop: a call goes out while a slow password check
#    runs, the check's answer to a page already gone is dropped, and past the limit on
#    checks under way the page answers 429 with Retry-After.
set -u
. "$(dirname "$0")/../support/testlib.sh"
here=$(cd "$(dirname "$0")" && pwd)
export PYTHONPATH=$here

use_home
log=$RINGTELL_HOME/ringtell.log

start_sim --ring-interval 200 --rings 1
start_notify
# start_daemon NAME SETTING-LINES...: a daemon on the simulator's line with its web page on
# $port and call sharing on $sharing_port; returns once its line is open. A port another
# program took since free_port picked it is told in the log, and other ports are tried.
start_daemon() {
    local name=$1 attempt readies; shift
    for attempt in 1 2 3 4 5; do
        port=$(free_port) sharing_port=$(free_port)
        printf '[Settings]\nModem=%s\nServerPort=%s\nWebPort=%s\n' "$work/modem" "$sharing_port" "$port" >"$RINGTELL_SETTINGS"
        printf '%s\n' "$@" >>"$RINGTELL_SETTINGS"
        : >"$log"
        readies=$(grep -c 'READY=1' "$work/notify.out")
        NOTIFY_SOCKET=$work/notify.sock "$bin/ringtell-service" >"$work/$name.out" 2>&1 &
        daemon=$!
        pids+=($daemon)
        wait_count "$work/notify.out" "READY=1.*line $work/modem open" $((readies + 1)) 120 || break
        grep -q "Web page at http://127.0.0.1:$port/" "$log" &&
            grep 'READY=1' "$work/notify.out" | tail -1 | grep -q "serving port $sharing_port" && return 0
        stop_daemon
    done
    fail "$name: the daemon did not start: $(cat "$work/notify.out" "$work/$name.out" "$log")"
    return 1
}
stop_daemon() { stop_process "$daemon"; }

# --- A crowd on one daemon with the default limits.
start_daemon crowd "WebRequestLimit=100000"
$py - "$port" <<'PY' || fail "push channels and connection limits"
import base64, os, socket, sys, time
from webclient import Page, WebSocket, first_bytes
port = int(sys.argv[1])
failed = 0
def check(ok, what):
    global failed
    if not ok:
        failed += 1
        print("FAIL:", what)

p = Page(port)
p.session()

def ask(source):
    """A request on a new connection from source, which stays open; its answer's start."""
    c = socket.create_connection(("127.0.0.1", port), source_address=(source, 0), timeout=30)
    c.sendall(b"GET /api/texts HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
    try:
        answer = first_bytes(c, 12)
    except ConnectionError:
        answer = b""
    return c, answer

def one_address():
    """One address holds at most 32 connections; the next is closed unanswered, another
    address is served meanwhile, and a closed one gives its place back."""
    held = []
    for i in range(32):
        c, answer = ask("127.0.0.2")
        held.append(c)
        check(answer.startswith(b"HTTP/1.1 200"), "connection %d of one address: %r" % (i + 1, answer))
    c, answer = ask("127.0.0.2")
    check(answer == b"", "connection 33 of one address was answered: %r" % answer)
    c.close()
    c, answer = ask("127.0.0.3")
    check(answer.startswith(b"HTTP/1.1 200"), "another address beside the full one: %r" % answer)
    c.close()
    held.pop().close()
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:  # until the daemon has seen the close
        c, answer = ask("127.0.0.2")
        c.close()
        if answer:
            break
    check(answer.startswith(b"HTTP/1.1 200"), "a place given back: %r" % answer)
    for c in held:
        c.close()

def pinger():
    """A channel that sends pings (each asks for a pong) and never reads what comes back."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(60)
    s.connect(("127.0.0.1", port))
    s.sendall(("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n"
               "Cookie: %s\r\n\r\n" % (port, base64.b64encode(os.urandom(16)).decode(),
                                         p.cookie)).encode())
    check(first_bytes(s, 12) == b"HTTP/1.1 101", "the pinging channel was not opened")
    ping = bytes([0x89, 0x80 | 125]) + os.urandom(4) + b"p" * 125  # masked, as a client sends
    pings = ping * 512
    sent, closed = 0, False
    try:
        while sent < 64 * 1024 * 1024:
            s.sendall(pings)
            sent += len(pings)
    except ConnectionError:  # reset by the daemon, not a time-out
        closed = True
    s.close()
    check(closed, "a channel that never reads was sent %d bytes of pings and not closed" % sent)
    ws = WebSocket(port, p.cookie)
    check(ws.status == 101 and ws.message()["type"] == "hello", "a push channel after the pinger")
    ws.close()

def many_channels():
    """Every page load opens a push channel; the daemon must not run out of them."""
    for i in range(2000):
        ws = WebSocket(port, p.cookie)
        ok = ws.status == 101 and ws.message()["type"] == "hello"
        ws.close()
        if not ok:
            check(False, "push channel %d: status %d" % (i + 1, ws.status))
            break
    status, _, _ = p.request("GET", "/", raw=True)
    check(status == 200, "the page after 2,000 push channels: %d" % status)

for part in (one_address, pinger, many_channels):
    try:
        part()
    except (OSError, EOFError) as e:
        check(False, "%s: %r" % (part.__name__, e))
sys.exit(1 if failed else 0)
PY
stop_daemon

# --- Slow clients under a short header deadline.
start_daemon slow "WebRequestLimit=100000" "WebHeaderTimeout=3"
$py - "$port" <<'PY' || fail "header deadline"
import select, socket, sys, time
from webclient import first_bytes
port = int(sys.argv[1])
failed = 0
def check(ok, what):
    global failed
    if not ok:
        failed += 1
        print("FAIL:", what)

# One header line every 0.2 s: every byte used to restart the idle time.
s = socket.create_connection(("127.0.0.1", port), timeout=30)
s.sendall(b"GET / HTTP/1.1\r\n")
start, closed, answer = time.monotonic(), False, b""
try:
    while time.monotonic() - start < 30:
        if select.select([s], [], [], 0.2)[0]:
            answer = s.recv(100)
            closed = answer == b""
            break
        s.sendall(b"X-Slow: header\r\n")
except ConnectionError:
    closed = True
s.close()
check(closed, "a header fed slowly for %.0f s was not cut: %r" % (time.monotonic() - start, answer))

# A whole header at once, then a body that takes longer than the deadline: answered.
body = b'{"name": "SLOW UPLOAD", "number": "5551230000"}'
s = socket.create_connection(("127.0.0.1", port), timeout=30)
s.sendall(b"POST /api/callers HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
          b"Content-Length: %d\r\n\r\n" % (port, len(body)))
start = time.monotonic()
for i in range(len(body)):
    if select.select([s], [], [], 0.1)[0]:
        break
    s.sendall(body[i:i + 1])
check(time.monotonic() - start > 3, "the body did not outlast the deadline")
answer = first_bytes(s, 12)
check(answer.startswith(b"HTTP/1.1 401"), "a slow body after a whole header: %r" % answer)
s.close()
sys.exit(1 if failed else 0)
PY
stop_daemon

# --- Sign-ins with a password whose check takes over a second (1,000,000 rounds), more on
# a busy machine, where the checking thread yields to everything else.
digest=$($py -c 'import base64, os; b = lambda n: base64.b64encode(os.urandom(n)).decode(); print("pbkdf2-sha256$1000000$" + b(16) + "$" + b(32))')
start_daemon signin "WebRequestLimit=100000" "WebPassword=$digest"
$py - "$port" "$sharing_port" "$work/sim.in" <<'PY' || fail "sign-ins"
import json, select, socket, sys
port, sharing_port, sim = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
failed = 0
def check(ok, what):
    global failed
    if not ok:
        failed += 1
        print("FAIL:", what)

def sign_in(source):
    body = json.dumps({"password": "not the password"}).encode()
    s = socket.create_connection(("127.0.0.1", port), source_address=(source, 0), timeout=300)
    s.sendall(b"POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
              b"Content-Length: %d\r\n\r\n%s" % (port, len(body), body))
    return s

desk = socket.create_connection(("127.0.0.1", sharing_port), timeout=300)
seen = b""
while b"\n" not in seen:
    seen += desk.recv(4096)
seen = b""

# A call rings while a password is being checked: the call goes out first.
pending = sign_in("127.0.0.5")
with open(sim, "w") as f:
    f.write("call 5551234567 DOE JOHN\n")
answered_first = None
while b"CALLERID:" not in seen:
    ready = select.select([desk, pending], [], [], 60)[0]
    if not ready:
        break
    if pending in ready:
        answered_first = pending.recv(100)
        break
    seen += desk.recv(4096)
check(b"CALLERID:555-123-4567" in seen and answered_first is None,
      "the call waited for the sign-in: %r, sign-in answered %r" % (seen, answered_first))
# Gone before its answer: the check still counts, and nothing is written to the dead page.
pending.close()
desk.close()
sys.exit(1 if failed else 0)
PY
wait_for "$log" "wrong password from 127.0.0.5" 300 || fail "the sign-in of a page gone is not counted: $(cat "$log")"

$py - "$port" <<'PY' || fail "sign-in limits"
import json, socket, sys
from webclient import Page
port = int(sys.argv[1])
failed = 0
def check(ok, what):
    global failed
    if not ok:
        failed += 1
        print("FAIL:", what)

# Six addresses at once: two checks run, the others are told when to come back.
attempts = []
for i in range(6):
    body = json.dumps({"password": "guess %d" % i}).encode()
    s = socket.create_connection(("127.0.0.1", port), source_address=("127.0.0.%d" % (10 + i), 0),
                                 timeout=300)
    s.sendall(b"POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
              b"Content-Length: %d\r\n\r\n%s" % (port, len(body), body))
    attempts.append(s)
answers = []
for s in attempts:
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = s.recv(4096)
        if not chunk:
            break
        answer += chunk
    answers.append(answer)
    s.close()
statuses = [a[9:12] for a in answers]
busy = [a for a in answers if a.startswith(b"HTTP/1.1 429")]
check(statuses.count(b"401") == 2 and len(busy) == 4, "six sign-ins at once: %r" % statuses)
check(all(b"\r\nRetry-After: " in a for a in busy), "429 without Retry-After: %r" % busy)
status, _, _ = Page(port).request("GET", "/api/texts")
check(status == 200, "the page after the sign-ins: %d" % status)
sys.exit(1 if failed else 0)
PY
stop_daemon

finish test_webload

#!/usr/bin/env bash
# The daemon's call actions against a local HTTP server standing in for a web service and
# a program of the test's own (the modem simulator as the line):
#  - one request per incoming call, the caller's name JSON-escaped in the body and
#    percent-encoded in the address, whatever it holds (quotes, backslashes, $(), a name
#    that is not UTF-8); the secret in the address never reaches the log;
#  - an endpoint that hangs and then answers 503 is tried again, and the call reaches the
#    call-sharing client while that endpoint still holds the first request; a closed port
#    is tried again and given up;
#  - a program gets the name as one argument (no shell) and the facts in RINGTELL_*;
#  - ActionProgramLimit=1 holds: a second program waits until the first has ended;
#  - a blocked call fires only the action that lists blocked; a broken action is told and
#    left out, the others run;
#  - HTTPS: a server whose certificate no trusted authority signed is refused and not tried
#    again; with its authority trusted (SSL_CERT_FILE) the request goes through.
set -u
. "$(dirname "$0")/../support/testlib.sh"
recorder=$(cd "$(dirname "$0")/../support" && pwd)/http_recorder.py

$py -u "$recorder" "$work/requests" \
    --answer /hook=503,200 --hold "/hook=$work/release" >"$work/server.out" 2>&1 &
pids+=($!)
wait_for "$work/server.out" '^[0-9]+$' 30 || fail "HTTP server did not start: $(cat "$work/server.out")"
http_port=$(head -1 "$work/server.out")
closed_port=$(free_port)

cat >"$work/record.sh" <<'SH'
#!/bin/sh
# One file per call: the arguments one a line, then the call's variables.
out="$RECORD_DIR/$RINGTELL_EVENT.${RINGTELL_DIGITS:-none}"
echo "start $RINGTELL_DIGITS" >>"$RECORD_DIR/order"
printf '%s\n' "$@" >"$out.args"
env | grep '^RINGTELL_' | sort >"$out.env"
if [ "$RINGTELL_DIGITS" = 5551234567 ]; then
    while [ ! -e "$RECORD_DIR/gate" ]; do sleep 0.05; done
fi
echo "end $RINGTELL_DIGITS" >>"$RECORD_DIR/order"
echo "recorded $RINGTELL_DIGITS"
SH
chmod +x "$work/record.sh"

start_sim --ring-interval 200 --rings 2
use_home
export RECORD_DIR=$work
"$bin/ringtell-callers" block 5550000003 || fail "block"
port=$(free_port)
cat >"$RINGTELL_SETTINGS" <<EOF2
[Settings]
Modem=$work/modem
ServerPort=$port
ActionProgramLimit=1

[Action hook]
Kind=http
URL=http://127.0.0.1:$http_port/hook/SECRET-TOKEN-42?who={name}&n={number}
Header1=X-Caller: {name}
Body={"name": "{name}", "number": "{number}", "event": "{event}"}

[Action refused]
Kind=http
Method=POST
URL=http://127.0.0.1:$closed_port/
Retries=1
Body={"text": "{name}"}

[Action record]
Kind=program
Program=$work/record.sh
Argument1={name}
Argument2=--number={number}
Argument3=""

[Action onblock]
Kind=program
Events=blocked
Program=$work/record.sh
Argument1=blocked {number}

[Action broken]
Kind=mail
EOF2
cd "$work" || exit 1
run_service_ready
log=$RINGTELL_HOME/ringtell.log
start_client sharing "$port"
wait_for "$work/sharing.client" "Corvane IPC ready" 60 || fail "no greeting: $(cat "$work/daemon.out")"
wait_for "$log" 'Call actions: hook \(http: incoming\), refused \(http: incoming\), record \(program: incoming\), onblock \(program: blocked\)' ||
    fail "actions not read: $(cat "$log")"
grep -q 'Call actions left out: Action broken: Kind must be program or http' "$log" ||
    fail "a broken action was not told: $(cat "$log")"

# A hostile name: the endpoint holds its request, the program waits at the gate.
hostile='O"Brien \ $(touch PWNED) `touch PWNED2` & #?'
echo "call 5551234567 $hostile" >&$sim_fd
wait_for "$work/sharing.client" "CALLERID:555-123-4567;" || fail "no call line: $(cat "$work/sharing.client")"
wait_for "$work/requests" '"event": "received", "n": 1|"n": 1, .*"event": "received"' ||
    fail "no request for the call: $(cat "$work/requests" "$log")"
grep -q '"event": "answered"' "$work/requests" && fail "the endpoint answered before it was let go"
wait_for "$work/order" '^start 5551234567$' || fail "program did not start: $(cat "$log")"
echo "hangup" >&$sim_fd

# A Latin-1 name straight from the line, while both of the first call's actions hang.
echo 'send \r\nRING\r\n\r\nDATE = 1218\r\nTIME = 0100\r\nNMBR = 5550000002\r\nNAME = CAF\xc9 \xff\r\n\r\nRING\r\n' >&$sim_fd
wait_for "$work/sharing.client" "CALLERID:555-000-0002;" || fail "second call line: $(cat "$work/sharing.client")"
wait_for "$log" 'Action record: waits for a free place, 1 running' || fail "second program did not wait: $(cat "$log")"
[ "$(grep -c '^start' "$work/order")" = 1 ] || fail "two programs at once: $(cat "$work/order")"
touch "$work/release" "$work/gate"
wait_for "$work/order" '^end 5550000002$' || fail "second program did not run: $(cat "$work/order" "$log")"
[ "$(tr '\n' '|' <"$work/order")" = "start 5551234567|end 5551234567|start 5550000002|end 5550000002|" ] ||
    fail "programs overlapped: $(cat "$work/order")"
echo "hangup" >&$sim_fd

# A blocked caller, then one more call: only onblock runs for the blocked one.
echo "call 5550000003 ROBO" >&$sim_fd
wait_for "$work/order" '^end 5550000003$' || fail "onblock did not run: $(cat "$log")"
echo "hangup" >&$sim_fd
echo "call 5550000004 LAST ONE" >&$sim_fd
wait_for "$work/sharing.client" "CALLERID:555-000-0004;LAST ONE" || fail "last call: $(cat "$work/sharing.client")"
wait_for "$work/order" '^end 5550000004$' || fail "last program: $(cat "$log")"
wait_count "$work/requests" '"answered"' 4 || fail "requests answered: $(cat "$work/requests")"
wait_for "$log" 'Action refused: 127\.0\.0\.1:[0-9]+: connection refused; given up after 2 tries' ||
    fail "closed port: $(grep refused "$log")"
grep -q 'Action refused: 127\.0\.0\.1:[0-9]*: connection refused; trying again in 1 s' "$log" ||
    fail "closed port not tried again: $(grep refused "$log")"
grep -q 'Action hook: 127\.0\.0\.1:[0-9]* answered 503; trying again in 1 s' "$log" ||
    fail "503 not tried again: $(grep hook "$log")"
grep -q 'SECRET-TOKEN' "$log" "$work/daemon.out" && fail "the address's secret was logged"
[ -e "$work/PWNED" ] || [ -e "$work/PWNED2" ] && fail "the caller's name ran a command"

# What the server got: one delivered request per incoming call, none for the blocked one.
$py - "$work/requests" "$work/sharing.client" "$hostile" <<'PY' || fail "requests: $(cat "$work/requests")"
import ast, json, sys, urllib.parse
entries = [json.loads(l) for l in open(sys.argv[1])]
received = {e["n"]: e for e in entries if e["event"] == "received"}
status = {e["n"]: e["status"] for e in entries if e["event"] == "answered"}
shared = {}
for line in open(sys.argv[2]):
    text = ast.literal_eval(line)
    if text.startswith("CALLERID:"):
        number, name = text[9:].rstrip("\r\n").split(";", 1)
        shared[number] = name
ok = True
def check(cond, what):
    global ok
    if not cond:
        print("requests:", what); ok = False
check(shared["555-123-4567"] == sys.argv[3].strip(), "the sharing line changed the name: %r" % shared["555-123-4567"])
check(shared["555-000-0002"] == "CAF\u00c9 \u00ff", "Latin-1 name: %r" % shared["555-000-0002"])
delivered = {}
for n, r in received.items():
    body = json.loads(r["body"])   # valid JSON whatever the name
    query = urllib.parse.urlsplit(r["path"]).query
    check(r["path"].startswith("/hook/SECRET-TOKEN-42?"), "path %r" % r["path"])
    check(query == "who=" + urllib.parse.quote(body["name"], safe="") + "&n=" + urllib.parse.quote(body["number"], safe=""),
          "query %r for %r" % (query, body["name"]))
    check(body["name"] == shared[body["number"]], "name %r, shared %r" % (body["name"], shared[body["number"]]))
    check(r["headers"]["x-caller"] == body["name"].encode().decode("latin-1") or r["headers"]["x-caller"] == body["name"],
          "header %r" % r["headers"]["x-caller"])
    check(r["headers"]["content-type"] == "application/json", "content type %r" % r["headers"]["content-type"])
    check(body["event"] == "incoming", "event %r" % body["event"])
    if status.get(n) == 200:
        delivered[body["number"]] = delivered.get(body["number"], 0) + 1
check(status.get(1) == 503, "first answer %r" % status.get(1))
check(delivered == {"555-123-4567": 1, "555-000-0002": 1, "555-000-0004": 1}, "delivered %r" % delivered)
check(len(received) == 4, "%d requests" % len(received))
sys.exit(0 if ok else 1)
PY

# The program: the name as one argument, an empty argument kept, the facts beside them.
printf '%s\n' "${hostile# }" --number=555-123-4567 "" >"$work/expected.args"
cmp -s "$work/expected.args" "$work/incoming.5551234567.args" ||
    fail "arguments: $(cat -A "$work/incoming.5551234567.args")"
grep -qxF "RINGTELL_NAME=$hostile" "$work/incoming.5551234567.env" || fail "RINGTELL_NAME: $(cat "$work/incoming.5551234567.env")"
for line in RINGTELL_EVENT=incoming RINGTELL_NUMBER=555-123-4567 RINGTELL_DIGITS=5551234567 RINGTELL_KNOWN=0 \
    RINGTELL_LINE=modem; do
    grep -qxF "$line" "$work/incoming.5551234567.env" || fail "no $line: $(cat "$work/incoming.5551234567.env")"
done
grep -qE '^RINGTELL_TIME=[0-9]{4}-[0-9]{2}-[0-9]{2}T' "$work/incoming.5551234567.env" || fail "RINGTELL_TIME"
grep -qxF "RINGTELL_NAME=CAFÉ ÿ" "$work/incoming.5550000002.env" || fail "Latin-1 name: $(cat "$work/incoming.5550000002.env")"
[ "$(cat "$work/blocked.5550000003.args")" = "blocked 555-000-0003" ] || fail "onblock: $(cat "$work/blocked.5550000003.args")"
[ -e "$work/incoming.5550000003.args" ] && fail "an incoming action ran for a blocked call"
grep -q 'Action record: recorded 5551234567' "$log" || fail "program output not logged"
echo "hangup" >&$sim_fd
stop_process "$daemon"

(
    cd "$work" &&
        openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA &&
        openssl req -newkey rsa:2048 -nodes -keyout tls.key -out tls.csr -subj /CN=127.0.0.1 &&
        printf 'subjectAltName=IP:127.0.0.1\n' >tls.ext &&
        openssl x509 -req -in tls.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
            -extfile tls.ext -out tls.pem
) >"$work/openssl.out" 2>&1 || fail "no test certificates: $(cat "$work/openssl.out")"
$py -u "$recorder" "$work/tls.requests" --tls "$work/tls.pem" "$work/tls.key" \
    >"$work/tls.out" 2>&1 &
pids+=($!)
wait_for "$work/tls.out" '^[0-9]+$' 30 || fail "HTTPS server did not start: $(cat "$work/tls.out")"
tls_port=$(head -1 "$work/tls.out")
printf '[Settings]\nModem=%s\nServerPort=%s\n[Action secure]\nKind=http\nURL=https://127.0.0.1:%s/secure\nBody={"n": "{number}"}\n' \
    "$work/modem" "$port" "$tls_port" >"$RINGTELL_SETTINGS"
# A program that would run for ten minutes: the daemon's end ends it.
printf '[Action stuck]\nKind=program\nProgram=/bin/sh\nArgument1=-c\nArgument2=echo $$ >"$0"; exec sleep 600\nArgument3=%s\n' \
    "$work/stuck.pid" >>"$RINGTELL_SETTINGS"
tls_call() { # NAME NUMBER [ENV...]: a daemon that takes one call and has acted on it
    local name=$1 number=$2; shift 2
    : >"$log"
    env "$@" "$bin/ringtell-service" >"$work/$name.out" 2>&1 &
    daemon=$!
    pids+=($daemon)
    wait_for "$log" 'Call actions: secure' 60 || fail "$name: actions: $(cat "$log")"
    echo "call $number TLS" >&$sim_fd
    wait_for "$log" 'Action secure: ' 60 || fail "$name: no action: $(cat "$log")"
    wait_for "$work/stuck.pid" '^[0-9]+$' 30 || fail "$name: the program did not start"
    echo "hangup" >&$sim_fd
    stop_process "$daemon"
    local stuck
    stuck=$(cat "$work/stuck.pid")
    rm -f "$work/stuck.pid"
    [[ $(ps -o stat= -p "$stuck" 2>/dev/null) =~ ^[^Z] ]] && fail "$name: the program outlived the daemon"
}
tls_call tls-untrusted 5550000005 SSL_CERT_FILE=/nonexistent SSL_CERT_DIR=/nonexistent
grep -q "Action secure: 127.0.0.1:$tls_port: TLS handshake failed (is the certificate trusted?); not tried again" "$log" ||
    fail "an unknown authority: $(grep Action "$log")"
tls_call tls-trusted 5550000006 SSL_CERT_FILE="$work/ca.pem"
grep -q "Action secure: 127.0.0.1:$tls_port answered 200" "$log" || fail "a trusted authority: $(grep Action "$log")"
grep -q '555-000-0006' "$work/tls.requests" || fail "HTTPS request: $(cat "$work/tls.requests")"
grep -q '555-000-0005' "$work/tls.requests" && fail "a request went to a server nobody trusts"

finish actions

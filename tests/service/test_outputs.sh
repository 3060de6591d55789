#!/usr/bin/env bash
# Black-box checks of the daemon's outputs to the home network, with the modem simulator as
# its line, a real Mosquitto broker and clients that speak NCID and MQTT:
#  - an NCID client gets the greeting, one CID line per call and CIDINFO at the hang-up;
#  - MQTT subscribers get call, last_call, state and status, and the retained Home
#    Assistant discovery configs, for a stored, an unknown and a withheld call;
#  - a broker that stops reading holds up no call; a restarted broker gets the retained
#    messages again; a killed daemon leaves its last will; a broker that is down at start is found when it comes up, and gets the call
#    made meanwhile as the retained last call;
#  - systemd's status names the NCID port and whether MQTT is connected;
#  - a refused password is logged without the password;
#  - with MQTTTLS=1 a broker is trusted only with a certificate from a trusted CA.
set -u
. "$(dirname "$0")/../support/testlib.sh"

# Retained messages only: a fresh subscriber that ends after COUNT messages.
retained() { # PORT COUNT TOPIC...
    local port=$1 count=$2; shift 2
    local topics=()
    for t in "$@"; do topics+=(-t "$t"); done
    timeout 20 mosquitto_sub -h 127.0.0.1 -p "$port" -q 1 -F '%r %q %t %p' --retained-only \
        -C "$count" -W 10 "${topics[@]}" 2>&1
}

# A client that speaks to the NCID port and prints what it receives, CR and LF shown.
start_ncid() { # NAME PORT
    $py -u - "$2" >"$work/$1.ncid" 2>&1 <<'PY' &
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

mkfifo "$work/sim.in"
"$bin/ringtell-modem-sim" --ring-interval 200 --rings 2 --link "$work/modem" <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
exec {sim_fd}>"$work/sim.in"
wait_for "$work/sim.out" '^/dev/' 10 || fail "simulator printed no pty path"

export RINGTELL_HOME=$work/home RINGTELL_SETTINGS=$work/Ringtell.conf RINGTELL_LINES=
mkdir -p "$RINGTELL_HOME"
cp "$bin/language.csv" "$RINGTELL_HOME/"
"$bin/ringtell-callers" add "DOE JOHN" 555-123-4567 >/dev/null || fail "caller not stored"
log=$RINGTELL_HOME/ringtell.log
node=ringtell_$(hostname | tr 'A-Z' 'a-z' | sed 's/[^a-z0-9_-]/_/g')

mqtt_port=$(free_port)
ncid_port=$(free_port)
start_broker "$mqtt_port"
start_sub all "$mqtt_port" 'ringtell/#' 'homeassistant/#'
printf '[Settings]\nModem=%s\nServerPort=%s\nNCIDPort=%s\nMQTTHost=127.0.0.1\nMQTTPort=%s\n' \
    "$work/modem" "$(free_port)" "$ncid_port" "$mqtt_port" >"$RINGTELL_SETTINGS"
# systemd's status names the outputs too.
start_notify
NOTIFY_SOCKET=$work/notify.sock "$bin/ringtell-service" >"$work/daemon.out" 2>&1 &
daemon=$!
pids+=($daemon)
wait_for "$work/notify.out" "STATUS=serving port [0-9]+, line $work/modem open, NCID port $ncid_port, MQTT (not )?connected" 60 ||
    fail "status: $(cat "$work/notify.out")"
wait_for "$work/notify.out" "NCID port $ncid_port, MQTT connected" || fail "status after connecting: $(cat "$work/notify.out")"

wait_for "$work/all.sub" '^0 1 ringtell/status online$' 60 || fail "no status online: $(cat "$work/all.sub")"
wait_for "$work/all.sub" '^0 1 ringtell/state idle$' || fail "no idle state at start"
start_ncid one "$ncid_port"
wait_for "$work/one.ncid" "^'300 End of connection startup\\\\r\\\\n'$" || fail "no NCID greeting: $(cat "$work/one.ncid")"
head -3 "$work/one.ncid" | tr '\n' '|' | grep -Eq "^'200 Ringtell [0-9.]+\\\\r\\\\n'\|'251 Call log not sent\\\\r\\\\n'\|'300" ||
    fail "NCID greeting lines: $(cat "$work/one.ncid")"

# Discovery configs are retained, point at our topics and name the two sensors.
configs=$(retained "$mqtt_port" 2 "homeassistant/sensor/$node/+/config")
grep -q "^1 1 homeassistant/sensor/$node/last_caller/config {.*\"name\":\"Last caller\".*\"state_topic\":\"ringtell/last_call\"" <<<"$configs" ||
    fail "last caller config: $configs"
grep -q "^1 1 homeassistant/sensor/$node/line_state/config {.*\"name\":\"Line state\".*\"state_topic\":\"ringtell/state\"" <<<"$configs" ||
    fail "line state config: $configs"
grep -q '"availability_topic":"ringtell/status"' <<<"$configs" || fail "no availability topic: $configs"

# A call, its messages, its NCID lines and its end.
call() { # SIM-COMMAND JSON-REGEX NCID-REGEX
    local before
    before=$(grep -c CIDINFO "$work/one.ncid")
    echo "$1" >&$sim_fd
    wait_for "$work/all.sub" "^0 1 ringtell/call $2$" || fail "$1: no call message: $(tail -5 "$work/all.sub")"
    wait_for "$work/all.sub" "^0 1 ringtell/last_call $2$" || fail "$1: no last_call"
    wait_for "$work/one.ncid" "^'CID: \\*DATE\\*[0-9]{8}\\*TIME\\*[0-9]{4}\\*LINE\\*$work/modem\\*$3\\*\\\\r\\\\n'$" ||
        fail "$1: no CID line: $(tail -3 "$work/one.ncid")"
    echo hangup >&$sim_fd
    local deadline=$((SECONDS + 60))
    until [ "$(grep -c CIDINFO "$work/one.ncid")" -gt "$before" ] || [ $SECONDS -ge $deadline ]; do
        sleep 0.1
    done
    [ "$(grep -c CIDINFO "$work/one.ncid")" -gt "$before" ] || fail "$1: no CIDINFO"
    tail -1 "$work/one.ncid" | grep -Eq "^'CIDINFO: \\*LINE\\*$work/modem\\*RING\\*-1\\*TIME\\*[0-9]{2}:[0-9]{2}:[0-9]{2}\\*\\\\r\\\\n'$" ||
        fail "$1: CIDINFO line: $(tail -1 "$work/one.ncid")"
}
time_re='"time":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})"'
line_re="\"line\":\"$work/modem\""
call "call 5551234567 J DOE" \
    "\\{\"known\":true,$line_re,\"name\":\"DOE JOHN\",\"number\":\"5551234567\",$time_re\\}" \
    'NMBR\*5551234567\*MESG\*NONE\*NAME\*DOE JOHN'
call "call 030123456 MILLER" \
    "\\{\"known\":false,$line_re,\"name\":\"MILLER\",\"number\":\"030123456\",$time_re\\}" \
    'NMBR\*030123456\*MESG\*NONE\*NAME\*MILLER'
call "call P" \
    "\\{\"known\":false,$line_re,\"name\":\"\",\"number\":\"BLOCKED\",$time_re\\}" \
    'NMBR\*P\*MESG\*NONE\*NAME\*NO NAME'
wait_for "$work/all.sub" '^0 1 ringtell/state idle$' # the last one is written with the CIDINFO
sleep_until_count() { # FILE REGEX COUNT
    local deadline=$((SECONDS + 30))
    until [ "$(grep -Ec "$2" "$1")" -ge "$3" ] || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
}
sleep_until_count "$work/all.sub" '^0 1 ringtell/state idle$' 4
[ "$(grep -c '^0 1 ringtell/state ringing$' "$work/all.sub")" -eq 3 ] || fail "ringing states: $(grep state "$work/all.sub")"
[ "$(grep -c '^0 1 ringtell/state idle$' "$work/all.sub")" -eq 4 ] || fail "idle states: $(grep state "$work/all.sub")"
[ "$(grep -c "'CID: " "$work/one.ncid")" -eq 3 ] || fail "CID lines: $(cat "$work/one.ncid")"

# A broker that has stopped reading holds up nothing: the call reaches the NCID client,
# and the broker gets its messages once it reads again.
kill -STOP "$broker"
echo "call 0401 STALLED" >&$sim_fd
wait_for "$work/one.ncid" 'NMBR\*0401\*' || fail "a stalled broker held up the call"
kill -CONT "$broker"
wait_for "$work/all.sub" '^0 1 ringtell/call \{.*"name":"STALLED"' || fail "no call message after the stall"
echo hangup >&$sim_fd
sleep_until_count "$work/all.sub" '^0 1 ringtell/state idle$' 5

# The broker restarts without its retained messages: the daemon connects again and brings
# them back.
stop_broker
start_broker "$mqtt_port"
sleep_until_count "$log" 'MQTT: connected' 2
again=$(retained "$mqtt_port" 3 ringtell/last_call ringtell/status ringtell/state)
grep -q '^1 1 ringtell/last_call {"known":false,.*"name":"STALLED"' <<<"$again" || fail "no retained last call after the restart: $again"
grep -q '^1 1 ringtell/status online$' <<<"$again" || fail "no retained status after the restart: $again"

# Killed, the daemon leaves its last will.
start_sub will "$mqtt_port" ringtell/status
wait_for "$work/will.sub" 'online$' || fail "will subscriber saw no status"
{ kill -9 "$daemon"; wait "$daemon"; } 2>/dev/null
wait_for "$work/will.sub" '^0 1 ringtell/status offline$' 30 || fail "no last will: $(cat "$work/will.sub")"
stop_broker

# A broker down at start: the call still reaches the NCID client at once, and the broker
# gets the call as the retained last call once it is up.
down_port=$(free_port)
ncid_port=$(free_port)
printf '[Settings]\nModem=%s\nServerPort=%s\nNCIDPort=%s\nMQTTHost=127.0.0.1\nMQTTPort=%s\nMQTTTopic=home/phone/\n' \
    "$work/modem" "$(free_port)" "$ncid_port" "$down_port" >"$RINGTELL_SETTINGS"
"$bin/ringtell-service" >"$work/daemon2.out" 2>&1 &
daemon=$!
pids+=($daemon)
start_ncid two "$ncid_port"
wait_for "$work/two.ncid" "^'300 End" 60 || fail "second daemon: no NCID greeting"
echo "call 030999 LATE" >&$sim_fd
wait_for "$work/two.ncid" 'NMBR\*030999\*' || fail "call during the outage: $(cat "$work/two.ncid")"
start_broker "$down_port"
start_sub late "$down_port" 'home/phone/#'
wait_for "$work/late.sub" '^. 1 home/phone/status online$' 90 || fail "no connection once the broker is up: $(tail -3 "$log")"
wait_for "$work/late.sub" '^. 1 home/phone/last_call \{.*"name":"LATE","number":"030999"' || fail "call of the outage: $(cat "$work/late.sub")"
grep -q 'home/phone/call ' "$work/late.sub" && fail "an old call was sent as a new one"
stop_process "$daemon"
wait_for "$work/late.sub" '^0 1 home/phone/status offline$' || fail "no offline on a clean stop: $(cat "$work/late.sub")"
stop_broker

# A wrong password: the refusal is logged, the password never.
secret_port=$(free_port)
printf 'ringtell:%s\n' right-one >"$work/passwords"
mosquitto_passwd -U "$work/passwords" >/dev/null 2>&1
# As root the broker would read its password file as the user mosquitto.
start_broker "$secret_port" 'allow_anonymous false' "password_file $work/passwords" 'user root'
printf '[Settings]\nServerPort=%s\nMQTTHost=127.0.0.1\nMQTTPort=%s\nMQTTUser=ringtell\nMQTTPassword=Sw0rdf1sh-wrong\n' \
    "$(free_port)" "$secret_port" >"$RINGTELL_SETTINGS"
"$bin/ringtell-service" >"$work/daemon3.out" 2>&1 &
daemon=$!
pids+=($daemon)
wait_for "$log" 'MQTT: .*refused' 60 || fail "refusal not logged: $(tail -3 "$log")"
stop_process "$daemon"
grep -q 'Sw0rdf1sh' "$log" "$work/daemon3.out" && fail "the password was logged"

# MQTTTLS=1: the broker's certificate is checked against the system's CA certificates.
# OpenSSL's default paths take SSL_CERT_FILE, which here names a CA made for the test.
tls_port=$(free_port)
(
    cd "$work" &&
        openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA &&
        openssl req -newkey rsa:2048 -nodes -keyout broker.key -out broker.csr -subj /CN=127.0.0.1 &&
        printf 'subjectAltName=IP:127.0.0.1\n' >broker.ext &&
        openssl x509 -req -in broker.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
            -extfile broker.ext -out broker.pem
) >"$work/openssl.out" 2>&1 || fail "no test certificates: $(cat "$work/openssl.out")"
start_broker "$tls_port" 'allow_anonymous true' "certfile $work/broker.pem" "keyfile $work/broker.key" 'user root'
printf '[Settings]\nServerPort=%s\nMQTTHost=127.0.0.1\nMQTTPort=%s\nMQTTTLS=1\n' \
    "$(free_port)" "$tls_port" >"$RINGTELL_SETTINGS"
tls_daemon() { # NAME [ENV...]: runs a daemon until it has tried the broker once
    local name=$1; shift
    : >"$log"
    env "$@" "$bin/ringtell-service" >"$work/$name.out" 2>&1 &
    daemon=$!
    pids+=($daemon)
    wait_for "$log" 'MQTT: ' 60 || fail "$name: no MQTT line: $(cat "$log")"
    stop_process "$daemon"
}
tls_daemon tls-untrusted SSL_CERT_FILE=/nonexistent SSL_CERT_DIR=/nonexistent
grep -q 'MQTT: connected' "$log" && fail "a broker with an unknown CA was trusted"
tls_daemon tls-trusted SSL_CERT_FILE="$work/ca.pem"
grep -q 'MQTT: connected to 127.0.0.1' "$log" || fail "TLS with a trusted CA: $(cat "$log")"
stop_broker

finish test_outputs

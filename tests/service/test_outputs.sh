#!/usr/bin/env bash
# Black-box checks of the daemon's outputs to the home network, with the modem simulator as
# its line, a real Mosquitto broker and clients that speak NCID and MQTT:
#  - an NCID client gets the greeting, one CID line per call and CIDINFO at the hang-up;
#    later clients get the calls as their call log unless they say no_log;
#  - MQTT subscribers get call, last_call, event, state and status, and the retained Home
#    Assistant discovery configs (checked against the keys each component requires), for a
#    stored, an unknown and a withheld call; from a Fritz!Box, a missed and an answered
#    call give "missed" and "answered" events;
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

use_home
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
run_service "NOTIFY_SOCKET=$work/notify.sock"
wait_for "$work/notify.out" "STATUS=serving port [0-9]+, line $work/modem open, NCID port $ncid_port, MQTT (not )?connected" 60 ||
    fail "status: $(cat "$work/notify.out")"
wait_for "$work/notify.out" "NCID port $ncid_port, MQTT connected" || fail "status after connecting: $(cat "$work/notify.out")"

wait_for "$work/all.sub" '^0 1 ringtell/status online$' 60 || fail "no status online: $(cat "$work/all.sub")"
wait_for "$work/all.sub" '^0 1 ringtell/state idle$' || fail "no idle state at start"
start_ncid one "$ncid_port"
wait_for "$work/one.ncid" "^'300 End of connection startup\\\\r\\\\n'$" || fail "no NCID greeting: $(cat "$work/one.ncid")"
head -4 "$work/one.ncid" | tr '\n' '|' | grep -Eq "^'200 Ringtell [0-9.]+\\\\r\\\\n'\|'210 API [0-9.]+ Feature Set 1\\\\r\\\\n'\|'252 Call log empty\\\\r\\\\n'\|'300" ||
    fail "NCID greeting lines: $(cat "$work/one.ncid")"

# Discovery configs are retained and each one parses and has what Home Assistant's MQTT
# discovery requires of its component (the key lists of its documentation).
check_configs() { # PREFIX NODE BASE-TOPIC CONFIGS-FILE
    $py - "$@" <<'PY' || fail "discovery configs: $(cat "$4")"
import json, sys
prefix, node, base, path = sys.argv[1:5]
required = {  # per component: keys that must be there, with the values we send
    "sensor": {"state_topic", "unique_id", "default_entity_id", "device", "name"},
    "event": {"state_topic", "event_types", "unique_id", "default_entity_id", "device", "name"},
}
seen = {}
for line in open(path):
    _, _, topic, payload = line.rstrip("\n").split(" ", 3)
    parts = topic.split("/")
    assert parts[0] == prefix and parts[2] == node and parts[-1] == "config", topic
    component, config = parts[1], json.loads(payload)
    missing = required[component] - config.keys()
    assert not missing, (topic, missing)
    assert "object_id" not in config, topic
    assert config["default_entity_id"] == f"{component}.{node}_{parts[3]}", config
    assert config["unique_id"] == f"{node}_{parts[3]}", config
    assert config["device"]["identifiers"] == [node], config
    assert config["availability_topic"] == base + "/status", config
    assert config["state_topic"].startswith(base + "/"), config
    seen[parts[3]] = config
assert sorted(seen) == ["call", "last_call_time", "last_caller", "line_state"], sorted(seen)
assert seen["line_state"]["device_class"] == "enum"
assert seen["line_state"]["options"] == ["idle", "ringing", "talking"]
assert seen["last_call_time"]["device_class"] == "timestamp"
assert seen["call"]["event_types"] == ["incoming", "missed", "answered", "blocked"]
assert seen["call"]["state_topic"] == base + "/event"
assert "caller_name" in seen["last_caller"]["value_template"]
PY
}
retained "$mqtt_port" 4 "homeassistant/+/$node/+/config" >"$work/configs"
check_configs homeassistant "$node" ringtell "$work/configs"

# A call, its messages, its NCID lines and its end.
call() { # SIM-COMMAND JSON-REGEX NCID-REGEX
    local before
    before=$(grep -c 'RING\*-1\*' "$work/one.ncid")
    echo "$1" >&$sim_fd
    wait_for "$work/all.sub" "^0 1 ringtell/call $2$" || fail "$1: no call message: $(tail -5 "$work/all.sub")"
    wait_for "$work/all.sub" "^0 1 ringtell/last_call $2$" || fail "$1: no last_call"
    # LINE is the short label: the modem device's base name.
    wait_for "$work/one.ncid" "^'CID: \\*DATE\\*[0-9]{8}\\*TIME\\*[0-9]{4}\\*LINE\\*modem\\*$3\\*\\\\r\\\\n'$" ||
        fail "$1: no CID line: $(tail -3 "$work/one.ncid")"
    echo hangup >&$sim_fd
    # Rings may come as CIDINFO lines first; a modem cannot tell an answer, so the end is -1.
    local deadline=$((SECONDS + 60))
    until [ "$(grep -c 'RING\*-1\*' "$work/one.ncid")" -gt "$before" ] || [ $SECONDS -ge $deadline ]; do
        sleep 0.1
    done
    tail -1 "$work/one.ncid" | grep -Eq "^'CIDINFO: \\*LINE\\*modem\\*RING\\*-1\\*TIME\\*[0-9]{2}:[0-9]{2}:[0-9]{2}\\*\\\\r\\\\n'$" ||
        fail "$1: CIDINFO line: $(tail -1 "$work/one.ncid")"
    grep "'CIDINFO: " "$work/one.ncid" | grep -v 'RING\*-1\*' | grep -Eqv "^'CIDINFO: \\*LINE\\*modem\\*RING\\*[1-9][0-9]*\\*" &&
        fail "$1: ring CIDINFO lines: $(grep CIDINFO "$work/one.ncid")"
    return 0
}
time_re='"time":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})"'
line_re="\"line\":\"$work/modem\",\"line_label\":\"modem\""
call "call 5551234567 J DOE" \
    "\\{\"caller_name\":\"DOE JOHN\",\"known\":true,$line_re,\"number\":\"5551234567\",$time_re\\}" \
    'NMBR\*5551234567\*MESG\*NONE\*NAME\*DOE JOHN'
call "call 030123456 MILLER" \
    "\\{\"caller_name\":\"MILLER\",\"known\":false,$line_re,\"number\":\"030123456\",$time_re\\}" \
    'NMBR\*030123456\*MESG\*NONE\*NAME\*MILLER'
call "call P" \
    "\\{\"caller_name\":\"\",\"known\":false,$line_re,\"number\":\"BLOCKED\",$time_re\\}" \
    'NMBR\*PRIVATE\*MESG\*NONE\*NAME\*PRIVATE'
wait_for "$work/all.sub" '^0 1 ringtell/state idle$' # the last one is written with the CIDINFO
sleep_until_count() { # FILE REGEX COUNT
    local deadline=$((SECONDS + 30))
    until [ "$(grep -Ec "$2" "$1")" -ge "$3" ] || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
}
sleep_until_count "$work/all.sub" '^0 1 ringtell/state idle$' 4
[ "$(grep -c '^0 1 ringtell/state ringing$' "$work/all.sub")" -eq 3 ] || fail "ringing states: $(grep state "$work/all.sub")"
[ "$(grep -c '^0 1 ringtell/state idle$' "$work/all.sub")" -eq 4 ] || fail "idle states: $(grep state "$work/all.sub")"
[ "$(grep -c "'CID: " "$work/one.ncid")" -eq 3 ] || fail "CID lines: $(cat "$work/one.ncid")"
# One "incoming" event per call; a modem cannot tell an answer, so no second one.
[ "$(grep -c '^0 1 ringtell/event {"caller_name":.*"event_type":"incoming"' "$work/all.sub")" -eq 3 ] &&
    [ "$(grep -c '^0 1 ringtell/event ' "$work/all.sub")" -eq 3 ] || fail "events: $(grep event "$work/all.sub")"

# NCID clients that connect now get the calls above as their call log, unless they say
# no_log; what they read is checked line by line against the transcripts in the fixture.
ncid_startup() { # NAME HELLO-LINE...: the start-up lines a client reads, CR LF checked and removed
    local name=$1; shift
    timeout 30 $py - "$ncid_port" "$@" >"$work/$name.startup" 2>&1 <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=20)
s.sendall("".join(h + "\r\n" for h in sys.argv[2:]).encode())
for raw in s.makefile("rb"):
    line = raw.decode("utf-8")
    if not line.endswith("\r\n"):
        print("NO CR LF: " + repr(line)); break
    print(line[:-2], flush=True)
    if line.startswith("300 "):
        break
PY
}
transcript() { # N: the Nth transcript of the fixture
    awk -v n="$1" '/^#/ {next} /^--$/ {i++; next} i == n - 1' "$(dirname "$0")/fixtures/ncid_startup.txt"
}
check_transcript() { # NAME N
    local got=$work/$1.startup expected
    expected=$(transcript "$2")
    [ "$(wc -l <"$got")" -eq "$(wc -l <<<"$expected")" ] || fail "$1: $(cat "$got")"
    paste -d '\n' <(cat "$got") <(cat <<<"$expected") | while IFS= read -r line && IFS= read -r re; do
        grep -Eq -- "$re" <<<"$line" || { echo "$1: '$line' is not /$re/"; }
    done | grep . && fail "$1: start-up differs from the transcript"
    return 0
}
ncid_startup with_log "HELLO: IDENT: client ringtell-test 1"
check_transcript with_log 1
ncid_startup no_log "HELLO: IDENT: client ringtell-test 1" "HELLO: CMD: no_log"
check_transcript no_log 2

# A broker that has stopped reading holds up nothing: the call reaches the NCID client,
# and the broker gets its messages once it reads again.
kill -STOP "$broker"
echo "call 0401 STALLED" >&$sim_fd
wait_for "$work/one.ncid" 'NMBR\*0401\*' || fail "a stalled broker held up the call"
kill -CONT "$broker"
wait_for "$work/all.sub" '^0 1 ringtell/call \{"caller_name":"STALLED"' || fail "no call message after the stall"
echo hangup >&$sim_fd
sleep_until_count "$work/all.sub" '^0 1 ringtell/state idle$' 5

# The broker restarts without its retained messages: the daemon connects again and brings
# them back.
stop_broker
start_broker "$mqtt_port"
sleep_until_count "$log" 'MQTT: connected' 2
again=$(retained "$mqtt_port" 3 ringtell/last_call ringtell/status ringtell/state)
grep -q '^1 1 ringtell/last_call {"caller_name":"STALLED","known":false,' <<<"$again" || fail "no retained last call after the restart: $again"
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
wait_for "$work/late.sub" '^. 1 home/phone/last_call \{"caller_name":"LATE",.*"number":"030999"' || fail "call of the outage: $(cat "$work/late.sub")"
grep -q 'home/phone/call ' "$work/late.sub" && fail "an old call was sent as a new one"
stop_process "$daemon"
wait_for "$work/late.sub" '^0 1 home/phone/status offline$' || fail "no offline on a clean stop: $(cat "$work/late.sub")"
stop_broker

# A Fritz!Box tells whether a call was answered: a missed call and an answered one give an
# "incoming" event each, then "missed" and "answered" (with the seconds talked), and the
# line state goes ringing, talking, idle. Another topic and discovery prefix give their
# own node, so a second daemon on this host keeps its own entities.
mkfifo "$work/box.in"
"$bin/ringtell-modem-sim" --mode fritzbox <"$work/box.in" >"$work/box.out" 2>"$work/box.err" &
pids+=($!)
exec {box_fd}>"$work/box.in"
wait_for "$work/box.out" '://127\.0\.0\.1:[0-9]+$' 10 || fail "Fritz!Box simulator printed no URL"
box_port=$(free_port)
start_broker "$box_port"
start_sub box "$box_port" 'box/#' 'ha/#'
printf '[Settings]\nModem=%s\nServerPort=%s\nMQTTHost=127.0.0.1\nMQTTPort=%s\nMQTTTopic=box\nMQTTDiscoveryPrefix=ha\n' \
    "$(head -1 "$work/box.out")" "$(free_port)" "$box_port" >"$RINGTELL_SETTINGS"
"$bin/ringtell-service" >"$work/daemon-box.out" 2>&1 &
daemon=$!
pids+=($daemon)
wait_for "$work/box.sub" '^0 1 box/status online$' 60 || fail "box: no status online: $(cat "$work/box.sub")"
wait_for "$work/box.err" 'connected' 30 || fail "box: the daemon did not connect to the box"
box_node=${node}_box
retained "$box_port" 4 "ha/+/$box_node/+/config" >"$work/box.configs"
check_configs ha "$box_node" box "$work/box.configs"
echo "call 0301234567" >&$box_fd
wait_for "$work/box.sub" '^0 1 box/event \{.*"event_type":"incoming".*"number":"0301234567"' || fail "box: no incoming event"
echo hangup >&$box_fd
wait_for "$work/box.sub" '^0 1 box/event \{.*"event_type":"missed".*"number":"0301234567"' || fail "box: no missed event: $(cat "$work/box.sub")"
echo "call 0307654321" >&$box_fd
wait_for "$work/box.sub" '^0 1 box/event \{.*"event_type":"incoming".*"number":"0307654321"' || fail "box: no second incoming event"
echo answer >&$box_fd
wait_for "$work/box.sub" '^0 1 box/state talking$' || fail "box: no talking state: $(cat "$work/box.sub")"
echo hangup >&$box_fd
wait_for "$work/box.sub" '^0 1 box/event \{.*"duration":42,"event_type":"answered".*"line_label":"4711".*"number":"0307654321"' ||
    fail "box: no answered event: $(cat "$work/box.sub")"
sleep_until_count "$work/box.sub" '^0 1 box/state idle$' 3
[ "$(grep -c '^0 1 box/event ' "$work/box.sub")" -eq 4 ] || fail "box: events: $(grep event "$work/box.sub")"
[ "$(grep -E '^0 1 box/state ' "$work/box.sub" | cut -d' ' -f4 | tr '\n' ' ')" = "idle ringing idle ringing talking idle " ] ||
    fail "box: states: $(grep state "$work/box.sub")"
# Two calls at once on the box end one by one: the first, missed while the second still
# rings, is told then (event and history), and the line is idle only once the second,
# answered, has ended too.
echo "call 0302222222" >&$box_fd
wait_for "$work/box.sub" '^0 1 box/event \{.*"event_type":"incoming".*"number":"0302222222"' || fail "overlap: no first incoming event"
echo "call 0303333333" >&$box_fd
wait_for "$work/box.sub" '^0 1 box/event \{.*"event_type":"incoming".*"number":"0303333333"' || fail "overlap: no second incoming event"
echo "hangup 0" >&$box_fd
wait_for "$work/box.sub" '^0 1 box/event \{.*"event_type":"missed".*"number":"0302222222"' ||
    fail "overlap: the first call's end was not told while the second rang: $(grep event "$work/box.sub")"
wait_history "$work/overlap.history" $'\t030-222-2222\t[^\t]*\tunknown\tmissed\t0:00\t4711$' ||
    fail "overlap: the first call is not missed in the history while the second rings: $(cat "$work/overlap.history")"
echo "answer 1" >&$box_fd
echo "hangup 1" >&$box_fd
wait_for "$work/box.sub" '^0 1 box/event \{.*"duration":42,"event_type":"answered".*"number":"0303333333"' ||
    fail "overlap: no answered event for the second call: $(grep event "$work/box.sub")"
sleep_until_count "$work/box.sub" '^0 1 box/state idle$' 4
[ "$(grep -E '^0 1 box/state ' "$work/box.sub" | cut -d' ' -f4 | tail -4 | tr '\n' ' ')" = "ringing ringing talking idle " ] ||
    fail "overlap: states: $(grep state "$work/box.sub")"
wait_history "$work/overlap.history" $'\t030-333-3333\t[^\t]*\tunknown\tanswered\t0:42\t4711$' ||
    fail "overlap: the second call is not answered in the history: $(cat "$work/overlap.history")"
stop_process "$daemon"
stop_broker
# For the notes: what Home Assistant gets of one missed and one answered call.
[ -n "${RINGTELL_KEEP_MQTT:-}" ] && cp "$work/box.sub" "$RINGTELL_KEEP_MQTT"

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

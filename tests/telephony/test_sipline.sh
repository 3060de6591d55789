#!/usr/bin/env bash
# Black-box checks of the SIP line against a real registrar and proxy (kamailio, with a
# config of its own on loopback and digest authentication) and callers placed with sipp:
# `ringtell-service --monitor sip:...` and `--list-lines`, a wrong password, and the daemon
# on the account seen from a call-sharing client: the caller from P-Asserted-Identity,
# Remote-Party-ID or From, a withheld caller, a call answered by another registered device
# and one the caller hangs up (answered and missed in the history), and the registrar
# restarted mid-call (the line registers again and takes the next call), a registrar that
# falls silent (found by the keep-alive), one that comes up after the daemon, and TLS
# certificate checks.
set -u
. "$(dirname "$0")/../support/testlib.sh"

use_home
log=$RINGTELL_HOME/ringtell.log
scenarios=$RINGTELL_SOURCE_DIR/tests/telephony/sip
sip_port=$(free_port)
account="sip:alice@127.0.0.1:$sip_port"
password=secret

# sipp SCENARIO NAME [SIPP OPTIONS...]: runs a scenario against the registrar until it ends.
sipp_run() {
    local scenario=$1 name=$2
    shift 2
    timeout 60 sipp -sf "$scenarios/$scenario" -m 1 -i 127.0.0.1 -p "$(free_port)" -nostdin \
        -timeout 40s -timeout_error "$@" "127.0.0.1:$sip_port" >"$work/$name.sipp" 2>&1
}
# call NAME FROM IDENTITY-HEADER [SIPP OPTIONS...]: a caller who hangs up once it rings.
call() {
    local name=$1 from=$2 identity=$3
    shift 3
    sipp_run caller.xml "$name" -key from "$from" -key identity "$identity" -d 0 "$@"
}
call_line() { echo "^'CALLERID:$1\\\\r\\\\n'$"; }

start_registrar registrar "$sip_port"

# --- A wrong password: the line says why, and never shows the password.
printf '[Settings]\nSipPassword=wrong-pass-1\n' >"$RINGTELL_SETTINGS"
"$bin/ringtell-service" --monitor "$account" >"$work/refused.out" 2>"$work/refused.err"; rc=$?
[ $rc -eq 1 ] || fail "wrong password: monitor exit $rc"
grep -q "registration refused: 401 .*SipPassword" "$work/refused.err" ||
    fail "wrong password: $(cat "$work/refused.err")"
printf '[Settings]\nModem=%s\nSipPassword=wrong-pass-1\n' "$account" >"$RINGTELL_SETTINGS"
"$bin/ringtell-service" --list-lines >"$work/refused.lines" 2>&1 && fail "list-lines with a wrong password: exit 0"
grep -qF "  $account: registration refused: 401" "$work/refused.lines" ||
    fail "list-lines with a wrong password: $(cat "$work/refused.lines")"
grep -rqF wrong-pass-1 "$work"/refused.* "$RINGTELL_HOME" && fail "the password was shown"

# --- Over TLS the registrar must show a trusted certificate issued for the line's host. A
# TLS server stands in for the registrar: what it is sent shows the handshake passed.
tls_dir=$work/tls
mkdir -p "$tls_dir"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tls_dir/ca.key" -out "$tls_dir/ca.pem" \
    -days 2 -subj /CN=Test-CA >/dev/null 2>&1 || fail "no test authority"
for ip in 127.0.0.1 127.0.0.2; do
    openssl req -newkey rsa:2048 -nodes -keyout "$tls_dir/$ip.key" -out "$tls_dir/$ip.csr" \
        -subj "/CN=$ip" >/dev/null 2>&1
    openssl x509 -req -in "$tls_dir/$ip.csr" -CA "$tls_dir/ca.pem" -CAkey "$tls_dir/ca.key" \
        -CAcreateserial -out "$tls_dir/$ip.pem" -days 2 \
        -extfile <(printf 'subjectAltName=IP:%s\n' "$ip") >/dev/null 2>&1 || fail "no certificate for $ip"
done
mkfifo "$tls_dir/hold"
exec 9<>"$tls_dir/hold" # the server's input, never at its end
# tls_case CERTIFICATE-IP TRUST EXPECTED: EXPECTED is "sent" or the refusal's text.
tls_case() {
    local ip=$1 trust=$2 expected=$3 port out
    port=$(free_port)
    out=$tls_dir/$ip-$trust
    openssl s_server -accept "$port" -cert "$tls_dir/$ip.pem" -key "$tls_dir/$ip.key" -quiet \
        <&9 >"$out.server" 2>&1 &
    local server=$!
    pids+=("$server")
    port_open "$port" || fail "TLS stand-in did not listen"
    local cafile=/nonexistent
    [ "$trust" = trusted ] && cafile=$tls_dir/ca.pem
    SSL_CERT_FILE=$cafile timeout 30 "$bin/ringtell-service" --monitor \
        "sip:alice@127.0.0.1:$port;transport=tls" >"$out.mon" 2>&1
    if [ "$expected" = sent ]; then
        grep -q '^REGISTER sip:127.0.0.1' "$out.server" ||
            fail "TLS with a $trust certificate for $ip: nothing sent: $(cat "$out.mon" "$out.server")"
    else
        grep -qF "$expected" "$out.mon" || fail "TLS with a $trust certificate for $ip: $(cat "$out.mon")"
        grep -q REGISTER "$out.server" && fail "TLS with a $trust certificate for $ip: REGISTER was sent"
    fi
    kill "$server" 2>/dev/null
}
refused="the registrar's certificate is not trusted, or not issued for its name"
tls_case 127.0.0.1 trusted sent
tls_case 127.0.0.1 untrusted "$refused"
tls_case 127.0.0.2 trusted "$refused"
exec 9>&-

# --- --list-lines offers the account; --monitor prints calls and their end, over UDP and TCP.
printf '[Settings]\nModem=%s\nSipPassword=%s\n' "$account" "$password" >"$RINGTELL_SETTINGS"
"$bin/ringtell-service" --list-lines >"$work/lines" 2>&1 || fail "list-lines: $(cat "$work/lines")"
grep -qxF "$account" "$work/lines" || fail "list-lines: $(cat "$work/lines")"
for transport in udp tcp; do
    line="$account;transport=$transport"
    "$bin/ringtell-service" --monitor "$line" >"$work/$transport.mon" 2>"$work/$transport.monerr" &
    mon=$!
    pids+=("$mon")
    wait_for "$work/$transport.monerr" 'is open' 20 || fail "monitor did not open $line: $(cat "$work/$transport.monerr")"
    call "mon-$transport" '"Anna Schmidt" <sip:0301234567@127.0.0.1>' 'X-Case: from' ||
        fail "$transport monitor call: $(cat "$work/mon-$transport.sipp")"
    wait_for "$work/$transport.mon" '^STATE IDLE$' || fail "$transport monitor: no end of the call: $(cat "$work/$transport.mon")"
    expected=$(printf 'STATE OFFERING\nCALLERID number=0301234567 name=Anna Schmidt flags=12\nSTATE IDLE')
    [ "$(cat "$work/$transport.mon")" = "$expected" ] || fail "$transport monitor printed: $(cat -A "$work/$transport.mon")"
    stop_process $mon; rc=$?
    [ $rc -eq 0 ] || fail "$transport monitor: exit $rc on SIGTERM"
done

# --- The daemon on the account: what a client receives.
port=$(free_port)
printf '[Settings]\nModem=%s\nSipPassword=%s\nServerPort=%s\n' "$account" "$password" "$port" >"$RINGTELL_SETTINGS"
run_service
start_client sip "$port"
client=$work/sip.client
wait_for "$client" "Corvane IPC ready" 60 || fail "no greeting: $(cat "$client") $(cat "$work/daemon.out")"

# Where the caller is read from: name | From | identity header | what the client shows.
cases=(
    "asserted|\"Someone Else\" <sip:999@127.0.0.1>|P-Asserted-Identity: \"Anna Schmidt\" <sip:0301234567@127.0.0.1;user=phone>|030-123-4567;Anna Schmidt"
    "remote-party|<sip:999@127.0.0.1>|Remote-Party-ID: \"Carl Berg\" <sip:0302223333@127.0.0.1>;party=calling;screen=yes|030-222-3333;Carl Berg"
    "from-only|\"Bernd Maier\" <sip:0307654321@127.0.0.1>|X-Case: from|030-765-4321;Bernd Maier"
    "anonymous|\"Anonymous\" <sip:anonymous@anonymous.invalid>|X-Case: anonymous|BLOCKED;NO DATA"
    "privacy|\"Dora\" <sip:0305556666@127.0.0.1>|Privacy: id|BLOCKED;NO DATA"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name from identity shown <<<"$row"
    call "$name" "$from" "$identity" || fail "$name: $(cat "$work/$name.sipp")"
    wait_for "$client" "$(call_line "$shown")" || fail "$name: the client got: $(cat "$client")"
done
# Hung up while ringing: missed, on the line of the number called.
wait_history "$work/missed.history" $'\t030-123-4567\t[^\t]*\tunknown\tmissed\t0:00\t4711$' ||
    fail "missed call in the history: $(cat "$work/missed.history")"

# Another device of the account takes the call: answered, here as there.
device_port=$(free_port)
sipp -sf "$scenarios/device-answer.xml" -m 1 -i 127.0.0.1 -p "$device_port" -nostdin -timeout 60s \
    >"$work/device.sipp" 2>&1 &
device=$!
pids+=("$device")
sipp_run device-register.xml device-register -key device_port "$device_port" ||
    fail "the other device did not register: $(cat "$work/device-register.sipp")"
sipp_run caller-answered.xml answered -key from '<sip:0307777777@127.0.0.1>' -key identity 'X-Case: answered' ||
    fail "answered call: $(cat "$work/answered.sipp")"
wait_for "$client" "$(call_line "030-777-7777;NO DATA")" || fail "answered call: $(cat "$client")"
wait_history "$work/answered.history" $'\t030-777-7777\t[^\t]*\tunknown\tanswered\t-\t4711$' ||
    fail "answered call in the history: $(cat "$work/answered.history")"
wait "$device" || fail "the other device: $(cat "$work/device.sipp")"

# --- The registrar is restarted while a call rings: the line registers again (the new
# registrar knows nobody) and the next call arrives.
sipp -sf "$scenarios/caller.xml" -m 1 -i 127.0.0.1 -p "$(free_port)" -nostdin -d 60000 \
    -key from '<sip:0304444444@127.0.0.1>' -key identity 'X-Case: ringing' "127.0.0.1:$sip_port" \
    >"$work/ringing.sipp" 2>&1 &
ringing=$!
pids+=("$ringing")
wait_for "$client" "$(call_line "030-444-4444;NO DATA")" || fail "call before the restart: $(cat "$client")"
# All of kamailio at once, its workers too, as a crash would.
kill -9 -- "-$registrar"
wait "$registrar" 2>/dev/null
stop_process "$ringing" KILL
start_registrar registrar-2 "$sip_port"
wait_for "$work/registrar-2.log" "REGISTERED sip:alice@127.0.0.1 <sip:alice@" 30 ||
    fail "the line did not register again: $(cat "$work/registrar-2.log")"
call after-restart '<sip:0305555555@127.0.0.1>' 'X-Case: after restart' ||
    fail "call after the restart: $(cat "$work/after-restart.sipp")"
wait_for "$client" "$(call_line "030-555-5555;NO DATA")" || fail "call after the restart: $(cat "$client")"

# --- A registrar that falls silent (stopped: no answer, no refusal): the keep-alive finds
# it gone, the line says so, and it registers again once the registrar answers.
registered="REGISTERED sip:alice@127.0.0.1 <sip:alice@[^>]*>;expires=[1-9]"
before=$(grep -Ec "$registered" "$work/registrar-2.log")
kill -STOP -- "-$registrar"
wait_for "$log" "the registrar does not answer" 90 || fail "silent registrar not noticed: $(tail -5 "$log")"
kill -CONT -- "-$registrar"
wait_count "$work/registrar-2.log" "$registered" $((before + 1)) 60 ||
    fail "no registration after the silence: $(tail -5 "$log")"
call after-silence '<sip:0307777777@127.0.0.1>' 'X-Case: after silence' ||
    fail "call after the silence: $(cat "$work/after-silence.sipp")"
wait_for "$client" "$(call_line "030-777-7777;NO DATA")" || fail "call after the silence: $(cat "$client")"
grep -qF "$password" "$log" "$work/daemon.out" && fail "the password is in the log"

stop_process $daemon; rc=$?
[ $rc -eq 0 ] || fail "daemon exit $rc on SIGTERM"
stop_process "$registrar"

# --- A daemon started before its registrar (a PBX still booting) logs why the line is not
# open, and takes calls once the registrar answers.
rm -f "$log"
"$bin/ringtell-service" >"$work/late.daemon" 2>&1 &
daemon=$!
pids+=("$daemon")
start_client late "$port"
wait_for "$log" "$account.*[Nn]o answer from the registrar" 60 || fail "late registrar: no failure logged: $(cat "$log")"
start_registrar registrar-late "$sip_port"
wait_for "$work/registrar-late.log" "REGISTERED sip:alice@127.0.0.1 <sip:alice@" 30 ||
    fail "late registrar: the line did not register: $(cat "$log")"
call late '<sip:0306666666@127.0.0.1>' 'X-Case: late' || fail "late registrar: $(cat "$work/late.sipp")"
wait_for "$work/late.client" "$(call_line "030-666-6666;.*")" || fail "late registrar: no call: $(cat "$work/late.client")"
stop_process $daemon
stop_process "$registrar"

finish sipline

#!/usr/bin/env bash
# Every call a network source reports reaches every output with its own number and name,
# however soon its end or another call follows: the daemon on a simulated Fritz!Box call
# monitor and NCID server, seen by a call-sharing client, an NCID client, an MQTT
# subscriber and the history. Rows: the hang-up in the same packet as the call, 0.1 s,
# 0.3 s, 0.45 s and 0.6 s after it (the gather lasts 0.5 s); a control byte right behind
# the call; two Fritz!Box calls 0.2 s apart; the source closing right after the call.
set -u
. "$(dirname "$0")/../support/testlib.sh"

use_home
history=$RINGTELL_HOME/Calls.log
mqtt_port=$(free_port)
start_broker "$mqtt_port"

# expect_call MODE DIGITS NAME: the call in every output. NAME is what an NCID source sent;
# a Fritz!Box sends none.
expect_call() {
    local mode=$1 digits=$2 name=$3 shown
    shown=${digits:0:3}-${digits:3:3}-${digits:6}
    [ "$mode" = fritzbox ] && name='(|NO DATA)'
    wait_for "$work/$mode.client" "^'CALLERID:$shown;$name\\\\r\\\\n'$" 20 ||
        fail "$mode $digits: call sharing: $(tail -3 "$work/$mode.client")"
    wait_for "$work/$mode-ncid.client" "\\*NMBR\\*$digits\\*" 20 ||
        fail "$mode $digits: NCID: $(tail -3 "$work/$mode-ncid.client")"
    wait_for "$work/$mode.sub" "^0 1 ringtell/call \\{.*\"number\":\"$digits\"" 20 ||
        fail "$mode $digits: MQTT: $(tail -3 "$work/$mode.sub")"
    wait_for "$history" ",$shown," 20 || fail "$mode $digits: history: $(tail -3 "$history")"
}
# ended MODE COUNT: until the NCID client has seen COUNT ends of calls.
ended() { wait_count "$work/$1-ncid.client" "'CIDINFO: .*RING\\*-" "$2" 20; }

for mode in fritzbox ncid; do
    mkfifo "$work/$mode.in"
    "$bin/ringtell-modem-sim" --mode $mode <"$work/$mode.in" >"$work/$mode.out" 2>"$work/$mode.err" &
    sim=$!
    pids+=($sim)
    exec {src_fd}>"$work/$mode.in"
    wait_for "$work/$mode.out" '://127\.0\.0\.1:[0-9]+$' 10 || fail "$mode: simulator printed no URL"
    port=$(free_port)
    ncid_port=$(free_port)
    printf '[Settings]\nModem=%s\nServerPort=%s\nNCIDPort=%s\nMQTTHost=127.0.0.1\nMQTTPort=%s\n' \
        "$(head -1 "$work/$mode.out")" "$port" "$ncid_port" "$mqtt_port" >"$RINGTELL_SETTINGS"
    "$bin/ringtell-service" >"$work/$mode.daemon" 2>&1 &
    daemon=$!
    pids+=($daemon)
    start_sub $mode "$mqtt_port" 'ringtell/#'
    start_client $mode "$port"
    start_client $mode-ncid "$ncid_port"
    wait_for "$work/$mode.client" "Corvane IPC ready" 60 || fail "$mode: no greeting: $(cat "$work/$mode.daemon")"
    wait_for "$work/$mode-ncid.client" "300 End of connection startup" 60 || fail "$mode: no NCID greeting"
    wait_for "$work/$mode.err" 'connected' 30 || fail "$mode: the daemon did not connect to the source"
    wait_for "$work/$mode.sub" '^0 1 ringtell/status online$' 60 || fail "$mode: MQTT not connected"

    calls=0
    for gap in packet 0.1 0.3 0.45 0.6; do
        calls=$((calls + 1))
        digits=030111110$calls
        if [ $gap = packet ]; then
            printf 'call %s CALLER %s\nhangup\n' $digits $calls >&$src_fd
        else
            echo "call $digits CALLER $calls" >&$src_fd
            sleep $gap # the gap between the call and its end is what this row is about
            echo hangup >&$src_fd
        fi
        expect_call $mode $digits "CALLER $calls"
        ended $mode $calls || fail "$mode gap $gap: the end of the call did not go out"
    done

    if [ $mode = fritzbox ]; then
        # Two connections ringing 0.2 s apart are two calls; the line is idle when both end.
        echo "call 0302222200" >&$src_fd
        sleep 0.2 # the second call's distance from the first
        echo "call 0302222201" >&$src_fd
        expect_call $mode 0302222200 ''
        expect_call $mode 0302222201 ''
        echo hangup >&$src_fd
        ended $mode $((calls + 1)) || fail "two calls: their ends did not go out"
        line="$(date +%d.%m.%y\ %H:%M:%S);RING;0;0303333300;4711;SIP0;"
    else
        line="CID: *DATE*01012026*TIME*0900*LINE*POTS*NMBR*0303333300*MESG*NONE*NAME*CALLER 3*"
    fi
    # A control byte right behind the call: the source is dropped as garbage, the call stays.
    connections=$(grep -c connected "$work/$mode.err")
    echo "send $line\\r\\n\\x01\\n" >&$src_fd
    expect_call $mode 0303333300 'CALLER 3'
    wait_count "$work/$mode.err" connected $((connections + 1)) 30 ||
        fail "$mode: no reconnection after the control byte"

    # The source closes right after a call.
    printf 'call 0304444400 CALLER 4\nquit\n' >&$src_fd
    expect_call $mode 0304444400 'CALLER 4'

    grep -q 'CALLERID:NO DATA' "$work/$mode.client" &&
        fail "$mode: a call went out without its number: $(grep 'CALLERID:NO DATA' "$work/$mode.client")"
    stop_process $daemon
    wait $sim
    exec {src_fd}>&-
    rm -f "$history"
done
grep -q 'NO DATA' "$work"/*.sub && fail "MQTT got a placeholder: $(grep -h 'NO DATA' "$work"/*.sub)"
stop_broker

finish calls_kept

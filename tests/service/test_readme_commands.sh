#!/usr/bin/env bash
# Every ringtell-service and ringtell-callers command that README.md shows runs as written:
# each is taken from the README's command blocks ("sudo" dropped, build/bin/ read as this
# build's programs), with the unit folder in RINGTELL_UNIT_DIR, the modem simulator
# standing in for /dev/ttyACM0, its network modes for the Fritz!Box and NCID hosts, and
# kamailio for the SIP registrar.
# --monitor runs until the line is open; every other command must end with exit code 0.
# Files the commands name are given to them in the work folder.
set -u
. "$(dirname "$0")/../support/testlib.sh"
readme=${RINGTELL_SOURCE_DIR:?}/README.md

mkfifo "$work/sim.in"
"$bin/ringtell-modem-sim" --link "$work/modem" <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
exec {sim_fd}>"$work/sim.in"
wait_for "$work/sim.out" '^/dev/' 10 || fail "simulator printed no pty path"

# A simulated Fritz!Box call monitor and NCID server stand in for the hosts the README names.
for mode in fritzbox ncid; do
    mkfifo "$work/$mode.in"
    "$bin/ringtell-modem-sim" --mode $mode <"$work/$mode.in" >"$work/$mode.out" 2>"$work/$mode.err" &
    pids+=($!)
    exec {fd}>"$work/$mode.in"
    wait_for "$work/$mode.out" "^$mode://" 10 || fail "the $mode simulator printed no URL"
done
fritzbox_url=$(head -n1 "$work/fritzbox.out")
ncid_url=$(head -n1 "$work/ncid.out")
# kamailio, as in the SIP line's tests, stands in for the PBX of the SIP examples.
sip_port=$(free_port)
start_registrar kamailio "$sip_port"

export RINGTELL_UNIT_DIR=$work/units RINGTELL_LINES=$work/modem
unit=$RINGTELL_UNIT_DIR/ringtell.service

# Indented lines of the README that start (after an optional sudo) with one of the two
# programs; a trailing "# comment" is not part of the command.
grep -E '^    +(sudo +)?build/bin/ringtell-(service|callers)( |$)' "$readme" |
    sed -E 's/^ +(sudo +)?//; s/ +#.*$//' >"$work/commands"
[ "$(grep -c . "$work/commands")" -ge 8 ] || fail "too few commands found in README.md: $(cat "$work/commands")"
grep -qiE 'ringtell-service +install' "$work/commands" || fail "README.md shows no install command"
grep -qiE 'ringtell-service +uninstall' "$work/commands" || fail "README.md shows no uninstall command"

# The files the README's import examples name, from the import tests' fixtures.
fixtures=$RINGTELL_SOURCE_DIR/tests/contacts/fixtures
cp "$fixtures/several-tels.vcf" "$work/contacts.vcf"
cp "$fixtures/fritzbox.xml" "$work/phonebook.xml"
cp "$fixtures/contacts.csv" "$work/friends.csv"
cd "$work" || fail "cannot enter $work"

n=0
while IFS= read -r command; do
    n=$((n + 1))
    run=${command//build\/bin\//$bin/}
    run=${run//\/dev\/ttyACM0/$work/modem}
    run=$(sed -E "s|fritzbox://[^ ]*|$fritzbox_url|g; s|ncid://[^ ]*|$ncid_url|g;
        s|sip:([^@ ]+)@[^ ;']+|sip:\1@127.0.0.1:$sip_port|g" <<<"$run")
    if [[ $command == *--monitor* ]]; then
        # exec: $! is then the monitor itself, not a shell that would outlive the signal.
        eval "exec $run" >"$work/$n.out" 2>"$work/$n.err" </dev/null &
        monitor=$!
        pids+=($monitor)
        wait_for "$work/$n.err" ' is open$' 30 || fail "$command: $(cat "$work/$n.err")"
        kill -TERM $monitor
        wait $monitor
        continue
    fi
    eval "$run" >"$work/$n.out" 2>"$work/$n.err" </dev/null
    rc=$?
    [ $rc -eq 0 ] || fail "$command ended with $rc: $(cat "$work/$n.out" "$work/$n.err")"
    # What install and uninstall did to the unit folder.
    if [[ ${command,,} =~ ringtell-service\ +install ]]; then
        [ -s "$unit" ] || fail "$command wrote no unit"
    elif [[ ${command,,} =~ ringtell-service\ +uninstall ]]; then
        [ -e "$unit" ] && fail "$command left the unit"
    fi
done <"$work/commands"
echo "ran $n commands from README.md"
stop_process "$registrar"

finish test_readme_commands

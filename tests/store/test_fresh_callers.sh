#!/usr/bin/env bash
# Every call takes the caller list as it is on disk at that moment: a daemon started
# without Callers.DB names a caller that ringtell-callers adds later, and a change to a
# list it has read already counts from the next call on. No restart in between.
set -u
. "$(dirname "$0")/../support/testlib.sh"
tool=$bin/ringtell-callers

use_home

start_sim --ring-interval 200 --rings 2
port=$(free_port)
printf '[Settings]\nModem=%s\nServerPort=%s\n' "$work/modem" "$port" >"$RINGTELL_SETTINGS"
[ -e "$RINGTELL_HOME/Callers.DB" ] && fail "a caller list before the test"

start_notify
run_service "NOTIFY_SOCKET=$work/notify.sock"
wait_for "$work/notify.out" "READY=1.*line $work/modem open" 60 ||
    fail "the daemon did not open its line: $(cat "$work/notify.out" "$work/daemon.out")"
start_client desk "$port"
wait_for "$work/desk.client" "Corvane IPC ready" 30 || fail "no greeting: $(cat "$work/desk.client")"

# A caller added while the daemon runs on an empty list.
"$tool" add "Alice" 555-123-4567 || fail "cannot store a caller"
echo "call 5551234567" >&$sim_fd
wait_for "$work/desk.client" "CALLERID:555-123-4567;Alice" 30 ||
    fail "the added caller is not named: $(cat "$work/desk.client")"
deadline=$((SECONDS + 30))
until "$tool" history 1 | grep -q $'\tAlice\tstored\t'; do
    [ $SECONDS -ge $deadline ] && { fail "history: $("$tool" history 1)"; break; }
    sleep 0.1
done

# A caller changed in a list the daemon has read: the very next call sees the change.
"$tool" update "Alice" 555-000-1111 || fail "cannot change the caller"
"$tool" add "Bob" 555-123-4567 || fail "cannot store a second caller"
echo "call 5550001111" >&$sim_fd
wait_for "$work/desk.client" "CALLERID:555-000-1111;Alice" 30 ||
    fail "the changed number is not named: $(cat "$work/desk.client")"
echo "call 5551234567" >&$sim_fd
wait_for "$work/desk.client" "CALLERID:555-123-4567;Bob" 30 ||
    fail "the number now Bob's is not named Bob: $(cat "$work/desk.client")"

finish fresh_callers

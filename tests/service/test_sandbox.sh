#!/usr/bin/env bash
# The daemon as its systemd unit runs it, without systemd: as the unit's user (made from the
# sysusers.d file) with only the unit's supplementary group, no new privileges, no
# capabilities, and every path read-only but the ones the unit lets it write, at the paths the
# unit names (its state folder /var/lib/ringtell and the machine's settings folder). So run it
#  - opens a serial line (a pty given the serial devices' owner and mode, root:dialout 0660),
#    stores the line it chose in the machine's settings file at its first start, serves a
#    call to a client, reaches an MQTT broker and opens its web page;
#  - opens a fritzbox:// line and serves its call.
# systemd-analyze (where it is) rates the unit's exposure 2.5 or better.
# Needs root: a mount namespace, and a process of another user.
set -u
. "$(dirname "$0")/../support/testlib.sh"
src=${RINGTELL_SOURCE_DIR:?}
build=$(dirname "$bin")

if [ "$(id -u)" != 0 ]; then
    echo "SKIP: needs root (mount namespaces, another user)"
    exit 77
fi

unit=$work/ringtell.service
"$build/buildtools/unit-file" /usr/bin/ringtell-service >"$unit" || fail "unit-file failed"
value() { sed -n "s/^$1=//p" "$unit"; }

# --- The unit's rating, as "systemd-analyze security" gives it for a unit file of its own.
if command -v systemd-analyze >/dev/null; then
    (cd "$work" && systemd-analyze security --offline=true ringtell.service) >"$work/security.out" 2>&1
    exposure=$(sed -n 's/.*Overall exposure level for ringtell.service: \([0-9.]*\).*/\1/p' "$work/security.out")
    echo "systemd-analyze security: exposure $exposure"
    awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 2.5) }' ||
        fail "exposure ${exposure:-not rated} above 2.5: $(grep -v '✓' "$work/security.out" | tail -30)"
else
    echo "systemd-analyze is missing: the unit's exposure is not rated"
fi

# --- What the unit grants, read from the unit itself.
user=$(value User)
groups=$(value SupplementaryGroups)
state=$(value StateDirectory)
[ -n "$user" ] && [ "$user" != root ] || fail "the unit runs as ${user:-root}"
[ "$groups" = dialout ] || fail "SupplementaryGroups: $groups"
[ "$(value NoNewPrivileges)" = yes ] || fail "no NoNewPrivileges=yes"
grep -qx 'CapabilityBoundingSet=' "$unit" || fail "capabilities are kept"
[ "$(value ProtectSystem)" = strict ] || fail "ProtectSystem is not strict"
grep -qx "Environment=RINGTELL_HOME=%S/$state" "$unit" || fail "RINGTELL_HOME is not the state folder"
# The folders it may write besides its state folder, one a line: each ReadWritePaths word,
# unquoted, without the "-" that lets a folder be missing.
value ReadWritePaths | $py -c 'import shlex, sys
for line in sys.stdin:
    for w in shlex.split(line):
        print(w.lstrip("-"))' >"$work/writable"
settings_dir="/etc/xdg/Vel Consulting"
grep -qxF "$settings_dir" "$work/writable" || fail "$settings_dir is not writable: $(cat "$work/writable")"
[ $failures -eq 0 ] || finish test_sandbox

# The user in private copies of the account files, laid over /etc's in the namespace: the
# machine's own accounts stay as they are.
accounts=$work/accounts
mkdir -p "$accounts/etc"
cp -p /etc/passwd /etc/group /etc/shadow /etc/gshadow "$accounts/etc/" 2>/dev/null
if ! grep -q "^$user:" "$accounts/etc/passwd"; then
    if command -v systemd-sysusers >/dev/null; then
        systemd-sysusers --root="$accounts" "$src/data/ringtell.sysusers" >"$work/sysusers.out" 2>&1 ||
            fail "systemd-sysusers: $(cat "$work/sysusers.out")"
    else
        useradd --prefix "$accounts" --system --user-group --home-dir "/var/lib/$state" \
            --shell /usr/sbin/nologin "$user" || fail "useradd failed"
    fi
fi
uid=$(awk -F: -v u="$user" '$1 == u { print $3 }' "$accounts/etc/passwd")
gid=$(awk -F: -v u="$user" '$1 == u { print $4 }' "$accounts/etc/passwd")
dialout=$(awk -F: '$1 == "dialout" { print $3 }' "$accounts/etc/group")
[ -n "$uid" ] && [ -n "$dialout" ] || fail "no user $user or no group dialout"
[ $failures -eq 0 ] || finish test_sandbox

# The folders laid over /var/lib and /etc/xdg: the state folder as systemd makes it (the
# user's, 0750), the settings folder as the tmpfiles.d file makes it.
grep -qx "d \"$settings_dir\" 2775 root $user -" "$src/data/ringtell.tmpfiles" ||
    fail "the tmpfiles.d file does not make $settings_dir writable for $user"
varlib=$work/varlib
xdg=$work/xdg
mkdir -p "$varlib/$state" "$xdg/Vel Consulting"
chown "$uid:$gid" "$varlib/$state"
chmod 0750 "$varlib/$state"
chown "0:$gid" "$xdg/Vel Consulting"
chmod 2775 "$xdg/Vel Consulting"
home=$varlib/$state
# The notify socket and the pty are reached through the test's folders.
d=$work
while [ "$d" != / ] && [ "$d" != /tmp ]; do chmod o+x "$d"; d=$(dirname "$d"); done

# run_as_unit NAME: the daemon, started as the unit would start it, output in $work/NAME.out.
run_as_unit() {
    local name=$1
    unshare -m --propagation private bash -s "$accounts" "$varlib" "$xdg" "$work/writable" \
        >"$work/$name.out" 2>&1 <<'SH' &
set -e
accounts=$1 varlib=$2 xdg=$3 writable=$4
for f in passwd group shadow gshadow; do
    [ -e "$accounts/etc/$f" ] && mount --bind "$accounts/etc/$f" "/etc/$f"
done
mount --bind "$varlib" /var/lib
mount --bind "$xdg" /etc/xdg
# ProtectSystem=strict: every mount read-only but the kernel's API folders.
findmnt -rn -o TARGET | while read -r m; do
    m=$(printf '%b' "$m")
    case $m in /proc | /proc/* | /sys | /sys/* | /dev | /dev/*) continue ;; esac
    mount -o remount,bind,ro "$m" 2>/dev/null || true
done
# ProtectHome=yes: the homes are empty and closed.
for h in /home /root /run/user; do
    [ -d "$h" ] && mount -t tmpfs -o ro,mode=000 tmpfs "$h"
done
# StateDirectory= and ReadWritePaths= are writable again (those that exist).
{ echo /var/lib/ringtell; cat "$writable"; } | while read -r w; do
    [ -d "$w" ] || continue
    mount --bind "$w" "$w"
    mount -o remount,bind,rw "$w"
done
exec setpriv --reuid=ringtell --regid=ringtell --groups=dialout --no-new-privs \
    --bounding-set=-all --inh-caps=-all \
    env -i PATH=/usr/bin:/bin HOME=/var/lib/ringtell USER=ringtell LANG=C.UTF-8 \
    RINGTELL_HOME=/var/lib/ringtell NOTIFY_SOCKET="$NOTIFY_SOCKET" RINGTELL_LINES="$RINGTELL_LINES" \
    "$RINGTELL_DAEMON"
SH
    daemon=$!
    pids+=($daemon)
}

# The machine's settings file, as the unit's daemon reads it.
write_settings() {
    { echo '[Settings]'; printf '%s\n' "$@"; } >"$xdg/Vel Consulting/Ringtell.conf"
}

# The daemon is started from a copy the new user may reach, with its data files beside it
# and its modules where it looks for them from there.
cp -a "$bin" "$work/bin"
modules=$(dirname "$(find "$build" -path '*/ringtell/ringtell-web.so' | head -1)")
copied_modules=$(realpath -m "$work/bin/$(realpath --relative-to="$bin" "$modules")")
mkdir -p "$copied_modules"
cp -a "$modules/." "$copied_modules/"
# From the folder below the work folder on (lib/), so that the user may pass through.
modules_top=$work/$(realpath --relative-to="$work" "$copied_modules" | cut -d/ -f1)
chmod -R o+rX "$work/bin" "$modules_top"
export RINGTELL_DAEMON=$work/bin/ringtell-service

start_notify
chmod 666 "$work/notify.sock"
export NOTIFY_SOCKET=$work/notify.sock

# --- A serial line of group dialout; the line chosen at the first start is stored.
start_sim --ring-interval 200 --rings 2
pty=$(head -1 "$work/sim.out")
chown root:dialout "$pty"
chmod 0660 "$pty"
port=$(free_port)
web_port=$(free_port)
mqtt_port=$(free_port)
start_broker "$mqtt_port"
write_settings "ServerPort=$port" "WebPort=$web_port" "MQTTHost=127.0.0.1" "MQTTPort=$mqtt_port"
export RINGTELL_LINES=$work/modem
run_as_unit serial
wait_for "$work/notify.out" 'READY=1' 60 || fail "serial: no READY=1: $(cat "$work/serial.out")"
wait_for "$work/notify.out" "STATUS=serving port $port, line $work/modem open.*MQTT connected" 60 ||
    fail "serial: status: $(tail -3 "$work/notify.out"); $(cat "$work/serial.out")"
grep -qx "Modem=\"\{0,1\}$work/modem\"\{0,1\}" "$xdg/Vel Consulting"/Ringtell.* ||
    fail "the chosen line was not stored: $(cat "$xdg/Vel Consulting"/Ringtell.*)"
start_client serial "$port"
wait_for "$work/serial.client" "Corvane IPC ready" 60 || fail "serial: no greeting"
echo "call 5551234567 DOE JOHN" >&$sim_fd
wait_for "$work/serial.client" "^'CALLERID:555-123-4567;DOE JOHN\\\\r\\\\n'$" ||
    fail "serial: no call line: $(cat "$work/serial.client")"
wait_for "$home/Calls.log" '555-123-4567' 20 || fail "serial: the call is not in the history"
$py - "$web_port" <<'PY' >"$work/web.out" 2>&1 || fail "the web page does not answer: $(cat "$work/web.out")"
import sys, urllib.request
with urllib.request.urlopen("http://127.0.0.1:%s/" % sys.argv[1], timeout=20) as r:
    assert r.status == 200, r.status
PY
[ -s "$home/ringtell.log" ] || fail "no log in the state folder"
kill -TERM $daemon
wait $daemon
rc=$?
[ $rc -eq 0 ] || fail "serial: exit code $rc on SIGTERM: $(cat "$work/serial.out")"

# --- A Fritz!Box call monitor on the network.
mkfifo "$work/fritzbox.in"
"$bin/ringtell-modem-sim" --mode fritzbox <"$work/fritzbox.in" >"$work/fritzbox.sim" 2>"$work/fritzbox.err" &
pids+=($!)
exec {fritz_fd}>"$work/fritzbox.in"
wait_for "$work/fritzbox.sim" '://127\.0\.0\.1:[0-9]+$' 10 || fail "fritzbox: simulator printed no URL"
port=$(free_port)
write_settings "Modem=$(head -1 "$work/fritzbox.sim")" "ServerPort=$port"
export RINGTELL_LINES=
: >"$work/notify.out"
run_as_unit fritzbox
wait_for "$work/notify.out" "STATUS=serving port $port, line fritzbox://" 60 ||
    fail "fritzbox: status: $(tail -3 "$work/notify.out"); $(cat "$work/fritzbox.out")"
start_client fritzbox "$port"
wait_for "$work/fritzbox.client" "Corvane IPC ready" 60 || fail "fritzbox: no greeting"
wait_for "$work/fritzbox.err" 'connected' 30 || fail "fritzbox: the daemon did not connect"
echo "call 0301234567" >&$fritz_fd
wait_for "$work/fritzbox.client" "^'CALLERID:030-123-4567;" ||
    fail "fritzbox: no call line: $(cat "$work/fritzbox.client")"
kill -TERM $daemon
wait $daemon
rc=$?
[ $rc -eq 0 ] || fail "fritzbox: exit code $rc on SIGTERM: $(cat "$work/fritzbox.out")"

finish test_sandbox

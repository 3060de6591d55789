#!/usr/bin/env bash
# ringtell-service --set NAME=VALUE and --get NAME on the files the programs use when
# $RINGTELL_SETTINGS is not set: the machine's "Vel Consulting/Ringtell.conf" in the first
# folder of $XDG_CONFIG_DIRS (here the test's own), a person's own file in
# $XDG_CONFIG_HOME read first. Values land in [Settings] whatever section ends the file; a
# name or value that is refused stores nothing (exit code 2); a file that cannot be
# written is told (exit code 1). The daemon reads the machine's file alone.
set -u
. "$(dirname "$0")/../support/testlib.sh"

unset RINGTELL_SETTINGS
export XDG_CONFIG_DIRS=$work/etc:$work/etc2 XDG_CONFIG_HOME=$work/config
export RINGTELL_HOME=$work/home RINGTELL_LINES=
mkdir -p "$RINGTELL_HOME"
machine="$work/etc/Vel Consulting/Ringtell.conf"
own="$work/config/Vel Consulting/Ringtell.conf"
service=$bin/ringtell-service

# --- Into [Settings], though the file ends with another section; names in any case.
mkdir -p "$(dirname "$machine")"
printf '[Settings]\nMode=1\n[DDESetup]\nMail\\Type=VBS\n' >"$machine"
"$service" --set WebPort=8080 --set webaddress=0.0.0.0 --set 'Directory=Das Örtliche' \
    >"$work/set.out" 2>"$work/set.err" || fail "--set: exit code $?: $(cat "$work/set.err")"
expected=$(printf '[Settings]\nMode=1\nWebPort=8080\nWebAddress=0.0.0.0\nDirectory=Das Örtliche\n[DDESetup]\nMail\\Type=VBS')
[ "$(cat "$machine")" = "$expected" ] || fail "file after --set: $(cat -A "$machine")"
grep -qF "Stored in $machine." "$work/set.out" || fail "--set did not say where: $(cat "$work/set.out")"
[ -e "$own" ] && fail "root's --set made a file of its own"

# --- --get: the value the programs read, the default when none is stored, a person's own
# value before the machine's, and the daemon's web settings from the machine's file only.
mkdir -p "$(dirname "$own")"
printf '[Settings]\nMode=2\nWebPort=9999\n' >"$own"
"$service" --get MODE --get ServerPort --get WebPort --get Directory --get SpeakCallerInfo \
    >"$work/get.out" 2>"$work/get.err" || fail "--get: exit code $?: $(cat "$work/get.err")"
[ "$(cat "$work/get.out")" = "$(printf '2\n50134\n8080\nDas Örtliche\n0')" ] ||
    fail "--get printed: $(cat "$work/get.out")"

# --- Refused: each stores nothing and says why.
cp "$machine" "$work/machine.before"
cp "$own" "$work/own.before"
while IFS='|' read -r args message; do
    eval "\"\$service\" $args" >"$work/bad.out" 2>"$work/bad.err"
    rc=$?
    [ $rc -eq 2 ] || fail "$args: exit code $rc, not 2"
    grep -qF -- "$message" "$work/bad.err" || fail "$args: stderr: $(cat "$work/bad.err")"
    cmp -s "$machine" "$work/machine.before" && cmp -s "$own" "$work/own.before" ||
        fail "$args changed a file"
done <<'CASES'
--set Mode=2 --set NoSuchName=1|there is no setting called "NoSuchName"
--set WebPort=http|WebPort=http: not a port from 1 to 65535, nor 0 for off
--set ServerPort=0|ServerPort=0: not a port from 1 to 65535
--set ServerPort=65536|not a port from 1 to 65535
--set Mode=two|Mode=two: not a whole number
--set BlockAction=reject|BlockAction=reject: ignore or hangup
--set "Modem=$(printf 'x%.0s' $(seq 101))"|at most 100 characters
--set "Modem=$(printf 'a\nb')"|a value cannot hold a line break
--set Mode|--set takes NAME=VALUE
--get NoSuchName|there is no setting called "NoSuchName"
--set Mode=2 stray|unexpected argument 'stray'
CASES

# --- Off (0) where the setting may be off, and empty for the default, are taken.
"$service" --set NCIDPort=0 --set ServerPort= >/dev/null 2>"$work/ok.err" ||
    fail "NCIDPort=0, ServerPort=: exit code $?: $(cat "$work/ok.err")"
# The block action in any letter case.
"$service" --set "BlockAction= HangUp " >/dev/null 2>"$work/ok.err" ||
    fail "BlockAction=HangUp: exit code $?: $(cat "$work/ok.err")"
[ "$("$service" --get ServerPort)" = 50134 ] || fail "an empty ServerPort does not read as 50134"

# --- The web page's password goes to the machine's file too.
echo 'correct horse battery' | "$service" --set-web-password >"$work/pw.out" 2>&1 ||
    fail "--set-web-password: $(cat "$work/pw.out")"
grep -q '^WebPassword=' "$machine" || fail "no WebPassword in the machine's file"
grep -q '^WebPassword=' "$own" && fail "WebPassword in a person's own file"

# --- A file that cannot be written: told, with both places, and exit code 1.
printf 'a plain file' >"$work/blocked"
printf 'a plain file' >"$work/blocked2"
XDG_CONFIG_DIRS=$work/blocked XDG_CONFIG_HOME=$work/blocked2 "$service" --set Language=2 \
    >"$work/nowhere.out" 2>"$work/nowhere.err"
rc=$?
[ $rc -eq 1 ] || fail "unwritable: exit code $rc, not 1"
for b in blocked blocked2; do
    grep -qF "$work/$b/Vel Consulting/Ringtell.conf: $work/$b is not a folder" "$work/nowhere.err" ||
        fail "unwritable: stderr does not name $b: $(cat "$work/nowhere.err")"
done
grep -qF 'Settings not stored (Language)' "$RINGTELL_HOME/ringtell.log" || fail "unwritable: no log line"

# --- The daemon reads the machine's file, never a person's own: root's ServerPort=abc is
# not its port.
port=$(free_port)
"$service" --set ServerPort="$port" --set WebPort=0 >/dev/null || fail "--set ServerPort: exit code $?"
printf '[Settings]\nServerPort=abc\n' >"$own"
start_notify
NOTIFY_SOCKET=$work/notify.sock "$service" >"$work/daemon.out" 2>&1 &
daemon=$!
pids+=($daemon)
wait_for "$work/notify.out" 'READY=1' 60 || fail "daemon: no READY=1"
grep -q "STATUS=serving port $port" "$work/notify.out" || fail "daemon status: $(cat "$work/notify.out")"
kill -TERM $daemon
wait $daemon || fail "daemon: exit code $?"

# --- --help tells the settings commands and their exit codes.
"$service" --help >"$work/help.out"
grep -q -- '--set <NAME=VALUE>' "$work/help.out" || fail "--help: no --set"
grep -q -- '--set could not' "$work/help.out" || fail "--help: no exit code for --set"

finish set_get

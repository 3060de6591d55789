#!/usr/bin/env bash
# A person who is not root keeps their choices. Run as a real user made for the test, with
# the machine's settings file root's and read-only to them: their settings go to their own
# ~/.config file and survive a restart of the programs, the machine's file stays as it
# was, a value the machine's file already gives is not copied, a setting only the daemon
# reads is refused with the reason, and a write that can be stored nowhere is told (stderr,
# exit code 1, a log line). The user is removed at the end, and one left by a run that was
# killed is removed by the next run.
set -u
. "$(dirname "$0")/../support/testlib.sh"

if [ "$(id -u)" -ne 0 ]; then
    echo "test_user_settings: skipped: making a user takes root"
    exit 77
fi
for tool in useradd userdel setpriv; do
    command -v $tool >/dev/null || { echo "test_user_settings: skipped: no $tool"; exit 77; }
done

# A user of a run that was killed: its test's process is gone.
for name in $(getent passwd | cut -d: -f1 | grep -E '^rt-test-[0-9]+$'); do
    kill -0 "${name#rt-test-}" 2>/dev/null || userdel "$name" 2>/dev/null
done
user=rt-test-$$
# The test's own folder is root's alone; the user gets one they can reach.
base=$(mktemp -d /tmp/ringtell-user.XXXXXX)
chmod 755 "$base"
remove_user() {
    userdel "$user" 2>/dev/null
    rm -rf "$base"
}
trap 'cleanup; remove_user' EXIT
useradd --no-create-home --home-dir "$base/home" --shell /usr/sbin/nologin "$user" ||
    { echo "FAIL: useradd $user"; exit 1; }

mkdir -p "$base/home" "$base/data" "$base/tmp" "$base/runtime" "$base/etc/Vel Consulting"
chown "$user:" "$base/home" "$base/data" "$base/tmp" "$base/runtime"
chmod 700 "$base/runtime"
machine="$base/etc/Vel Consulting/Ringtell.conf"
own="$base/home/.config/Vel Consulting/Ringtell.conf"
printf '[Settings]\nMode=1\nLanguage=1\nServerPort=50134\n[DDESetup]\nMail\\Type=VBS\nPhone\\Type=DDE\n' >"$machine"
chmod 644 "$machine"
cp "$machine" "$work/machine.before"

# Runs a program as the user, with the XDG pair of files and no $RINGTELL_SETTINGS (each
# tool execs the next: the program keeps the process id).
as_user=(setpriv --reuid="$user" --regid="$user" --clear-groups --
    env -u RINGTELL_SETTINGS HOME="$base/home" XDG_CONFIG_DIRS="$base/etc"
    XDG_CONFIG_HOME="$base/home/.config" RINGTELL_HOME="$base/data" TMPDIR="$base/tmp"
    XDG_RUNTIME_DIR="$base/runtime" QT_QPA_PLATFORM=offscreen RINGTELL_LINES=)
as_user() { "${as_user[@]}" "$@"; }
machine_kept() { cmp -s "$machine" "$work/machine.before" || fail "$1 changed the machine's file"; }

# --- Language and a preference, stored in their own file.
as_user "$bin/ringtell-service" --set Language=2 --set SpeakCallerInfo=1 >"$work/set.out" 2>&1 ||
    fail "--set: exit code $?: $(cat "$work/set.out")"
grep -qF "Stored in $own, your own settings" "$work/set.out" || fail "--set: $(cat "$work/set.out")"
[ "$(cat "$own" 2>/dev/null)" = "$(printf '[Settings]\nLanguage=2\nSpeakCallerInfo=1')" ] ||
    fail "own file: $(cat -A "$own" 2>&1)"
[ "$(stat -c %U "$own")" = "$user" ] || fail "own file not the user's"
machine_kept "--set"

# --- What the machine's file already gives is not copied into theirs.
as_user "$bin/ringtell-service" --set Mode=1 --set Modem= >"$work/same.out" 2>&1 ||
    fail "--set of the machine's values: exit code $?: $(cat "$work/same.out")"
grep -q '^Nothing to store' "$work/same.out" || fail "unchanged values: $(cat "$work/same.out")"
cp "$own" "$work/own.before"

# --- A restart: read back by a new process.
[ "$(as_user "$bin/ringtell-service" --get language --get SpeakCallerInfo --get Mode)" = \
    "$(printf '2\n1\n1')" ] || fail "--get after a restart: $(as_user "$bin/ringtell-service" --get Language)"

# --- The desktop program starts in their language and leaves both files as they were.
"${as_user[@]}" "$bin/ringtell" >"$work/desktop.out" 2>&1 &
desktop=$!
pids+=($desktop)
wait_for "$base/data/ringtell.log" "Es wurde kein Modem" 60 ||
    fail "the desktop program did not start in German: $(cat "$base/data/ringtell.log" "$work/desktop.out" 2>&1)"
deadline=$((SECONDS + 60))
until mask=$(sed -n 's/^SigCgt:\s*//p' "/proc/$desktop/status" 2>/dev/null) &&
    [ -n "$mask" ] && (((16#$mask >> 14) & 1)); do
    [ $SECONDS -ge $deadline ] && { fail "the desktop program has no SIGTERM handler"; break; }
    sleep 0.1
done
kill -TERM $desktop
wait $desktop || fail "desktop program: exit code $?"
cmp -s "$own" "$work/own.before" || fail "the desktop program's exit changed the own file: $(cat "$own")"
machine_kept "the desktop program"

# --- The library: an exit that stores only changes, a list of links copied with its first change.
mv "$own" "$work/own.kept"
as_user "$bin/../tests/tst_usersettings" >"$work/library.out" 2>&1 ||
    fail "library: $(cat "$work/library.out")"
grep -q '^SKIP' "$work/library.out" && fail "library test skipped as the user: $(cat "$work/library.out")"
machine_kept "the library test"
mv "$work/own.kept" "$own"

# --- The daemon's own settings: refused with the reason, nothing written anywhere.
as_user "$bin/ringtell-service" --set WebPort=8080 >"$work/web.out" 2>&1
rc=$?
[ $rc -eq 1 ] || fail "--set WebPort: exit code $rc, not 1"
grep -qF "not stored: WebPort: $machine: Permission denied" "$work/web.out" ||
    fail "--set WebPort: $(cat "$work/web.out")"
grep -qF 'as root (sudo)' "$work/web.out" || fail "--set WebPort: no hint: $(cat "$work/web.out")"
echo 'correct horse battery' | as_user "$bin/ringtell-service" --set-web-password >"$work/pw.out" 2>&1
rc=$?
[ $rc -eq 1 ] || fail "--set-web-password: exit code $rc, not 1: $(cat "$work/pw.out")"
grep -qF "$machine: Permission denied" "$work/pw.out" || fail "--set-web-password: $(cat "$work/pw.out")"
grep -q 'Web' "$own" && fail "a web setting went into the own file"
machine_kept "the web settings"

# --- Stored nowhere: their own folder is not theirs to write either.
chown root: "$base/home/.config/Vel Consulting"
chmod 755 "$base/home/.config/Vel Consulting"
as_user "$bin/ringtell-service" --set Language=3 --set Directory=Example >"$work/nowhere.out" 2>&1
rc=$?
[ $rc -eq 1 ] || fail "stored nowhere: exit code $rc, not 1"
for file in "$machine" "$own"; do
    grep -qF "$file: Permission denied" "$work/nowhere.out" ||
        fail "stored nowhere: $file not named: $(cat "$work/nowhere.out")"
done
grep -q 'Settings not stored (Language, Directory)' "$base/data/ringtell.log" ||
    fail "stored nowhere: no log line: $(cat "$base/data/ringtell.log")"
[ "$(as_user "$bin/ringtell-service" --get Language)" = 2 ] || fail "stored nowhere: the language changed"
machine_kept "a write stored nowhere"

finish user_settings

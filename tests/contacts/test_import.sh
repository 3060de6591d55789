#!/usr/bin/env bash
# ringtell-callers import from the outside: the fixtures of every format, a second import
# that changes nothing, the number rule of the settings, files of every bad kind, the full
# list, and a call from the modem simulator that a client of the daemon sees with the
# imported caller's name.
set -u
. "$(dirname "$0")/../support/testlib.sh"
py=/usr/bin/python3
fixtures=$(cd "$(dirname "$0")/fixtures" && pwd)
tool="$bin/ringtell-callers"
export RINGTELL_HOME=$work/home RINGTELL_SETTINGS=$work/Ringtell.conf
mkdir -p "$RINGTELL_HOME"
db=$RINGTELL_HOME/Callers.DB

run() { # OUT-NAME ARGS...: runs the tool, stdout to $work/OUT-NAME, status in $rc
    local name=$1
    shift
    "$tool" "$@" >"$work/$name" 2>"$work/$name.err"
    rc=$?
}
has() { grep -qxF -- "$2" "$work/$1" || fail "$1: no line '$2': $(cat "$work/$1" "$work/$1.err")"; }

# --- Every fixture at once: summary, callers, pictures.
run first import "$fixtures"/*.vcf "$fixtures/fritzbox.xml" "$fixtures/contacts.csv"
[ $rc -eq 0 ] || fail "first import: exit $rc"
has first "Added: 20"
has first "Updated: 0"
has first "Skipped: 3"
has first "Failed: 0"
has first "    Anna Schmidt 123456789012345678901: number longer than 20 characters"
"$tool" list >"$work/list"
for line in $'Petra Pixel\t555-246-8024' $'Jürgen Müller-Lüdenscheid\t01715551234' \
    $'Anna Schmidt (work fax)\t030-555-0004' $'Jürgen Müller\t01717654321' \
    $'Jürgen Müller (fax)\t030-123-4568' $'Meier; Hans (mobile)\t017-055-5222' \
    $'Größe Grete\t089555444' $'Friederike Lang\t00493012345678'; do
    grep -qxF -- "$line" "$work/list" || fail "not listed: $line"
done
for pic in "Petra Pixel" "Daniel Data"; do
    file "$RINGTELL_HOME/$pic.bmp" | grep -q '199 x 200' || fail "$pic.bmp: $(file "$RINGTELL_HOME/$pic.bmp")"
done

# --- The same files again: nothing changes, everything is skipped.
cp "$db" "$work/db.before"
run second import "$fixtures"/*.vcf "$fixtures/fritzbox.xml" "$fixtures/contacts.csv"
[ $rc -eq 0 ] || fail "second import: exit $rc"
has second "Added: 0"
has second "Updated: 0"
has second "  already stored: 20"
cmp -s "$db" "$work/db.before" || fail "second import changed Callers.DB"

# --- Another number under a stored name: reported, then replaced with --update.
printf 'Name,Number\nPetra Pixel,555 000 1111\n' >"$work/moved.csv"
run moved import "$work/moved.csv"
has moved "    Petra Pixel 555-000-1111: stored with another number (import with update to replace it)"
run moved2 import --update --format csv "$work/moved.csv"
has moved2 "Updated: 1"
"$tool" find 555-000-1111 | grep -qx $'Petra Pixel\t555-000-1111' || fail "not updated"

# --- The settings say how the line reports numbers.
printf '[Settings]\nCountryCode=49\nAreaCode=030\n' >"$RINGTELL_SETTINGS"
printf 'Name;Nummer\nBerlin Local;+49 30 555 12\nHamburg;+49 (0)40 555 13\n' >"$work/rule.csv"
run rule import "$work/rule.csv"
"$tool" find 55512 | grep -qx $'Berlin Local\t55512' || fail "own area: $(cat "$work/rule")"
"$tool" find 04055513 | grep -qx $'Hamburg\t04055513' || fail "own country: $(cat "$work/rule")"
rm "$RINGTELL_SETTINGS"

# --- Wrong usage.
run usage1 import
[ $rc -eq 2 ] || fail "import without files: exit $rc"
run usage2 import --format pdf x
[ $rc -eq 2 ] || fail "unknown format: exit $rc"

# --- Bad files: a clear error or a partial import, never a crash or a hang.
head -c 100000 /dev/urandom >"$work/random.bin"
run binary import "$work/random.bin"
[ $rc -eq 1 ] || fail "binary: exit $rc"
has binary "random.bin: not a contacts file (vCard, Fritz!Box phonebook or CSV table)"
run device import --format csv /dev/zero
[ $rc -eq 1 ] || fail "/dev/zero: exit $rc"
has device "zero: not a file (a device, a pipe or a folder)"
run missing import "$work/nothing.vcf"
[ $rc -eq 1 ] || fail "missing file: exit $rc"
grep -q '^nothing.vcf: the file cannot be opened' "$work/missing" || fail "missing: $(cat "$work/missing")"

$py - "$work/bigphoto.vcf" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Big Picture\r\nTEL:040 555 14\r\nPHOTO;ENCODING=b;TYPE=JPEG:")
    chunk = "QUFB" * 19 + "\r\n "
    for _ in range(50 * 1024 * 1024 // 57):
        f.write(chunk)
    f.write("QUFB\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:After Picture\r\nTEL:040 555 15\r\nEND:VCARD\r\n")
PY
run bigphoto import "$work/bigphoto.vcf"
[ $rc -eq 0 ] || fail "50 MB picture: exit $rc"
has bigphoto "Added: 2"
has bigphoto "bigphoto.vcf: Big Picture: picture not saved: the picture is too large"

printf '<?xml version="1.0"?><phonebooks><phonebook><contact><person><realName>Xaver</realName></person><telephony><number type="home">040 555 16</number></telephony></contact><contact><person><realName>Yvonne</realName></persn></contact>' >"$work/broken.xml"
run broken import "$work/broken.xml"
[ $rc -eq 1 ] || fail "broken XML: exit $rc"
has broken "Added: 1"
grep -q '^broken.xml: line 1: broken XML, reading stopped here: ' "$work/broken" || fail "broken XML: $(cat "$work/broken")"

# A file of 100,000 contacts into a list that has room for a few hundred: everything up to
# the limit is stored and the first contact that did not fit is named.
$py - "$work/many.vcf" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    for i in range(100000):
        f.write("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Many %06d\r\nTEL:+44 20 %07d\r\nEND:VCARD\r\n" % (i, i))
PY
before=$("$tool" list | wc -l)
run many import "$work/many.vcf"
[ $rc -eq 1 ] || fail "full list: exit $rc"
fits=$((999 - before))
has many "Added: $fits"
has many "The caller list is full (999 callers). Everything before this caller is stored, this one and the rest are not: $(printf 'Many %06d' $fits)"
[ "$("$tool" list | wc -l)" -eq 999 ] || fail "not 999 callers after the full import"

# --- Killed in the middle of an import: the list is whole, and the same import again adds
# exactly what is missing.
rm -f "$db" "$RINGTELL_HOME"/*.bmp
$py - "$fixtures/photo.vcf" "$work/kill.vcf" <<'PY'
import sys
photo = [l for l in open(sys.argv[1], newline="").read().split("END:VCARD")[0].split("\r\n")
         if l.startswith("PHOTO") or l.startswith(" ")]
with open(sys.argv[2], "w", newline="") as f:
    for i in range(900):
        f.write("BEGIN:VCARD\r\nFN:Kill %03d\r\nTEL:040 556 %03d\r\n" % (i, i))
        f.write("\r\n".join(photo) + "\r\nEND:VCARD\r\n")
PY
"$tool" import "$work/kill.vcf" >"$work/killed" 2>&1 &
importer=$!
pids+=($importer)
wait_for "$db" '^Kill 0' 60 || fail "no record written: $(cat "$work/killed")"
kill -9 $importer 2>/dev/null
wait $importer 2>/dev/null
"$tool" list >"$work/kill.list" 2>&1 || fail "list after the kill: $(cat "$work/kill.list")"
stored=$(grep -c '^Kill ' "$work/kill.list")
[ "$(wc -l <"$work/kill.list")" -eq "$stored" ] || fail "list after the kill: $(head "$work/kill.list")"
run again import "$work/kill.vcf"
[ $rc -eq 0 ] || fail "import after the kill: exit $rc"
has again "Added: $((900 - stored))"
has again "  already stored: $stored"
[ "$("$tool" list | wc -l)" -eq 900 ] || fail "not 900 callers after importing again"

# --- A call from the modem simulator: the daemon's client sees the imported name.
rm -f "$db" "$RINGTELL_HOME"/*.bmp
"$tool" import "$fixtures/photo.vcf" >/dev/null || fail "photo.vcf import"
mkfifo "$work/sim.in"
"$bin/ringtell-modem-sim" --ring-interval 200 --rings 2 --link "$work/modem" <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
exec {sim_fd}>"$work/sim.in"
wait_for "$work/sim.out" '^/dev/' 10 || fail "simulator printed no pty path"
port=$(free_port)
printf '[Settings]\nModem=%s\nServerPort=%s\n' "$work/modem" "$port" >"$RINGTELL_SETTINGS"
# The daemon says READY once its line is open (the greeting may come before that).
start_notify
run_service RINGTELL_LINES= "NOTIFY_SOCKET=$work/notify.sock"
wait_for "$work/notify.out" "READY=1.*line $work/modem open" 60 ||
    fail "daemon not ready: $(cat "$work/notify.out" "$work/daemon.out")"
$py -u - "$port" >"$work/client" 2>&1 <<'PY' &
import socket, sys, time
for _ in range(600):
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
wait_for "$work/client" "IPC ready" 60 || fail "no greeting: $(cat "$work/client" "$work/daemon.out")"
echo "call 5552468024" >&$sim_fd
wait_for "$work/client" "^'CALLERID:555-246-8024;Petra Pixel\\\\r\\\\n'$" ||
    fail "no call line with the imported name: $(cat "$work/client")"

finish import

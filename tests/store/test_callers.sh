#!/usr/bin/env bash
# ringtell-callers from the outside: file creation, every command, errors and exit codes.
set -u
tool="$RINGTELL_BIN_DIR/ringtell-callers"
db="$RINGTELL_HOME/Callers.DB"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
# expect STATUS STDOUT STDERR -- command...
expect() {
  local want_rc=$1 want_out=$2 want_err=$3
  shift 3
  local out err rc
  out=$("$tool" "$@" 2>"$RINGTELL_HOME/.err"); rc=$?
  err=$(cat "$RINGTELL_HOME/.err")
  [ "$rc" = "$want_rc" ] || fail "$*: exit $rc, wanted $want_rc"
  [ "$out" = "$want_out" ] || fail "$*: output '$out', wanted '$want_out'"
  [ -z "$want_err" ] || [ "$err" = "$want_err" ] || fail "$*: error '$err', wanted '$want_err'"
}

expect 0 "" "" list
[ "$(cat "$db")" = $'[Index]\n[Defaults]\n_Entries=0' ] || fail "new file: $(cat "$db")"

expect 0 "" "" add "Zoë Ürban" "+49 30 123"
expect 0 "" "" add alice 555
expect 1 "" "Record already exists" add ALICE 556
expect 0 $'alice\t555\nZoë Ürban\t004930123' "" list
expect 0 "" "" add bob 555
expect 0 $'alice\t555\nbob\t555' "" find 555
expect 0 "" "" find 000
expect 0 "" "" update BOB 777
expect 0 $'bob\t777' "" find 777
expect 1 "" "Record not found in database" update nobody 1
expect 0 "" "" delete Alice
expect 1 "" "Record not found in database" delete alice
# The caller book's name rule: no name of the program's own files, none that leaves the folder.
expect 1 "" "This name belongs to a file of Ringtell's own and cannot be a caller's name: Index" add Index 1
expect 1 "" "This name belongs to a file of Ringtell's own and cannot be a caller's name: default" add default 1
expect 1 "" "A caller's name must not begin with [ and must not hold /, = or control characters: ../evil" add ../evil 1
expect 1 "" "Please enter the caller's name. A name must not begin with a parenthesis." add "(x)" 1
expect 0 "" "" find 1

# Names are cut to 31 characters, counting characters; a number takes up to 20.
long_name=$(printf 'ä%.0s' $(seq 40))
expect 0 "" "" add "$long_name" 12345678901234567890
expect 0 "$(printf 'ä%.0s' $(seq 31))"$'\t12345678901234567890' "" find 12345678901234567890

# add and update store the number as the line reports it (the import's rule), so that a
# call from 5551234567, shown as 555-123-4567, finds the caller however it was typed.
before=$(cat "$db")
printf '[Settings]\nCountryCode=1\n' >"$RINGTELL_SETTINGS"
for typed in "555 123 4567" "(555) 123-4567" "+1 555 123 4567" "555.123.4567"; do
  expect 0 "" "" add Dave "$typed"
  expect 0 $'Dave\t555-123-4567' "" find 555-123-4567
  expect 0 "" "" update DAVE "$typed 0"
  expect 0 $'Dave\t55512345670' "" find 55512345670
  expect 0 "" "" delete Dave
done
# What the withheld caller and a call without data show stays as typed.
expect 0 "" "" add Hidden BLOCKED
expect 0 "" "" add Silent "NO DATA"
expect 0 $'Hidden\tBLOCKED' "" find BLOCKED
expect 0 $'Silent\tNO DATA' "" find "NO DATA"
expect 0 "" "" delete Hidden
expect 0 "" "" delete Silent
# A number no line reports is refused with the reason; nothing is stored.
while IFS='|' read -r typed reason; do
  expect 1 "" "ringtell-callers: $reason" add Eve "$typed"
  expect 1 "" "ringtell-callers: $reason" update alice "$typed"
done <<'END'
555-CALL-NOW|"555-CALL-NOW": not a number a line reports (letters or signs)
123456789012345678901|"123456789012345678901": number longer than 20 characters
ABCDEFGHIJKLMNOPQRSTU|"ABCDEFGHIJKLMNOPQRSTU": number longer than 20 characters
|no telephone number
END
[ "$(cat "$db")" = "$before" ] || fail "refused numbers changed the list: $(cat "$db")"
: >"$RINGTELL_SETTINGS"

# delete takes the caller's picture along (stored spelling or as typed), and no other.
expect 0 "" "" add "Pic Owner" 1
touch "$RINGTELL_HOME/Pic Owner.bmp" "$RINGTELL_HOME/alice.bmp"
expect 0 "" "" delete "PIC OWNER"
[ -e "$RINGTELL_HOME/Pic Owner.bmp" ] && fail "delete left the picture"
[ -e "$RINGTELL_HOME/alice.bmp" ] || fail "delete took another caller's picture"

expect 2 "" "" frobnicate
expect 2 "" "" add onlyname
"$tool" --help | grep -q "find NUMBER" || fail "--help"
"$tool" --help | grep -qxF "Caller list: $db" || fail "--help does not name $db"
# The same version as the other programs print.
service_version=$("$(dirname "$tool")/ringtell-service" --version)
[ "$("$tool" --version)" = "ringtell-callers ${service_version#ringtell-service }" ] ||
  fail "--version: $("$tool" --version 2>&1)"

# The thousandth record is refused and the file stays byte for byte as it was.
{
  echo "[Index]"
  for i in $(seq 1 999); do echo "Caller $i=#"; done
  echo "[Defaults]"
  echo "_Entries=999"
  for i in $(seq 1 999); do echo "[Caller $i]"; echo "CallerID=$i"; done
} >"$db"
cp "$db" "$RINGTELL_HOME/before"
expect 1 "" "Maximum database records (999) reached" add "Caller 1000" 1000
cmp -s "$db" "$RINGTELL_HOME/before" || fail "file changed by the refused addition"
[ "$("$tool" list | wc -l)" = 999 ] || fail "999 records not listed"
expect 0 $'Caller 998\t998' "" find 998

# One line in a single-byte code page among UTF-8 lines: every name reads right, before
# and after an addition, and the addition writes the file back in UTF-8.
printf '[Index]\nZo\xc3\xab \xc3\x84rger=#\nM\xfcller=#\n[Defaults]\n_Entries=2\n[Zo\xc3\xab \xc3\x84rger]\nCallerID=1\n[M\xfcller]\nCallerID=2\n' >"$db"
expect 0 $'Müller\t2\nZoë Ärger\t1' "" list
expect 0 "" "" add Bob 3
expect 0 $'Bob\t3\nMüller\t2\nZoë Ärger\t1' "" list
iconv -f UTF-8 -t UTF-8 "$db" >/dev/null 2>&1 || fail "file not UTF-8 after add"

# A wrong count hides nothing; the next change writes the right one.
printf '[Index]\nAnn=#\nBob=#\nCid=#\n[Defaults]\n_Entries=1\n[Ann]\nCallerID=1\n[Bob]\nCallerID=2\n[Cid]\nCallerID=3\n' >"$db"
expect 0 $'Cid\t3' "" find 3
expect 0 $'Ann\t1\nBob\t2\nCid\t3' "" list
expect 0 "" "" add Dan 4
grep -qx "_Entries=4" "$db" || fail "count not corrected: $(cat "$db")"

# Entries that cannot be read are skipped with one line on standard error.
printf '[Index]\nAnn=#\nA=B\n%s=#\nCid=#\n[Defaults]\n_Entries=4\n[Ann]\nCallerID=1\n[Cid]\nCallerID=3\n' \
  "$(printf 'x%.0s' $(seq 100))" >"$db"
skipped="ringtell-callers: skipped 2 unreadable entries of [Index] in $db"
expect 0 $'Ann\t1\nCid\t3' "$skipped" list
expect 0 $'Cid\t3' "$skipped" find 3
[ "$("$tool" list 2>&1 >/dev/null | wc -l)" = 1 ] || fail "skip not reported once"

# Old Mac line ends.
printf '[Index]\rAnn=#\rBob=#\r[Defaults]\r_Entries=2\r[Ann]\rCallerID=1\r[Bob]\rCallerID=2\r' >"$db"
expect 0 $'Ann\t1\nBob\t2' "" list

# A file that is no caller list is an error and is left as it is.
printf '[Defaults]\n_Entries=0\n' >"$db"
cp "$db" "$RINGTELL_HOME/before"
expect 1 "" "Generic INI file read error" list
expect 1 "" "Generic INI file read error" add Ann 1
cmp -s "$db" "$RINGTELL_HOME/before" || fail "file without [Index] was changed"
rm "$db"
mkdir "$db"
expect 1 "" "Generic INI file read error" list
rmdir "$db"

[ "$fails" = 0 ] && echo "all passed"
exit $((fails > 0))

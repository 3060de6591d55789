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
expect 0 $'alice\t555\nZoë Ürban\t+49 30 123' "" list
expect 0 "" "" add bob 555
expect 0 $'alice\t555\nbob\t555' "" find 555
expect 0 "" "" find 000
expect 0 "" "" update BOB 777
expect 0 $'bob\t777' "" find 777
expect 1 "" "Record not found in database" update nobody 1
expect 0 "" "" delete Alice
expect 1 "" "Record not found in database" delete alice
expect 1 "" "Text not allowed in database" add Index 1

# Names are cut to 31 characters and numbers to 20, counting characters.
long_name=$(printf 'ä%.0s' $(seq 40))
expect 0 "" "" add "$long_name" 123456789012345678901234
expect 0 "$(printf 'ä%.0s' $(seq 31))"$'\t12345678901234567890' "" find 12345678901234567890

expect 2 "" "" frobnicate
expect 2 "" "" add onlyname
"$tool" --help | grep -q "find NUMBER" || fail "--help"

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

[ "$fails" = 0 ] && echo "all passed"
exit $((fails > 0))

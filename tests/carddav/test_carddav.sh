#!/usr/bin/env bash
# ringtell-callers sync against a real Radicale server on loopback: the first sync, a sync
# without changes that fetches no vCard (the server's request log shows it), contacts
# changed, renamed and deleted on the server, callers made by hand left alone, a vCard the
# import refuses, a wrong password, a server that stops mid-sync, a sync killed with
# SIGKILL, 2,000 contacts with photos (more than the list holds) and a self-signed server
# taken only with its pinned fingerprint.
set -u
. "$(dirname "$0")/../support/testlib.sh"
command -v radicale >/dev/null || { echo "radicale is not installed"; exit 77; }
tool="$bin/ringtell-callers"
export RINGTELL_HOME=$work/home RINGTELL_SETTINGS=$work/Ringtell.conf
mkdir -p "$RINGTELL_HOME"
db=$RINGTELL_HOME/Callers.DB

# Radicale NAME [LEVEL [TLS]]: its own storage, users file and log; $port_NAME, $pid_NAME.
start_radicale() {
    local name=$1 level=${2:-debug} tls=${3:-} port
    port=$(free_port)
    mkdir -p "$work/$name"
    printf 'anna:secret\n' >"$work/$name/users"
    {
        printf '[server]\nhosts = 127.0.0.1:%s\n' "$port"
        [ -n "$tls" ] && printf 'ssl = True\ncertificate = %s\nkey = %s\n' "$work/cert.pem" "$work/key.pem"
        printf '[auth]\ntype = htpasswd\nhtpasswd_filename = %s\nhtpasswd_encryption = plain\n' "$work/$name/users"
        printf '[storage]\nfilesystem_folder = %s\n' "$work/$name/storage"
        printf '[rights]\ntype = owner_only\n[logging]\nlevel = %s\nmask_passwords = True\n' "$level"
    } >"$work/$name/config"
    radicale --config "$work/$name/config" >"$work/$name/log" 2>&1 &
    pids+=($!)
    eval "pid_$name=$! port_$name=$port"
    wait_for "$work/$name/log" 'Radicale server ready' 60 || fail "$name did not start: $(tail -5 "$work/$name/log")"
}
# dav NAME METHOD PATH [CURL ARGS...]: a request as anna; prints the status.
dav() {
    local name=$1 method=$2 path=$3 port scheme=http
    shift 3
    port=$(eval echo "\$port_$name")
    [ "$name" = tls ] && scheme=https
    curl -sk -o /dev/null -w '%{http_code}' -u anna:secret -X "$method" "$@" "$scheme://127.0.0.1:$port$path"
}
make_book() { # NAME PATH
    local s
    s=$(dav "$1" MKCOL "$2" -H 'Content-Type: application/xml' --data \
        '<?xml version="1.0"?><D:mkcol xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav"><D:set><D:prop><D:resourcetype><D:collection/><C:addressbook/></D:resourcetype></D:prop></D:set></D:mkcol>')
    [ "$s" = 201 ] || fail "MKCOL $2: $s"
}
put_card() { # NAME PATH VCARD-LINES...: one card, CRLF lines
    local name=$1 path=$2 s
    shift 2
    s=$(printf '%s\r\n' BEGIN:VCARD VERSION:3.0 "$@" END:VCARD |
        dav "$name" PUT "$path" -H 'Content-Type: text/vcard' --data-binary @-)
    [[ $s == 20? ]] || fail "PUT $path: $s"
}
settings() { # NAME [PASSWORD [EXTRA LINE]]
    local port
    port=$(eval echo "\$port_$1")
    printf '[Settings]\nContactsURL=http://127.0.0.1:%s/\nContactsUser=anna\nContactsPassword=%s\n%s\n' \
        "$port" "${2:-secret}" "${3:-}" >"$RINGTELL_SETTINGS"
}
sync_now() { # OUT-NAME: a sync, its output in $work/OUT-NAME, status in $rc
    "$tool" sync >"$work/$1" 2>&1
    rc=$?
}
has() { grep -qxF -- "$2" "$work/$1" || fail "$1: no line '$2': $(cat "$work/$1")"; }
listed() { "$tool" list >"$work/list" && grep -qxF -- "$1" "$work/list"; }
png=$($py -c '
import base64, struct, zlib
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
raw = b"".join(b"\0" + b"\xff\x00\x00" * 8 for _ in range(8))
print(base64.b64encode(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 8, 8, 2, 0, 0, 0))
      + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")).decode())')

# --- The first sync: callers by the import's rules, a picture, a refused card reported.
start_radicale main
make_book main /anna/book/
put_card main /anna/book/anna.vcf UID:anna 'FN:Anna Alpha' 'TEL;TYPE=CELL:+1 555 123 4567' 'TEL;TYPE=HOME:030 1234'
put_card main /anna/book/bob.vcf UID:bob 'FN:Bob Beta' 'TEL:555 222 3333'
put_card main /anna/book/carl.vcf UID:carl 'FN:Carl Photo' 'TEL:0301111' "PHOTO;ENCODING=b;TYPE=PNG:$png"
put_card main /anna/book/dora.vcf UID:dora 'FN:Dora Nonumber' 'EMAIL:dora@example.org'
"$tool" add 'Bob Beta' 0309999 && "$tool" add 'Hand Made' 0308888 || fail "hand-made callers"
settings main
sync_now first
[ $rc -eq 0 ] || fail "first sync: exit $rc: $(cat "$work/first")"
has first "Added: 3"
has first "Removed: 0"
has first "Skipped: 2"
has first "  Dora Nonumber: no telephone number"
has first "  Bob Beta 555-222-3333: a caller of this name was stored by hand and stays as it is"
has first "vCards fetched: 4"
for line in $'Anna Alpha\t0015551234567' $'Anna Alpha (home)\t0301234' $'Carl Photo\t0301111' \
    $'Bob Beta\t0309999' $'Hand Made\t0308888'; do
    listed "$line" || fail "after the first sync, not listed: $line: $(cat "$work/list")"
done
file "$RINGTELL_HOME/Carl Photo.bmp" | grep -q 'PC bitmap' || fail "no picture for Carl Photo"
grep -q Callers.DB "$RINGTELL_HOME/ContactsSync.json" && fail "side file names the list"

# --- Nothing changed: no vCard comes over the wire, the list stays byte for byte.
cp "$db" "$work/db.before"
mark=$(wc -l <"$work/main/log")
sync_now second
[ $rc -eq 0 ] || fail "second sync: exit $rc: $(cat "$work/second")"
has second "vCards fetched: 0"
tail -n +"$((mark + 1))" "$work/main/log" >"$work/second.log"
grep -q 'REPORT request' "$work/second.log" || fail "second sync asked nothing: $(cat "$work/second.log")"
grep -q 'BEGIN:VCARD' "$work/second.log" && fail "second sync transferred vCards"
cmp -s "$db" "$work/db.before" || fail "a sync without changes changed Callers.DB"

# --- Changed, renamed, deleted and new contacts on the server; hand-made callers stay.
put_card main /anna/book/anna.vcf UID:anna 'FN:Anna Alpha' 'TEL;TYPE=CELL:+1 555 123 0000'
put_card main /anna/book/bob.vcf UID:bob 'FN:Bob Renamed' 'TEL:555 222 3333'
dav main DELETE /anna/book/carl.vcf >/dev/null
put_card main /anna/book/eve.vcf UID:eve 'FN:Eve Echo' 'TEL:0302222'
# A name that one contact gives up and another takes, in the same sync.
put_card main /anna/book/aa-home.vcf UID:home 'FN:Anna Alpha (home)' 'TEL:0305551234'
sync_now third
[ $rc -eq 0 ] || fail "third sync: exit $rc: $(cat "$work/third")"
has third "Added: 3"
has third "Updated: 1"
has third "Removed: 2"
has third "Skipped: 0"
"$tool" list >"$work/list"
expected=$(printf 'Anna Alpha\t0015551230000\nBob Beta\t0309999\nHand Made\t0308888\nBob Renamed\t555-222-3333\nEve Echo\t0302222\nAnna Alpha (home)\t030-555-1234')
[ "$(sort "$work/list")" = "$(sort <<<"$expected")" ] || fail "after the changes: $(cat "$work/list")"
[ -e "$RINGTELL_HOME/Carl Photo.bmp" ] && fail "the picture of a deleted contact stayed"

# --- The daemon syncs soon after it starts, on its own, and keeps its calls' loop free.
put_card main /anna/book/fred.vcf UID:fred 'FN:Fred Daemon' 'TEL:0304444' "PHOTO;ENCODING=b;TYPE=PNG:$png"
settings main secret "ServerPort=$(free_port)"
run_service RINGTELL_LINES=
wait_for "$RINGTELL_HOME/ringtell.log" 'Contacts synced: 1 added, 0 updated, 0 removed, 0 skipped' 120 ||
    fail "the daemon did not sync: $(cat "$work/daemon.out" "$RINGTELL_HOME/ringtell.log")"
listed $'Fred Daemon\t0304444' || fail "the daemon's sync is not in the list: $(cat "$work/list")"
stop_process $daemon
# The daemon makes no pictures: a program that does fetches that card again for its photo.
[ -e "$RINGTELL_HOME/Fred Daemon.bmp" ] && fail "the daemon made a picture"
sync_now fourth
has fourth "vCards fetched: 1"
has fourth "Updated: 1"
file "$RINGTELL_HOME/Fred Daemon.bmp" | grep -q 'PC bitmap' || fail "no picture for Fred Daemon"
dav main DELETE /anna/book/fred.vcf >/dev/null
sync_now fifth
has fifth "Removed: 1"
[ -e "$RINGTELL_HOME/Fred Daemon.bmp" ] && fail "the picture of a deleted contact stayed"

# --- Failures change nothing: a wrong password, a server that is gone.
cp "$db" "$work/db.before"
settings main Wr0ngPa55
sync_now badpass
[ $rc -eq 1 ] || fail "wrong password: exit $rc"
grep -q '401' "$work/badpass" || fail "wrong password not told: $(cat "$work/badpass")"
grep -rq Wr0ngPa55 "$work/badpass" "$RINGTELL_HOME" && fail "the password was shown"
printf '[Settings]\nContactsURL=http://127.0.0.1:%s/\n' "$(free_port)" >"$RINGTELL_SETTINGS"
sync_now down
[ $rc -eq 1 ] || fail "server down: exit $rc"
grep -q '^Contacts sync failed: ' "$work/down" || fail "server down not told: $(cat "$work/down")"
# A server whose answers are cut off in the middle of their XML.
$py - >"$work/badxml.port" 2>"$work/badxml.err" <<'PY' &
import http.server, socketserver
class Broken(http.server.BaseHTTPRequestHandler):
    def do_PROPFIND(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        body = b'<?xml version="1.0"?><d:multistatus xmlns:d="DAV:"><d:response><d:href>/</d:hr'
        self.send_response(207)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    do_REPORT = do_PROPFIND
    def log_message(self, *args): pass
server = socketserver.TCPServer(("127.0.0.1", 0), Broken)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
pids+=($!)
wait_for "$work/badxml.port" '^[0-9]+$' 30 || fail "the broken server did not start: $(cat "$work/badxml.err")"
printf '[Settings]\nContactsURL=http://127.0.0.1:%s/\n' "$(head -1 "$work/badxml.port")" >"$RINGTELL_SETTINGS"
sync_now badxml
[ $rc -eq 1 ] || fail "bad XML: exit $rc"
grep -q "^Contacts sync failed: .*XML cannot be read" "$work/badxml" || fail "bad XML not told: $(cat "$work/badxml")"
cmp -s "$db" "$work/db.before" || fail "a failed sync changed Callers.DB"

# --- 2,000 contacts with photos: the list takes 999, the rest is reported; the book is
# read in many parts, so the server can be stopped (SIGSTOP, then killed) mid-sync.
start_radicale big info
$py - "$png" >"$work/big.vcf" <<'PY'
import sys
for i in range(2000):
    sys.stdout.write("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:big%04d\r\nFN:Big %04d\r\nTEL:0407%06d\r\n"
                     "PHOTO;ENCODING=b;TYPE=PNG:%s\r\nEND:VCARD\r\n" % (i, i, i, sys.argv[1]))
PY
s=$(dav big PUT /anna/big/ -H 'Content-Type: text/vcard' --data-binary @"$work/big.vcf")
[[ $s == 20? ]] || fail "PUT of the big book: $s"
settings big
cp "$db" "$work/db.before"
"$tool" sync >"$work/stopped" 2>&1 &
syncer=$!
pids+=($syncer)
wait_for "$work/big/log" "REPORT request for '/anna/big/' with depth '1'" 120 || fail "no multiget seen"
kill -STOP "$pid_big"
ps -p $syncer >/dev/null || fail "the sync ended before the server stopped: $(cat "$work/stopped")"
kill -9 "$pid_big"
wait "$pid_big" 2>/dev/null
wait $syncer
rc=$?
[ $rc -eq 1 ] || fail "server stopped mid-sync: exit $rc: $(cat "$work/stopped")"
grep -q '^Contacts sync failed: ' "$work/stopped" || fail "stop not told: $(cat "$work/stopped")"
cmp -s "$db" "$work/db.before" || fail "a sync whose server stopped changed Callers.DB"

# Killed with SIGKILL while it fetches: the list is as before, and readable.
start_radicale big info
s=$(dav big PUT /anna/big/ -H 'Content-Type: text/vcard' --data-binary @"$work/big.vcf")
settings big
"$tool" sync >"$work/killed" 2>&1 &
syncer=$!
pids+=($syncer)
wait_for "$work/killed" '^Fetched 100 of' 120 || fail "the sync did not fetch: $(cat "$work/killed")"
kill -9 $syncer
wait $syncer 2>/dev/null
cmp -s "$db" "$work/db.before" || fail "a killed sync changed Callers.DB"
"$tool" list >/dev/null || fail "the list cannot be read after a killed sync"

# Killed as it writes: the list is either as before or holds the whole sync, never a part.
"$tool" sync >"$work/killed2" 2>&1 &
syncer=$!
pids+=($syncer)
wait_for "$work/killed2" '^Fetched 2000 of 2000' 300 || fail "the sync did not fetch all: $(cat "$work/killed2")"
kill -9 $syncer
wait $syncer 2>/dev/null
room=997 # 999 less the two made by hand; the other book's callers go with it
count=$("$tool" list | grep -c '^Big ')
[ "$count" -eq 0 ] || [ "$count" -eq $room ] || fail "a sync killed as it wrote left $count of its callers"

# And then it goes through: the list fills up, what did not fit is told, and a sync
# without changes fetches nothing while the list is full.
sync_now big.out
[ $rc -eq 1 ] || fail "full list: exit $rc"
grep -q '^The caller list is full' "$work/big.out" || fail "full list not told: $(head -20 "$work/big.out")"
[ "$("$tool" list | grep -c '^Big ')" -eq $room ] || fail "the list was not filled"
[ "$(ls "$RINGTELL_HOME" | grep -c '^Big .*\.bmp$')" -eq $room ] || fail "not every caller has its picture"
sync_now bigagain
has bigagain "vCards fetched: 0"
has bigagain "Added: 0"
# Room again (a synced caller deleted by hand): what did not fit comes in now.
gone=$("$tool" list | grep -m1 '^Big ' | cut -f1)
"$tool" delete "$gone" || fail "cannot delete $gone"
sync_now roomagain
has roomagain "Added: 1"
grep -q '^vCards fetched: 0$' "$work/roomagain" && fail "what did not fit was not fetched again"
[ "$("$tool" list | grep -c '^Big ')" -eq $room ] || fail "the room was not filled"
# The previous book is gone from this address: its callers went, the hand-made stay.
listed $'Hand Made\t0308888' || fail "hand-made caller gone"
listed $'Eve Echo\t0302222' && fail "callers of a book that is no longer synced stayed"

# --- A server without sync-collection: ETags by PROPFIND, only changed cards fetched.
mkdir -p "$work/plain"
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:p1\r\nFN:Paul Plain\r\nTEL:0305555\r\nEND:VCARD\r\n' >"$work/plain/p1.vcf"
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:p2\r\nFN:Pia Plain\r\nTEL:0306666\r\nEND:VCARD\r\n' >"$work/plain/p2.vcf"
$py "$(dirname "$0")/plain_carddav.py" "$work/plain" >"$work/plain.log" 2>"$work/plain.err" &
pids+=($!)
wait_for "$work/plain.log" '^[0-9]+$' 30 || fail "the plain server did not start: $(cat "$work/plain.err")"
# The server's own address: the book is found through its well-known address.
printf '[Settings]\nContactsURL=http://127.0.0.1:%s/\n' "$(head -1 "$work/plain.log")" >"$RINGTELL_SETTINGS"
sync_now plain1
grep -qx 'PROPFIND /.well-known/carddav' "$work/plain.log" || fail "no well-known address asked: $(cat "$work/plain.log")"
has plain1 "Added: 2"
has plain1 "Removed: $room"
grep -qx 'REPORT /book/ 2' "$work/plain.log" || fail "both cards not fetched: $(cat "$work/plain.log")"
mark=$(wc -l <"$work/plain.log")
sync_now plain2
has plain2 "vCards fetched: 0"
tail -n +"$((mark + 1))" "$work/plain.log" | grep -q '^REPORT' && fail "a sync without changes fetched cards"
sed -i 's/0306666/0307777/' "$work/plain/p2.vcf"
rm "$work/plain/p1.vcf"
mark=$(wc -l <"$work/plain.log")
sync_now plain3
has plain3 "Updated: 1"
has plain3 "Removed: 1"
tail -n +"$((mark + 1))" "$work/plain.log" | grep -qx 'REPORT /book/ 1' || fail "not only the changed card fetched"
listed $'Pia Plain\t0307777' || fail "Pia Plain not updated"
listed $'Paul Plain\t0305555' && fail "Paul Plain not removed"

# --- A self-signed server: refused, refused with another fingerprint, taken with its own.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
    -days 2 -subj /CN=127.0.0.1 >/dev/null 2>&1 || fail "no certificate"
fingerprint=$(openssl x509 -in "$work/cert.pem" -noout -fingerprint -sha256 | cut -d= -f2)
start_radicale tls debug tls
make_book tls /anna/tls/
put_card tls /anna/tls/t.vcf UID:t 'FN:Tess Tls' 'TEL:0303333'
mark=$(wc -l <"$work/tls/log")
for pin in none "$(tr 0-9A-F A-F0-9 <<<"$fingerprint")" "$fingerprint"; do
    extra=
    [ "$pin" = none ] || extra="ContactsCertificate=$pin"
    printf '[Settings]\nContactsURL=https://127.0.0.1:%s/anna/tls/\nContactsUser=anna\nContactsPassword=secret\n%s\n' \
        "$port_tls" "$extra" >"$RINGTELL_SETTINGS"
    sync_now tls.out
    if [ "$pin" = "$fingerprint" ]; then
        [ $rc -eq 0 ] || fail "pinned server refused: $(cat "$work/tls.out")"
        listed $'Tess Tls\t0303333' || fail "not synced over TLS"
    else
        grep -q '^Contacts sync failed: ' "$work/tls.out" || fail "pin $pin: taken: $(cat "$work/tls.out")"
        tail -n +"$((mark + 1))" "$work/tls/log" | grep -q 'Successful login' &&
            fail "pin $pin: the password reached the server"
    fi
done

finish carddav

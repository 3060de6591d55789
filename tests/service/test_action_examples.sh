#!/usr/bin/env bash
# The manual's worked examples of call actions, taken from the manual's own text (its
# <pre data-example=...> blocks) with only the services' addresses and the script's paths
# changed: ntfy and the Telegram bot against a local HTTP server standing in for each
# service, the shell program as the manual writes it. A daemon on the simulated modem
# takes one call with a hostile name; one on a simulated Fritz!Box, which tells how a call
# ended, a missed and an answered call.
set -u
. "$(dirname "$0")/../support/testlib.sh"
recorder=$(cd "$(dirname "$0")/../support" && pwd)/http_recorder.py
manual=${RINGTELL_SOURCE_DIR:?}/docs/manual.html

example() { # NAME: the text of the manual's example block NAME
    $py - "$manual" "$1" <<'PY'
import html.parser, sys
class Blocks(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.name, self.blocks = None, {}
    def handle_starttag(self, tag, attrs):
        if tag == "pre" and dict(attrs).get("data-example"):
            self.name = dict(attrs)["data-example"]
            self.blocks[self.name] = ""
    def handle_endtag(self, tag):
        if tag == "pre":
            self.name = None
    def handle_data(self, data):
        if self.name:
            self.blocks[self.name] += data
blocks = Blocks()
blocks.feed(open(sys.argv[1], encoding="utf-8").read())
if sys.argv[2] not in blocks.blocks:
    sys.exit("the manual has no example " + sys.argv[2])
print(blocks.blocks[sys.argv[2]])
PY
}

for service in ntfy telegram; do
    $py -u "$recorder" "$work/$service.requests" >"$work/$service.out" 2>&1 &
    pids+=($!)
    wait_for "$work/$service.out" '^[0-9]+$' 30 || fail "$service server did not start: $(cat "$work/$service.out")"
done
ntfy=http://127.0.0.1:$(head -1 "$work/ntfy.out")
telegram=http://127.0.0.1:$(head -1 "$work/telegram.out")

start_sim --ring-interval 200 --rings 2
use_home
port=$(free_port)
example program-script | sed "s|/var/lib/ringtell/call-events.txt|$work/call-events.txt|" >"$work/ringtell-call-log" ||
    fail "no script example"
chmod 755 "$work/ringtell-call-log"
{
    printf '[Settings]\nModem=%s\nServerPort=%s\n\n' "$work/modem" "$port"
    example ntfy | sed "s|https://ntfy.sh|$ntfy|"
    echo
    example telegram | sed "s|https://api.telegram.org|$telegram|"
    echo
    example program | sed "s|/usr/local/bin/ringtell-call-log|$work/ringtell-call-log|"
} >"$RINGTELL_SETTINGS" || fail "examples missing from the manual"
run_service_ready
log=$RINGTELL_HOME/ringtell.log
start_client sharing "$port"
wait_for "$work/sharing.client" "Corvane IPC ready" 60 || fail "no greeting: $(cat "$work/daemon.out")"
wait_for "$log" 'Call actions: ntfy .*, telegram .*, calllog ' || fail "actions: $(cat "$log")"

name='Ann "A\B" $(id) `id` & #?'
echo "call 5551234567 $name" >&$sim_fd
wait_for "$work/sharing.client" "CALLERID:555-123-4567;" || fail "no call line: $(cat "$work/sharing.client")"
wait_for "$work/ntfy.requests" '"answered"' || fail "ntfy: no request: $(cat "$log")"
wait_for "$work/telegram.requests" '"answered"' || fail "telegram: no request: $(cat "$log")"
wait_for "$work/call-events.txt" 'incoming' || fail "program: nothing written: $(cat "$log")"

$py - "$work/ntfy.requests" "$work/telegram.requests" "$name" <<'PY' || fail "requests: $(cat "$work"/*.requests)"
import json, sys
def only(path):
    got = [json.loads(l) for l in open(path) if '"received"' in l]
    assert len(got) == 1, got
    return got[0]
name = sys.argv[3]
ntfy = only(sys.argv[1])
assert ntfy["method"] == "POST" and ntfy["path"] == "/", ntfy
body = json.loads(ntfy["body"])
assert body == {"topic": "my-ringtell-calls", "title": "Call incoming", "message": name + " 555-123-4567",
                "tags": ["telephone_receiver"]}, body
tg = only(sys.argv[2])
assert tg["method"] == "POST" and tg["path"] == "/bot123456789:AAHexampleTokenFromBotFather/sendMessage", tg
assert tg["headers"]["content-type"] == "application/json", tg
body = json.loads(tg["body"])
assert body == {"chat_id": 987654321, "text": "Call from %s (555-123-4567) on modem" % name}, body
PY
IFS=$'\t' read -r when event number written <"$work/call-events.txt"
[ "$event|$number|$written" = "incoming|555-123-4567|$name" ] || fail "program wrote: $(cat -A "$work/call-events.txt")"
[[ $when =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T ]] || fail "time: $when"
grep -q 'AAHexampleToken' "$log" "$work/daemon.out" && fail "the bot's token was logged"
grep -q "Action telegram: 127.0.0.1:[0-9]* answered 200" "$log" || fail "telegram not logged: $(cat "$log")"
echo "hangup" >&$sim_fd
stop_process "$daemon"

# The same examples on a Fritz!Box line: ntfy hears of the missed call too, the script of
# both ends.
mkfifo "$work/box.in"
"$bin/ringtell-modem-sim" --mode fritzbox <"$work/box.in" >"$work/box.out" 2>"$work/box.err" &
pids+=($!)
exec {box_fd}>"$work/box.in"
wait_for "$work/box.out" '://127\.0\.0\.1:[0-9]+$' 10 || fail "Fritz!Box simulator printed no URL"
sed -i "s|^Modem=.*|Modem=$(head -1 "$work/box.out")|" "$RINGTELL_SETTINGS"
: >"$work/call-events.txt"
: >"$work/ntfy.requests"
: >"$log"
"$bin/ringtell-service" >"$work/daemon-box.out" 2>&1 &
daemon=$!
pids+=($daemon)
wait_for "$work/box.err" 'connected' 60 || fail "box: the daemon did not connect: $(cat "$log")"
echo "call 0301234567" >&$box_fd
wait_for "$work/call-events.txt" $'\tincoming\t030-123-4567\t' || fail "box: no incoming: $(cat "$log")"
echo hangup >&$box_fd
wait_for "$work/call-events.txt" $'\tmissed\t030-123-4567\t' || fail "box: no missed: $(cat "$log")"
echo "call 0307654321" >&$box_fd
wait_for "$work/call-events.txt" $'\tincoming\t030-765-4321\t' || fail "box: no second incoming: $(cat "$log")"
echo answer >&$box_fd
echo hangup >&$box_fd
wait_for "$work/call-events.txt" $'\tanswered\t030-765-4321\t' || fail "box: no answered: $(cat "$work/call-events.txt" "$log")"
wait_count "$work/ntfy.requests" '"answered"' 3 || fail "box: ntfy: $(cat "$work/ntfy.requests")"
$py - "$work/ntfy.requests" <<'PY' || fail "box: ntfy requests: $(cat "$work/ntfy.requests")"
import json, sys
got = [json.loads(json.loads(l)["body"]) for l in open(sys.argv[1]) if '"received"' in l]
titles = sorted((b["title"], b["message"]) for b in got)
assert titles == [("Call incoming", " 030-123-4567"), ("Call incoming", " 030-765-4321"),
                  ("Call missed", " 030-123-4567")], titles
PY
[ "$(cut -f2,3 "$work/call-events.txt" | tr '\t\n' ' |')" = "incoming 030-123-4567|missed 030-123-4567|incoming 030-765-4321|answered 030-765-4321|" ] ||
    fail "box: the script wrote: $(cat "$work/call-events.txt")"
stop_process "$daemon"

finish action_examples

#!/usr/bin/env bash
# Black-box checks of the daemon's web API with the modem simulator as its line: sessions
# and CSRF tokens, the caller list through the API (and ringtell-callers seeing it), the
# block list, picture
# uploads (re-encoded; not a picture; 10 MB), the push channel and a call on it, request
# limits, AllowedClients, the password, the refusal to open beyond this machine without
# one, and TLS.
set -u
. "$(dirname "$0")/../support/testlib.sh"
py=/usr/bin/python3
here=$(cd "$(dirname "$0")" && pwd)
export PYTHONPATH=$here


# The page lives in the daemon, which still links no Qt Gui or Widgets.
ldd "$bin/ringtell-service" | grep -E 'libQt6(Gui|Widgets)' && fail "ringtell-service links Qt Gui or Widgets"

mkfifo "$work/sim.in"
"$bin/ringtell-modem-sim" --ring-interval 200 --rings 2 --link "$work/modem" <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
exec {sim_fd}>"$work/sim.in"
wait_for "$work/sim.out" '^/dev/' 10 || fail "simulator printed no pty path"

use_home
log=$RINGTELL_HOME/ringtell.log

# start_daemon NAME SETTINGS-LINES...: a daemon with the given settings; waits for its web
# page line in the log (or for its refusal) and leaves its pid in $daemon.
start_daemon() {
    local name=$1; shift
    printf '[Settings]\nModem=%s\nServerPort=%s\n' "$work/modem" "$(free_port)" >"$RINGTELL_SETTINGS"
    printf '%s\n' "$@" >>"$RINGTELL_SETTINGS"
    : >"$log"
    "$bin/ringtell-service" >"$work/$name.out" 2>&1 &
    daemon=$!
    pids+=($daemon)
    wait_for "$log" 'Web page|web page' 60 || fail "$name: no web page line in the log"
}
stop_daemon() { stop_process "$daemon"; }

# --- Without a password, on this machine: the whole API.
port=$(free_port)
start_daemon open "WebPort=$port" "WebRequestLimit=100000"
grep -q "Web page at http://127.0.0.1:$port/" "$log" || fail "log: $(cat "$log")"
wait_for "$log" "msgNoModems|line|Line" 5 >/dev/null
$py - "$port" "$work/sim.in" "$bin/ringtell-callers" <<'PY' || fail "API checks"
import fcntl, os, subprocess, sys, threading, time, urllib.parse
from webclient import Page, WebSocket, bitmap
port, sim, tool = int(sys.argv[1]), sys.argv[2], sys.argv[3]
failed = 0
def check(ok, what):
    global failed
    if not ok:
        failed += 1
        print("FAIL:", what)

p = Page(port)
status, _, _ = p.request("GET", "/api/status")
check(status == 401, "status without a session: %d" % status)
status, info = p.session()
check(status == 200 and info["authenticated"] and not info["passwordRequired"], "session: %r" % info)
check(p.cookie is not None, "no session cookie")
_, headers, _ = Page(port).request("GET", "/api/session")
cookie = headers.get("set-cookie", "")
check("HttpOnly" in cookie and "SameSite=Strict" in cookie, "cookie flags: " + cookie)

status, _, st = p.request("GET", "/api/status")
check(status == 200 and st["lineKind"] == "Modem" and st["serving"], "status: %r" % st)

# Every state-changing request needs the session's token.
for token, what in ((None, "no token"), ("wrong", "a wrong token")):
    h = {"X-CSRF-Token": token} if token else {}
    status, _, body = p.request("POST", "/api/callers", {"name": "DOE JOHN", "number": "555-123-4567"},
                                headers=h, csrf=False)
    check(status == 403, "add with %s: %d" % (what, status))
status, _, body = Page(port).request("POST", "/api/callers", {"name": "X", "number": "1"})
check(status == 401, "add without a session: %d" % status)
status, _, _ = p.request("POST", "/api/callers", {"name": "X", "number": "1"},
                         headers={"Origin": "http://evil.example"})
check(status == 403, "add from another site's page: %d" % status)
status, _, _ = p.request("GET", "/api/status", headers={"Host": "evil.example:%d" % port})
check(status == 403, "a foreign host name without a password: %d" % status)

# Each path and method with a valid session: a path the API has but not with that method
# is 405, a path it does not have is 404, the push channel asked without an upgrade is 426.
for method, path, want in (("GET", "/api/login", 405), ("PATCH", "/api/callers", 405),
                           ("GET", "/api/callers/X", 405), ("DELETE", "/api/callers/X/picture", 405),
                           ("GET", "/api/callers/X/other", 405), ("GET", "/api/callers/X/picture/y", 404),
                           ("GET", "/api/logout", 404), ("POST", "/api/status", 404),
                           ("POST", "/api/calls/last", 404), ("GET", "/api/nothing", 404),
                           ("GET", "/api/events", 426), ("POST", "/live", 405), ("GET", "/nothing", 404)):
    status, _, _ = p.request(method, path, raw=True)
    check(status == want, "%s %s: %d, wanted %d" % (method, path, status, want))

status, _, body = p.request("POST", "/api/callers", {"name": "DOE JOHN", "number": "555-123-4567"})
check(status == 201 and body == {"name": "DOE JOHN", "number": "555-123-4567"}, "add: %d %r" % (status, body))
status, _, body = p.request("POST", "/api/callers", {"name": "doe john", "number": "1"})
check(status == 409 and body.get("error"), "add twice: %d %r" % (status, body))
status, _, body = p.request("POST", "/api/callers", b"{not json", headers={"Content-Type": "application/json"})
check(status == 400, "add with a body that is no JSON: %d" % status)
status, _, body = p.request("POST", "/api/callers", {"name": "A" * 40, "number": "1" * 20})
check(status == 201 and body == {"name": "A" * 31, "number": "1" * 20}, "name cut to 31: %r" % body)
# Numbers are stored as the line reports them, so that the caller is found when they call;
# one that no line reports is refused with the reason, and nothing is stored.
for number, stored in (("555 123 4567", "555-123-4567"), ("(555) 123-4568", "555-123-4568"),
                       ("NO DATA", "NO DATA"), ("1" * 21, None), ("555-CALL-NOW", None), ("", None)):
    status, _, body = p.request("POST", "/api/callers", {"name": "NUMBER TEST", "number": number})
    if stored:
        check(status == 201 and body["number"] == stored, "add %r: %d %r" % (number, status, body))
        p.request("DELETE", "/api/callers/NUMBER%20TEST")
    else:
        check(status == 400 and number in body.get("error", ""), "add %r: %d %r" % (number, status, body))
status, _, body = p.request("PUT", "/api/callers/" + "A" * 31, {"number": "555 CALL"})
check(status == 400 and "555 CALL" in body.get("error", ""), "update to no number: %d %r" % (status, body))
status, _, body = p.request("GET", "/api/callers?q=number%20test")
check(body["callers"] == [], "a refused caller was stored: %r" % body)
status, _, body = p.request("PUT", "/api/callers/" + "a" * 31, {"number": "555.765.4321"})
check(status == 200 and body["number"] == "555-765-4321", "update as the line reports: %d %r" % (status, body))
status, _, body = p.request("PUT", "/api/callers/" + "A" * 31, {"number": "999"})
check(status == 200 and body["number"] == "999", "update: %d %r" % (status, body))
status, _, body = p.request("PUT", "/api/callers/NOBODY", {"number": "999"})
check(status == 404, "update of nobody: %d %r" % (status, body))
status, _, body = p.request("GET", "/api/callers?q=doe")
check(status == 200 and [c["name"] for c in body["callers"]] == ["DOE JOHN"], "search: %r" % body)
status, _, body = p.request("GET", "/api/callers?number=555-123-4567")
check([c["name"] for c in body["callers"]] == ["DOE JOHN"], "find: %r" % body)

# Pictures: re-encoded, never stored as sent.
sent = bitmap(3, 2, trailer=b"<script>alert(1)</script>")
status, _, _ = p.request("PUT", "/api/callers/DOE%20JOHN/picture", sent, {"Content-Type": "image/bmp"})
check(status == 204, "picture upload: %d" % status)
status, headers, stored = p.request("GET", "/api/callers/doe%20john/picture", raw=True)
check(status == 200 and headers.get("content-type") == "image/bmp", "picture: %d %r" % (status, headers))
check(stored == bitmap(3, 2), "picture not re-encoded: %r" % stored[-40:])
status, _, body = p.request("PUT", "/api/callers/DOE%20JOHN/picture", b"GIF89a not a bitmap")
check(status == 415 and body.get("error"), "not a picture: %d %r" % (status, body))
status, _, _ = p.request("PUT", "/api/callers/NOBODY/picture", bitmap(1, 1))
check(status == 404, "picture of nobody: %d" % status)
# The caller book's name rule: a name that would replace the default picture, leave the
# folder, or that holds half a character (stored as "?" otherwise) is refused with the reason.
default_picture = p.request("GET", "/api/pictures/default", raw=True)[2]
for name in ("Default", "DEFAULT", "../evil", "a/b", "(x)", "Ann \ud800"):
    status, _, body = p.request("POST", "/api/callers", {"name": name, "number": "7"})
    check(status == 400 and body.get("error"), "add %r: %d %r" % (name, status, body))
    status, _, body = p.request("PUT", "/api/callers/%s/picture" % urllib.parse.quote(name, safe="", errors="surrogatepass"), bitmap(1, 1))
    check(status == 404, "picture for %r: %d %r" % (name, status, body))
check(p.request("GET", "/api/callers?number=7")[2]["callers"] == [], "a refused name was stored")
check(p.request("GET", "/api/pictures/default", raw=True)[2] == default_picture, "the default picture changed")
status, _, body = p.request("PUT", "/api/callers/DOE%20JOHN/picture", b"B" * (10 * 1024 * 1024))
check(status == 413, "10 MB upload: %d" % status)
status, _, _ = p.request("GET", "/api/status", headers={"X-Filler": "x" * 20000})
check(status == 431, "oversized headers: %d" % status)
status, _, _ = p.request("GET", "/api/status")
check(status == 200, "still answering after the refusals: %d" % status)

# The push channel: only with the session, only from our own pages.
ws = WebSocket(port)
check(ws.status == 401, "push channel without a session: %d" % ws.status)
ws = WebSocket(port, p.cookie, origin="http://evil.example")
check(ws.status == 403, "push channel from another site: %d" % ws.status)
ws = WebSocket(port, p.cookie, origin="http://127.0.0.1:%d" % port)
check(ws.status == 101, "push channel: %d" % ws.status)
hello = ws.message()
check(hello["type"] == "hello", "first message: %r" % hello)
with open(sim, "w") as f:
    f.write("call 5551234567 DOE JOHN\n")
call = ws.message()
check(call["type"] == "call" and call["number"] == "555-123-4567" and call["known"]
      and call["callers"][0]["name"] == "DOE JOHN", "call event: %r" % call)
with open(sim, "w") as f:
    f.write("call 5559876543 SMITH ANN\n")
call = ws.message()
check(not call["known"] and call["name"] == "SMITH ANN" and call["picture"] == "/api/pictures/default",
      "unknown caller: %r" % call)
status, _, body = p.request("GET", "/api/calls/last")
check(body["call"]["number"] == "555-987-6543", "last call: %r" % body)
status, _, st = p.request("GET", "/api/status")
check(st["pageClients"] == 1, "page clients: %r" % st)

# The call history, newest first, as the daemon recorded it.
status, _, h = p.request("GET", "/api/calls?page=0&size=1")
check(status == 200 and h["total"] == 2 and h["pages"] == 2 and len(h["calls"]) == 1
      and h["calls"][0]["number"] == "555-987-6543" and not h["calls"][0]["known"],
      "history page 0: %d %r" % (status, h))
status, _, h = p.request("GET", "/api/calls?page=1&size=1")
check(h["calls"][0]["name"] == "DOE JOHN" and h["calls"][0]["known"], "history page 1: %r" % h)
status, _, h = p.request("GET", "/api/calls?q=smith")
check([c["name"] for c in h["calls"]] == ["SMITH ANN"], "history filter: %r" % h)
# A modem cannot tell whether a call was answered: no call counts as missed.
check(h["calls"][0].get("outcome") == "unknown" and h["calls"][0].get("duration", 0) is None,
      "history outcome: %r" % h)
status, _, h = p.request("GET", "/api/calls?missed=1")
check(status == 200 and h["total"] == 0 and h["calls"] == [], "missed only: %r" % h)
for bad in ("page=-1", "size=0", "size=100000", "page=x"):
    status, _, _ = p.request("GET", "/api/calls?" + bad)
    check(status == 400, "history with %s: %d" % (bad, status))

# The block list, by the number as the page shows it: only with the session and its token.
for method in ("PUT", "DELETE"):
    status, _, _ = Page(port).request(method, "/api/blocked/555-987-6543")
    check(status == 401, "%s /api/blocked without a session: %d" % (method, status))
    status, _, _ = p.request(method, "/api/blocked/555-987-6543", csrf=False)
    check(status == 403, "%s /api/blocked without the token: %d" % (method, status))
status, _, body = p.request("PUT", "/api/blocked/555%20987%206543")
check(status == 200 and body == {"entry": "555 987 6543", "blocked": True}, "block: %d %r" % (status, body))
status, _, body = p.request("GET", "/api/blocked/5559876543")
check(status == 200 and body["blocked"], "a blocked number written another way: %d %r" % (status, body))
# Each row of the history and of the caller list says whether its number is listed.
status, _, h = p.request("GET", "/api/calls")
check([(c["number"], c["blocked"]) for c in h["calls"]] == [("555-987-6543", True), ("555-123-4567", False)],
      "history rows: %r" % h["calls"])
status, _, body = p.request("GET", "/api/callers?q=doe")
check(body["callers"][0]["blocked"] is False, "caller list row: %r" % body)
# A withheld caller as the page shows it stands for every withheld call; anything that is
# no number is refused with the reason, and nothing is listed.
for number, want, reason in (("BLOCKED", 200, None), ("555-CALL-NOW", 400, "digits"),
                             ("%2ALOTTERY%2A", 400, "not a number"), ("1" * 201, 400, "at most"),
                             ("555%0A1", 400, "control"), ("%20", 400, "no number")):
    status, _, body = p.request("PUT", "/api/blocked/" + number)
    check(status == want and (reason is None or reason in body.get("error", "")),
          "block %r: %d %r" % (number, status, body))
status, _, body = p.request("GET", "/api/blocked")
check(body == {"entries": ["555 987 6543", "WITHHELD"]}, "block list: %r" % body)
status, _, body = p.request("DELETE", "/api/blocked/555-987-6543")
check(status == 200 and body == {"entry": "555-987-6543", "blocked": False}, "unblock: %d %r" % (status, body))
status, _, body = p.request("DELETE", "/api/blocked/555-987-6543")
check(status == 404 and "not listed" in body.get("error", ""), "unblock twice: %d %r" % (status, body))
for method, path, want in (("POST", "/api/blocked", 405), ("POST", "/api/blocked/1", 405),
                           ("GET", "/api/blocked/1/x", 404)):
    status, _, _ = p.request(method, path, raw=True)
    check(status == want, "%s %s: %d, wanted %d" % (method, path, status, want))

# A call that comes while the history is read goes out without waiting for the read. The
# read waits for the lock on Calls.log that this test holds (as another program's append
# holds it); the page's request goes first, then the call. Held up in the same way, the
# call's own append lets its event out only once the lock gives way, so the answer, read
# beside the event loop, must come after the event; a read on the event loop answers first.
history = open(os.path.join(os.environ["RINGTELL_HOME"], "Calls.log"), "ab")
fcntl.flock(history, fcntl.LOCK_EX)
history.write(b"\n")  # a changed file: the page's request reads it again
history.flush()
order = []
reader = Page(port)
reader.cookie = p.cookie
def ask():
    status, _, h = reader.request("GET", "/api/calls?page=0&size=1")
    order.append(("answer", status))
asking = threading.Thread(target=ask)
asking.start()
with open(sim, "w") as f:
    f.write("call 5554443333 WHILE READING\n")
call = ws.message()
order.append(("call", call.get("number")))
fcntl.flock(history, fcntl.LOCK_UN)
history.close()
asking.join(60)
check(order == [("call", "555-444-3333"), ("answer", 200)],
      "a call while the history is read: %r" % order)

# A caller that ringtell-callers adds while the daemon runs is known at the next call, with
# the number written as the person had it.
subprocess.run([tool, "add", "DAVE ROE", "555 222 3333"], check=True)
with open(sim, "w") as f:
    f.write("call 5552223333\n")
call = ws.message()
check(call["known"] and call["name"] == "DAVE ROE" and call["picture"] == "/api/callers/DAVE%20ROE/picture"
      and [c["name"] for c in call["callers"]] == ["DAVE ROE"], "caller added from the terminal: %r" % call)

status, _, _ = p.request("DELETE", "/api/callers/DOE%20JOHN")
check(status == 204, "delete: %d" % status)
status, _, _ = p.request("GET", "/api/callers/DOE%20JOHN/picture", raw=True)
check(status == 404, "picture of a deleted caller: %d" % status)
status, _, _ = p.request("POST", "/api/logout")
check(status == 204, "logout: %d" % status)
status, _, _ = p.request("GET", "/api/status")
check(status == 401, "status after logout: %d" % status)
sys.exit(1 if failed else 0)
PY
# The list the API changed is the one ringtell-callers keeps.
"$bin/ringtell-callers" list >"$work/list.out" 2>&1
grep -q "^AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA	999$" "$work/list.out" || fail "ringtell-callers list: $(cat "$work/list.out")"
grep -q "DOE JOHN" "$work/list.out" && fail "deleted caller still listed"
"$bin/ringtell-callers" blocked >"$work/blocked.out" 2>&1
[ "$(cat "$work/blocked.out")" = WITHHELD ] || fail "ringtell-callers blocked: $(cat "$work/blocked.out")"
[ -e "$RINGTELL_HOME/DOE JOHN.bmp" ] && fail "picture left behind by the delete"
stop_daemon

# --- Request limit: the sixth request of the minute is refused with Retry-After.
port=$(free_port)
start_daemon limit "WebPort=$port" "WebRequestLimit=5"
$py - "$port" <<'PY' || fail "request limit"
import sys
from webclient import Page
p = Page(int(sys.argv[1]))
codes = [p.request("GET", "/api/texts")[0] for _ in range(5)]
status, headers, _ = p.request("GET", "/api/texts")
ok = codes == [200] * 5 and status == 429 and int(headers.get("retry-after", "0")) > 0
print("" if ok else "FAIL: %r then %d %r" % (codes, status, headers))
sys.exit(0 if ok else 1)
PY
stop_daemon

# --- Every text the pages ask for is served in the daemon's language.
port=$(free_port)
start_daemon texts "WebPort=$port"
$py - "$port" "$RINGTELL_SOURCE_DIR/src/web/pages" <<'PY' || fail "page texts"
import glob, re, sys
from webclient import Page
status, _, body = Page(int(sys.argv[1])).request("GET", "/api/texts")
served = body["texts"]
used = set()
for path in glob.glob(sys.argv[2] + "/*.html"):
    used |= set(re.findall(r'data-tp?="(msg\w+)"', open(path, encoding="utf-8").read()))
for path in glob.glob(sys.argv[2] + "/*.js"):
    used |= set(re.findall(r"'(msg\w+)'", open(path, encoding="utf-8").read()))
missing = sorted(k for k in used if not served.get(k))
print("FAIL: not served: %s" % missing if missing else "")
sys.exit(1 if missing or status != 200 else 0)
PY
stop_daemon

# --- Beyond this machine without a password: refused, and said why.
port=$(free_port)
start_daemon nopassword "WebPort=$port" "WebAddress=0.0.0.0"
grep -q "no password is set.*WebAddress=0.0.0.0" "$log" || fail "no reason in the log: $(cat "$log")"
grep -q "no password is set" "$work/nopassword.out" || fail "no reason on stderr: $(cat "$work/nopassword.out")"
$py -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), timeout=5)" 2>/dev/null &&
    fail "the web page listens without a password"
stop_daemon

# --- The password: set from stdin, stored as a salted digest, never logged.
printf 'too short\n' | "$bin/ringtell-service" --set-web-password >/dev/null 2>&1 ||
    fail "--set-web-password refused a password of 9 characters"
printf 'short\n' | "$bin/ringtell-service" --set-web-password >/dev/null 2>&1 &&
    fail "--set-web-password took a password of 5 characters"
printf 'correct horse battery\n' | "$bin/ringtell-service" --set-web-password >"$work/setpw.out" 2>&1 ||
    fail "--set-web-password: $(cat "$work/setpw.out")"
digest=$(sed -n 's/^WebPassword=//p' "$RINGTELL_SETTINGS")
case "$digest" in pbkdf2-sha256\$*) ;; *) fail "stored password: $digest" ;; esac
grep -q "correct horse" "$RINGTELL_SETTINGS" && fail "the password itself is stored"

port=$(free_port)
start_daemon password "WebPort=$port" "WebAddress=0.0.0.0" "WebPassword=$digest" \
    "AllowedClients=127.0.0.2,127.0.0.3"
$py - "$port" <<'PY' || fail "password checks"
import sys
from webclient import Page
port = int(sys.argv[1])
failed = 0
def check(ok, what):
    global failed
    if not ok:
        failed += 1
        print("FAIL:", what)
# 127.0.0.1 is not in AllowedClients: the connection is closed unanswered.
try:
    Page(port).request("GET", "/api/session")
    check(False, "a client outside AllowedClients was answered")
except (ConnectionError, OSError) as e:
    pass
p = Page(port, source="127.0.0.2")
status, info = p.session()
check(status == 200 and not info["authenticated"] and info["passwordRequired"] and "csrf" not in info,
      "session before sign-in: %r" % info)
status, _, _ = p.request("GET", "/api/status")
check(status == 401, "status before sign-in: %d" % status)
codes = [p.login("wrong password")[0] for _ in range(5)]
check(codes == [401] * 5, "wrong passwords: %r" % codes)
status, _, _ = p.login("correct horse battery")
check(status == 429, "sign-in after five wrong passwords: %d" % status)
q = Page(port, source="127.0.0.3")
status, headers, info = q.login("correct horse battery")
check(status == 200 and info["authenticated"] and q.cookie, "sign-in: %d %r" % (status, info))
status, _, st = q.request("GET", "/api/status")
check(status == 200, "status after sign-in: %d" % status)
sys.exit(1 if failed else 0)
PY
grep -q "correct horse\|wrong password$" "$log" && fail "a password reached the log"
grep -q "wrong password from 127.0.0.2" "$log" || fail "failed sign-in not logged: $(cat "$log")"
grep -q "Web page: .*127.0.0.1" "$log" || fail "refused client not logged"
stop_daemon

# --- TLS with the certificate and key from the settings.
port=$(free_port)
start_daemon tls "WebPort=$port" "WebCertificate=$here/fixtures/web-cert.pem" "WebKey=$here/fixtures/web-key.pem"
grep -q "Web page at https://127.0.0.1:$port/" "$log" || fail "TLS log: $(cat "$log")"
$py - "$port" <<'PY' || fail "TLS checks"
import sys
from webclient import Page
p = Page(int(sys.argv[1]), tls=True)
status, headers, _ = p.request("GET", "/api/session")
ok = status == 200 and "Secure" in headers.get("set-cookie", "")
print("" if ok else "FAIL: %d %r" % (status, headers))
sys.exit(0 if ok else 1)
PY
stop_daemon

finish test_webapi

#!/usr/bin/env bash
# The web page in a real browser: headless Chromium opens the live page, a call from the
# modem simulator appears on it (known and unknown callers), the page speaks the daemon's
# language, the history page lists the calls, a caller added on the caller-list page is
# one ringtell-callers then finds, and the Block buttons edit the list it keeps.
set -u
. "$(dirname "$0")/../support/testlib.sh"
py=/usr/bin/python3
here=$(cd "$(dirname "$0")" && pwd)
export PYTHONPATH=$here/../support

[ -x "${RINGTELL_CHROMIUM:-/usr/bin/chromium}" ] || { fail "no Chromium (scripts/install-deps installs it)"; finish test_browser; }


mkfifo "$work/sim.in"
"$bin/ringtell-modem-sim" --ring-interval 200 --rings 2 --link "$work/modem" <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
exec {sim_fd}>"$work/sim.in"
wait_for "$work/sim.out" '^/dev/' 10 || fail "simulator printed no pty path"

use_home
"$bin/ringtell-callers" add "DOE JOHN" 555-123-4567 || fail "ringtell-callers add"
port=$(free_port)
printf '[Settings]\nModem=%s\nServerPort=%s\nWebPort=%s\nLanguage=2\n' "$work/modem" "$(free_port)" "$port" >"$RINGTELL_SETTINGS"
run_service_ready
wait_for "$RINGTELL_HOME/ringtell.log" "Web page at" 60 || fail "no web page: $(cat "$RINGTELL_HOME/ringtell.log")"

$py - "$port" "$work/sim.in" "$RINGTELL_HOME" <<'PY' || fail "browser checks"
import sys
import time
from cdp import Browser
port, sim, home = int(sys.argv[1]), sys.argv[2], sys.argv[3]
base = "http://127.0.0.1:%d" % port
failed = 0
def check(ok, what):
    global failed
    if not ok:
        failed += 1
        print("FAIL:", what)

b = Browser()
try:
    b.open(base + "/")
    check(b.evaluate("document.querySelector('[data-nav=callers]').textContent") == "Anrufer",
          "the page is not in the daemon's language (German)")
    with open(sim, "w") as f:
        f.write("call 5551234567 DOE JOHN\n")
    took = b.wait_for("document.getElementById('number').textContent === '555-123-4567'")
    print("call on the page %.0f ms after it was placed (500 ms of it the daemon's gather)" % (took * 1000))
    check(b.evaluate("document.getElementById('name').textContent") == "DOE JOHN", "known caller's name")
    check(b.evaluate("document.getElementById('unknown').hidden"), "known caller marked unknown")
    b.wait_for("document.getElementById('picture').complete && "
               "document.getElementById('picture').naturalWidth === 200")
    with open(sim, "w") as f:
        f.write("call 5559876543 SMITH ANN\n")
    b.wait_for("document.getElementById('number').textContent === '555-987-6543'")
    check(not b.evaluate("document.getElementById('unknown').hidden"), "unknown caller not marked")
    check(not b.evaluate("document.getElementById('save').hidden"), "no 'save as caller' for an unknown caller")

    b.open(base + "/history")
    rows = b.evaluate("[...document.querySelectorAll('#calls tbody tr')].map(r => r.cells[2].textContent)")
    check(rows == ["555-987-6543", "555-123-4567"], "history page rows: %r" % rows)
    check(b.evaluate("document.querySelectorAll('#calls tbody a').length") == 1,
          "'save as caller' on the history page for the unknown caller only")

    # The history laid out for a phone and for a wide screen, with calls that stretch a
    # row: a long name from a directory, a withheld caller, an answered call with its
    # duration and line, a missed one. No two texts of a row, and no text and control of
    # the toolbar, may cover each other or run off the screen. A text's own boxes are
    # measured, one per line it takes: an element's box does not grow with the text that
    # spills out of it, which is how a narrow cell's date came to be printed over a name.
    with open(home + "/Calls.log", "a", encoding="utf-8") as f:
        f.write('2026-12-15T09:03:12+01:00,555-246-8024,"Wolfeschlegelsteinhausenbergerdorff,'
                ' Hubert Blaine",0,answered,754,Fritz!Box office\n'
                "2026-12-15T10:14:44+01:00,BLOCKED,,0,missed,,modem\n"
                "2026-12-15T11:30:00+01:00,555-123-4567,DOE JOHN,1,answered,65,modem\n"
                "2026-12-15T12:00:00+01:00,555-444-1212,MILLER ROSE,0,missed,,modem\n")
    b.open(base + "/history", "document.body.dataset.ready === '1' && "
           "document.querySelectorAll('#calls tbody tr').length === 6")
    covered = """(() => {
      const width = document.documentElement.clientWidth, found = [];
      const boxesOf = (e) => {
        if (e.matches('input, button, select')) return [e.getBoundingClientRect()];
        return [...e.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.data.trim())
          .flatMap((n) => { const r = document.createRange(); r.selectNodeContents(n);
                            return [...r.getClientRects()]; });
      };
      const meets = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 &&
                              Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1;
      const name = (e) => JSON.stringify(e.textContent.trim() || e.id || e.tagName);
      document.querySelectorAll('.toolbar, tbody tr').forEach((group, i) => {
        const where = group.matches('tr') ? 'row ' + i : 'toolbar';
        const parts = [...group.querySelectorAll('*')].map((e) => [e, boxesOf(e)])
          .filter(([, boxes]) => boxes.length);
        parts.forEach(([e, boxes], k) => {
          if (boxes.some((r) => r.left < -0.5 || r.right > width + 0.5))
            found.push(where + ': ' + name(e) + ' runs off the screen');
          parts.slice(k + 1).forEach(([other, others]) => {
            if (boxes.some((r) => others.some((o) => meets(r, o))))
              found.push(where + ': ' + name(e) + ' over ' + name(other));
          });
        });
      });
      return found;
    })()"""
    for width, height in ((360, 640), (1024, 768)):
        b.viewport(width, height)
        for trouble in b.evaluate(covered):
            check(False, "history at %d px: %s" % (width, trouble))

    # At phone width the "Missed only" switch is there to be tapped, and it filters.
    b.viewport(360, 640)
    x, y = b.evaluate("(() => { const r = document.getElementById('missed').parentElement"
                      ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()")
    b.tap(x, y)
    b.wait_for("document.getElementById('missed').checked && [...document.querySelectorAll("
               "'#calls tbody tr')].map((r) => r.cells[2].textContent).join() === "
               "'555-444-1212,UNTERDR\u00dcCKT'")

    # Block and unblock from the history and the caller list: every row of the number
    # follows, and a withheld caller's button blocks every withheld call.
    b.viewport(1024, 768)
    b.open(base + "/history", "document.body.dataset.ready === '1'")
    buttons = ("[...document.querySelectorAll('#calls tbody tr')].filter((r) => r.cells[2].textContent"
               " === %r).map((r) => r.querySelector('button.block').textContent).join()")
    check(b.evaluate(buttons % "555-123-4567") == "Sperren,Sperren",
          "history buttons: %r" % b.evaluate(buttons % "555-123-4567"))
    b.evaluate("[...document.querySelectorAll('#calls tbody tr')].find((r) => r.cells[2].textContent"
               " === '555-123-4567').querySelector('button.block').click()")
    b.wait_for((buttons % "555-123-4567") + " === 'Entsperren,Entsperren'")
    check(b.evaluate("document.getElementById('error').textContent") == "Gesperrt: 555-123-4567",
          "no 'blocked' notice: %r" % b.evaluate("document.getElementById('error').textContent"))
    b.open(base + "/callers", "document.body.dataset.ready === '1'")
    doe = "document.querySelector('tr[data-name=\"DOE JOHN\"] button.block')"
    check(b.evaluate(doe + ".textContent") == "Entsperren", "caller list button of a blocked number")
    b.evaluate(doe + ".click()")
    b.wait_for(doe + ".textContent === 'Sperren'")
    b.open(base + "/history", "document.body.dataset.ready === '1'")
    withheld = "UNTERDR\u00dcCKT"
    check(b.evaluate(buttons % withheld) == "Sperren", "withheld caller's button")
    b.evaluate("[...document.querySelectorAll('#calls tbody tr')].find((r) => r.cells[2].textContent"
               " === %r).querySelector('button.block').click()" % withheld)
    b.wait_for((buttons % withheld) + " === 'Entsperren'")

    b.open(base + "/callers?number=555-000-1111&name=WEB%20ADDED")
    b.evaluate("document.getElementById('addButton').click()")
    b.wait_for("!!document.querySelector('tr[data-name=\"WEB ADDED\"]')")
    # The caller list's rows, with a button for each thing a caller can have done, keep to
    # the screen as well.
    for width, height in ((360, 640), (1024, 768)):
        b.viewport(width, height)
        for trouble in b.evaluate(covered):
            check(False, "caller list at %d px: %s" % (width, trouble))
    check(b.evaluate("document.getElementById('error').textContent") == "Gespeichert.",
          "no 'saved' notice: " + str(b.evaluate("document.getElementById('error').textContent")))
    errors = [c for c in b.console if c.strip()]
    check(not errors, "console: %r" % errors)

    # After the sign-in the page goes to "next", and only to a page of its own: a text
    # that the browser reads as another host ("/\host" is "//host", tabs are dropped)
    # leads to the live page instead.
    def landing(after):
        b.open(base + "/login?next=" + after)
        b.evaluate("document.getElementById('password').value = 'any';"
                   "document.getElementById('loginForm').requestSubmit(); true")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                where = b.evaluate("document.readyState === 'complete' && location.pathname !== '/login'"
                                   " && location.href")
            except RuntimeError:
                where = None  # between two pages
            if where:
                return where
            time.sleep(0.02)
        return "still on the sign-in page"
    other = "127.0.0.2:%d" % port
    for after, want in (("/history%3Fq%3D555", base + "/history?q=555"),
                        ("/%5C" + other + "/b", base + "/"),
                        ("/%09/" + other + "/c", base + "/"),
                        ("%2F%0A%2F" + other + "/d", base + "/"),
                        ("http://" + other + "/e", base + "/"),
                        ("javascript:alert(1)", base + "/")):
        got = landing(after)
        check(got == want, "sign-in with next=%s went to %s" % (after, got))
finally:
    b.close()
sys.exit(1 if failed else 0)
PY
"$bin/ringtell-callers" find 555-000-1111 >"$work/find.out" 2>&1
grep -q "^WEB ADDED	555-000-1111$" "$work/find.out" || fail "ringtell-callers find: $(cat "$work/find.out")"
# What the buttons left on the block list, as ringtell-callers reads it.
"$bin/ringtell-callers" blocked >"$work/blocked.out" 2>&1
[ "$(cat "$work/blocked.out")" = WITHHELD ] || fail "ringtell-callers blocked: $(cat "$work/blocked.out")"
finish test_browser

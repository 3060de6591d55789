#!/usr/bin/env bash
# Each program's manual page, as the build made it, lists the options its --help lists, no
# more and no fewer (ringtell-callers: its commands as well), and every page is one man
# renders without a warning.
set -u
. "$(dirname "$0")/../support/testlib.sh"
build=$(dirname "$bin")
pages=$build/docs/man

# Options as they are written: -x, --long-name, and the desktop program's /SWITCH and /IP=.
options() { grep -oE '(^|[][ ,|(])(--?[A-Za-z][A-Za-z0-9-]*|/[A-Z]+=?)' | sed 's/^[][ ,|(]//' | sort -u; }

# The roff text of the sections named, from a compressed page.
sections() { # PAGE SECTION...
    local page=$1
    shift
    zcat "$page" | awk -v want=" $* " '
        /^\.SH / { name = $2; gsub(/"/, "", name); on = index(want, " " name " ") > 0; next }
        on'
}
# Roff text as it reads, without font changes and escapes.
plain() { sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' -e 's/\\&//g' -e 's/\\(..//g'; }

# program  section  page
while read -r program page; do
    man=$pages/$page.gz
    if [ ! -s "$man" ]; then
        fail "$program: no manual page $page"
        continue
    fi
    "$bin/$program" --help >"$work/$program.help" 2>&1 || fail "$program --help failed"
    options <"$work/$program.help" >"$work/$program.help.opts"
    sections "$man" OPTIONS COMMANDS | plain | options >"$work/$program.man.opts"
    [ -s "$work/$program.help.opts" ] || fail "$program: no options found in --help"
    diff "$work/$program.help.opts" "$work/$program.man.opts" >"$work/$program.diff" ||
        fail "$program: options of --help (<) and of $page (>) differ: $(grep '^[<>]' "$work/$program.diff" | tr '\n' ' ')"
    if command -v man >/dev/null; then
        MANWIDTH=80 man --warnings -l "$man" 2>&1 >/dev/null | grep . >"$work/$program.warn" &&
            fail "$page: man warns: $(cat "$work/$program.warn")"
    fi
done <<'EOF'
ringtell ringtell.1
ringtell-service ringtell-service.8
ringtell-callers ringtell-callers.1
ringtell-modem-sim ringtell-modem-sim.1
EOF

# ringtell-callers: the commands, as its help lists them ("  NAME ...") and the page does.
sed -n '/^Commands:/,/^$/p' "$work/ringtell-callers.help" | sed -n 's/^  \([a-z][a-z]*\)\( .*\)\{0,1\}$/\1/p' |
    sort -u >"$work/commands.help"
sections "$pages/ringtell-callers.1.gz" COMMANDS | sed -n 's/^\\fB\([a-z][a-z]*\)\\fR.*/\1/p' |
    sort -u >"$work/commands.man"
[ -s "$work/commands.help" ] || fail "ringtell-callers: no commands found in --help"
diff "$work/commands.help" "$work/commands.man" >"$work/commands.diff" ||
    fail "ringtell-callers: commands of --help (<) and of the page (>) differ: $(grep '^[<>]' "$work/commands.diff" | tr '\n' ' ')"

finish test_manpages

#!/usr/bin/env bash
# The installation: "cmake --install" with the prefix /usr into a staging folder (DESTDIR)
# puts every file where a Linux desktop and systemd look for it, and the installed
# programs, with no RINGTELL_HOME and nothing beside them, read what ships from
# share/ringtell/ and keep the user's own files in $XDG_DATA_HOME/ringtell/.
set -u
. "$(dirname "$0")/../support/testlib.sh"
py=/usr/bin/python3
build=$(dirname "$bin")
stage=$work/stage
usr=$stage/usr

DESTDIR=$stage cmake --install "$build" --prefix /usr >"$work/install.out" 2>&1 ||
    fail "cmake --install: $(cat "$work/install.out")"

for f in bin/ringtell bin/ringtell-service bin/ringtell-callers bin/ringtell-modem-sim \
    share/ringtell/language.csv share/ringtell/Default.bmp share/ringtell/manual.html \
    share/ringtell/sounds/en-call-from.wav share/ringtell/sounds/fr-numero.wav \
    share/applications/ringtell.desktop share/icons/hicolor/scalable/apps/ringtell.svg \
    lib/systemd/system/ringtell.service lib/sysusers.d/ringtell.conf lib/tmpfiles.d/ringtell.conf \
    share/man/man1/ringtell.1.gz share/man/man8/ringtell-service.8.gz \
    share/man/man1/ringtell-callers.1.gz share/man/man1/ringtell-modem-sim.1.gz \
    share/bash-completion/completions/ringtell-callers \
    share/bash-completion/completions/ringtell-service \
    share/metainfo/io.github.ringtell.Ringtell.metainfo.xml share/doc/ringtell/copyright \
    share/doc/ringtell/changelog.gz; do
    [ -s "$usr/$f" ] || fail "not installed: /usr/$f"
done
# With the prefix /usr the system configuration is /etc, not /usr/etc.
autostart=$stage/etc/xdg/autostart/ringtell.desktop
[ -s "$autostart" ] || fail "no autostart entry at /etc/xdg/autostart"
[ -e "$usr/etc" ] && fail "something was installed under /usr/etc"
# Nothing else lands outside /usr and /etc.
extra=$(cd "$stage" && ls -A | grep -vxE 'usr|etc')
[ -z "$extra" ] || fail "installed outside /usr and /etc: $extra"

# Other prefixes keep their configuration as GNU packages do.
for case in /usr/local:usr/local/etc /opt/ringtell:etc/opt/ringtell /:etc; do
    prefix=${case%%:*}
    DESTDIR=$work/other cmake --install "$build" --prefix "$prefix" >"$work/other.out" 2>&1 ||
        fail "cmake --install --prefix $prefix: $(cat "$work/other.out")"
    [ -s "$work/other/${case#*:}/xdg/autostart/ringtell.desktop" ] ||
        fail "prefix $prefix: the autostart entry is not in /${case#*:}/xdg/autostart"
    rm -rf "$work/other"
done

for entry in "$usr/share/applications/ringtell.desktop" "$autostart"; do
    desktop-file-validate "$entry" >"$work/validate.out" 2>&1 ||
        fail "desktop-file-validate $entry: $(cat "$work/validate.out")"
    grep -qx 'Exec=ringtell' "$entry" || fail "$entry does not start plain ringtell (the tray icon)"
    grep -qx 'Icon=ringtell' "$entry" || fail "$entry names no icon ringtell"
done

metainfo=$usr/share/metainfo/io.github.ringtell.Ringtell.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$work/appstream.out" 2>&1 ||
    fail "appstreamcli validate: $(cat "$work/appstream.out")"
grep -q '<launchable type="desktop-id">ringtell.desktop</launchable>' "$metainfo" ||
    fail "the metainfo does not launch ringtell.desktop"
grep -q "<release version=\"$("$bin/ringtell-service" --version | cut -d' ' -f2)\"" "$metainfo" ||
    fail "the metainfo's release is not this version"
# Its screenshots are the demo's, kept in the sources under the name they are published by.
for shot in $(sed -n 's|.*<image>.*/\([^/]*\.png\)</image>.*|\1|p' "$metainfo"); do
    [ -s "${RINGTELL_SOURCE_DIR:?}/docs/screenshots/$shot" ] || fail "no docs/screenshots/$shot"
done

# A PNG of each size, as large as its folder says.
for size in 16 22 24 32 48 64 128 256; do
    png=$usr/share/icons/hicolor/${size}x${size}/apps/ringtell.png
    got=$($py -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "no PNG")' "$png" 2>&1)
    [ "$got" = "${size}x${size}" ] || fail "$png: $got"
done

# The shipped unit is the one the installed daemon's own "install" writes, but for its
# first line: the installed path, and /var/lib/ringtell as the daemon's data folder.
unit=$usr/lib/systemd/system/ringtell.service
grep -qx 'ExecStart="/usr/bin/ringtell-service"' "$unit" || fail "ExecStart: $(grep ExecStart "$unit")"
grep -qx 'StateDirectory=ringtell' "$unit" || fail "no StateDirectory in the unit"
grep -qx 'Environment=RINGTELL_HOME=%S/ringtell' "$unit" || fail "no RINGTELL_HOME in the unit"
RINGTELL_UNIT_DIR=$work/units "$usr/bin/ringtell-service" install silent ||
    fail "the installed ringtell-service could not install its unit"
diff <(tail -n +2 "$unit") <(tail -n +2 "$work/units/ringtell.service" |
    sed "s|^ExecStart=\"$usr/bin/|ExecStart=\"/usr/bin/|") >"$work/unit.diff" ||
    fail "the shipped unit differs from the one install writes: $(cat "$work/unit.diff")"

# The installed programs on their own: no RINGTELL_HOME, the user's data folder empty.
unset RINGTELL_HOME
export XDG_DATA_HOME=$work/xdg RINGTELL_LINES=
mine=$XDG_DATA_HOME/ringtell
ls -A "$usr/bin" >"$work/bin.before"

version=$("$bin/ringtell-service" --version)
[ "$("$usr/bin/ringtell-callers" --version)" = "ringtell-callers ${version#ringtell-service }" ] ||
    fail "installed ringtell-callers --version: $("$usr/bin/ringtell-callers" --version 2>&1)"
[ "$("$usr/bin/ringtell" --version)" = "ringtell ${version#ringtell-service }" ] ||
    fail "installed ringtell --version: $("$usr/bin/ringtell" --version 2>&1)"
"$usr/bin/ringtell-callers" add "Alice Example" 555-123-4567 || fail "installed ringtell-callers add"
grep -q '^Alice Example=#' "$mine/Callers.DB" 2>/dev/null || fail "the caller list is not in $mine"
"$usr/bin/ringtell-callers" --help | grep -qxF "Caller list: $mine/Callers.DB" ||
    fail "--help does not name $mine/Callers.DB"

# ringtell in German with no line: its notice comes from the installed language table,
# marked here so that the built-in texts cannot stand in for it.
sed -i 's/^\(msg->msgNoModems;[^;]*;\)[^;]*;/\1INSTALLED TABLE ohne Modem;/' "$usr/share/ringtell/language.csv"
printf '[Settings]\nLanguage=2\n' >"$RINGTELL_SETTINGS"
"$usr/bin/ringtell" >"$work/ringtell.out" 2>&1 &
ringtell=$!
pids+=($ringtell)
wait_for "$work/ringtell.out" 'INSTALLED TABLE ohne Modem' 60 ||
    fail "ringtell did not read the installed language table: $(cat "$work/ringtell.out")"
wait_for "$mine/ringtell.log" 'INSTALLED TABLE ohne Modem' 30 || fail "ringtell logs elsewhere than $mine"
kill -TERM $ringtell
wait $ringtell
rc=$?
[ $rc -eq 0 ] || fail "ringtell ended with $rc on SIGTERM"

# A table of the user's own comes before the installed one.
sed 's/INSTALLED TABLE/OWN TABLE/' "$usr/share/ringtell/language.csv" >"$mine/language.csv"
"$usr/bin/ringtell" >"$work/ringtell2.out" 2>&1 &
ringtell=$!
pids+=($ringtell)
wait_for "$work/ringtell2.out" 'OWN TABLE ohne Modem' 60 ||
    fail "ringtell did not read $mine/language.csv: $(cat "$work/ringtell2.out")"
kill -TERM $ringtell
wait $ringtell

# The modules sit in lib/ringtell/ of the installation, and the installed daemon finds its
# web page's there (the configured folder is not this staging one).
for module in ringtell-dbus ringtell-web; do
    [ -n "$(find "$usr/lib" -path "*/ringtell/$module.so")" ] ||
        fail "not installed: $module.so in a ringtell/ folder under /usr/lib"
done
printf '[Settings]\nServerPort=%s\nWebPort=%s\n' "$(free_port)" "$(free_port)" >"$RINGTELL_SETTINGS"
web_port=$(sed -n 's/^WebPort=//p' "$RINGTELL_SETTINGS")
start_notify
NOTIFY_SOCKET=$work/notify.sock "$usr/bin/ringtell-service" >"$work/daemon.out" 2>&1 &
daemon=$!
pids+=($daemon)
wait_for "$work/notify.out" "READY=1.*web page at http://127\.0\.0\.1:$web_port/" 60 ||
    fail "the installed daemon has no web page: $(cat "$work/notify.out" "$work/daemon.out")"
stop_process $daemon

ls -A "$usr/bin" | diff "$work/bin.before" - >/dev/null || fail "a program wrote beside itself in /usr/bin"

# Completion in bash: the commands and options, a caller's name from the list.
completions() { # PROGRAM WORD...: what bash offers for the last word, one a line
    PATH=$usr/bin:$PATH bash -c '
        . /usr/share/bash-completion/bash_completion
        . "$0"
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        fn=$(complete -p "$1" | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
        "$fn" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}"' "$usr/share/bash-completion/completions/$1" "$@"
}
if [ -r /usr/share/bash-completion/bash_completion ]; then
    while IFS='|' read -r words expected; do
        # shellcheck disable=SC2086
        got=$(completions $words '' 2>&1 | sort | tr '\n' ' ')
        [ "$got" = "$expected" ] || fail "completion of '$words': '$got', not '$expected'"
    done <<'EOF'
ringtell-callers|--help --version add block blocked delete find history import list sync unblock update 
ringtell-callers import --format|csv fritzbox vcard 
ringtell-callers delete|Alice\ Example 
ringtell-service|install silent uninstall 
ringtell-service --log|journal 
EOF
    got=$(completions ringtell-service --mon | tr '\n' ' ')
    [ "$got" = "--monitor " ] || fail "completion of --mon: '$got'"
else
    echo "bash-completion is missing: completion not tried"
fi

finish test_install

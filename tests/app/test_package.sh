#!/usr/bin/env bash
# The Debian package as make package makes it from this build: lintian finds no error in it,
# and "apt-get install ./ringtell_*.deb" without recommended packages puts it into a clean
# Debian 12 root, where
#  - every program finds every library it needs and runs: ringtell-service --version,
#    ringtell-callers add and list, ringtell --version, and ringtell itself on the offscreen
#    platform up to its first notice (what dpkg-shlibdeps cannot see: Qt's platform plugin);
#  - the maintainer scripts made the daemon's user, its settings folder (group ringtell,
#    writable) and enabled the unit;
#  - a removal leaves the daemon's data and the settings, a purge takes them.
# The root is made once with debootstrap and kept in the build folder (debian-bookworm/, with
# the downloaded packages in debian-bookworm-debs/); each run works on a copy-on-write layer
# over it, so the root stays clean. Making it needs the Debian mirror the machine's apt uses.
set -u
if [ -z "${RINGTELL_IN_NAMESPACE:-}" ] && [ "$(id -u)" = 0 ]; then
    # Its own mounts: whatever happens, they end with the test.
    exec unshare -m --propagation private env RINGTELL_IN_NAMESPACE=1 bash "$0" "$@"
fi
. "$(dirname "$0")/../support/testlib.sh"
build=$(dirname "$bin")

if [ "$(id -u)" != 0 ]; then
    echo "SKIP: needs root (debootstrap, chroot)"
    exit 77
fi
for tool in cpack lintian debootstrap dpkg-deb; do
    if ! command -v $tool >/dev/null; then
        echo "SKIP: $tool is missing (scripts/install-deps installs it)"
        exit 77
    fi
done

merged=$work/root
# Detached before the work folder is removed, so that the removal cannot reach the cache.
trap 'umount -R -l "$merged" 2>/dev/null; cleanup' EXIT

# --- The package.
(cd "$build" && cpack -G DEB -B "$work/pkg") >"$work/cpack.out" 2>&1 ||
    fail "cpack: $(tail -20 "$work/cpack.out")"
deb=$(ls "$work/pkg"/ringtell_*_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { fail "no ringtell_VERSION_ARCH.deb: $(ls "$work/pkg")"; finish test_package; }
version=$("$bin/ringtell-service" --version)
version=${version#ringtell-service }
[ "$(basename "$deb")" = "ringtell_${version}_$(dpkg --print-architecture).deb" ] ||
    fail "package file name: $(basename "$deb")"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

dpkg-deb --contents "$deb" | awk '{ print $NF }' | sed 's|^\./|/|' >"$work/contents"
for f in /usr/bin/ringtell /usr/bin/ringtell-service /usr/bin/ringtell-callers \
    /usr/bin/ringtell-modem-sim /usr/share/ringtell/language.csv /usr/share/ringtell/manual.html \
    /usr/share/applications/ringtell.desktop /etc/xdg/autostart/ringtell.desktop \
    /usr/share/icons/hicolor/scalable/apps/ringtell.svg /usr/lib/systemd/system/ringtell.service \
    /usr/lib/sysusers.d/ringtell.conf /usr/lib/tmpfiles.d/ringtell.conf \
    /usr/share/man/man1/ringtell.1.gz /usr/share/man/man8/ringtell-service.8.gz \
    /usr/share/man/man1/ringtell-callers.1.gz /usr/share/man/man1/ringtell-modem-sim.1.gz \
    /usr/share/bash-completion/completions/ringtell-callers \
    /usr/share/bash-completion/completions/ringtell-service \
    /usr/share/metainfo/io.github.ringtell.Ringtell.metainfo.xml \
    /usr/share/doc/ringtell/copyright /usr/share/doc/ringtell/changelog.gz; do
    grep -qxF "$f" "$work/contents" || fail "not in the package: $f"
done

for module in ringtell-dbus ringtell-web; do
    grep -qE "^/usr/lib/(.*/)?ringtell/$module\.so$" "$work/contents" || fail "not in the package: $module.so"
done

lintian --fail-on error --no-tag-display-limit "$deb" >"$work/lintian.out" 2>&1 ||
    fail "lintian: $(grep -v '^[WIPN]:' "$work/lintian.out")"
grep '^W:' "$work/lintian.out"

# --- A clean Debian 12 root: made once, then only layered over.
cache=$build/debian-bookworm
debs=$build/debian-bookworm-debs
mkdir -p "$debs"
(
    flock 9
    [ -e "$cache/.ready" ] && exit 0
    rm -rf "$cache"
    # The mirror the machine's own apt uses.
    mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p; s/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\) bookworm .*/\2/p' \
        /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null | grep -v security | head -1)
    start=$SECONDS
    debootstrap --variant=minbase --cache-dir="$debs" bookworm "$cache" $mirror \
        >"$work/debootstrap.out" 2>&1 || { tail -20 "$work/debootstrap.out"; exit 1; }
    # The same suites as the machine that built the package (the updates and the security
    # fixes its libraries may come from).
    cp /etc/apt/sources.list.d/*.sources "$cache/etc/apt/sources.list.d/" 2>/dev/null &&
        rm -f "$cache/etc/apt/sources.list"
    echo "debootstrap took $((SECONDS - start)) s"
    touch "$cache/.ready"
) 9>"$build/debian-bookworm.lock" || fail "debootstrap failed"
[ -e "$cache/.ready" ] || finish test_package

mkdir -p "$merged" "$work/upper" "$work/overlay-work"
mount -t overlay overlay -o "lowerdir=$cache,upperdir=$work/upper,workdir=$work/overlay-work" "$merged" ||
    fail "cannot lay a layer over $cache"
mount -t proc proc "$merged/proc"
mount --bind /dev "$merged/dev"
mount --bind "$debs" "$merged/var/cache/apt/archives"
cp -L /etc/resolv.conf "$merged/etc/resolv.conf"
cp "$deb" "$merged/tmp/"
root_env=(chroot "$merged" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
    DEBIAN_FRONTEND=noninteractive)
in_root() { "${root_env[@]}" "$@"; }

start=$SECONDS
in_root apt-get update -qq >"$work/update.out" 2>&1 || fail "apt-get update: $(tail -5 "$work/update.out")"
# A layer thrown away afterwards needs no fsync.
in_root apt-get install -y -q --no-install-recommends -o Dpkg::Options::=--force-unsafe-io \
    "/tmp/$(basename "$deb")" >"$work/apt.out" 2>&1 ||
    fail "apt-get install: $(tail -20 "$work/apt.out")"
echo "apt-get install took $((SECONDS - start)) s"

# Every library found, every program runs.
for p in ringtell ringtell-service ringtell-callers ringtell-modem-sim; do
    missing=$(in_root ldd "/usr/bin/$p" 2>&1 | grep 'not found')
    [ -z "$missing" ] || fail "$p: $missing"
done
[ "$(in_root ringtell-service --version 2>&1)" = "ringtell-service $version" ] ||
    fail "ringtell-service --version: $(in_root ringtell-service --version 2>&1)"
in_root ringtell-callers add "Alice Example" 555-123-4567 >"$work/callers.out" 2>&1 ||
    fail "ringtell-callers add: $(cat "$work/callers.out")"
[ "$(in_root ringtell-callers list 2>&1)" = "$(printf 'Alice Example\t555-123-4567')" ] ||
    fail "ringtell-callers list: $(in_root ringtell-callers list 2>&1)"
[ "$(in_root env QT_QPA_PLATFORM=offscreen ringtell --version 2>&1)" = "ringtell $version" ] ||
    fail "ringtell --version: $(in_root env QT_QPA_PLATFORM=offscreen ringtell --version 2>&1)"
# The desktop program up to its first notice: no line.
mkdir -m 700 "$merged/tmp/runtime"
# Started without a function between, so that the signal reaches the program itself.
"${root_env[@]}" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/runtime RINGTELL_LINES= ringtell \
    >"$work/ringtell.out" 2>&1 &
ringtell=$!
pids+=($ringtell)
wait_for "$work/ringtell.out" 'No modem or telephone line was found' 60 ||
    fail "ringtell did not start: $(cat "$work/ringtell.out")"
kill -TERM $ringtell
wait $ringtell
rc=$?
[ $rc -eq 0 ] || fail "ringtell: exit code $rc on SIGTERM: $(cat "$work/ringtell.out")"

# What the daemon opens only when a feature is on is there too: its modules (the web page
# serves) and the libraries no link names (libmosquitto: the broker that is not there is
# tried; libcurl).
web_port=$(free_port)
mkdir -p "$merged/tmp/daemon"
printf '[Settings]\nServerPort=%s\nWebPort=%s\nMQTTHost=127.0.0.1\nMQTTPort=%s\n' \
    "$(free_port)" "$web_port" "$(free_port)" >"$merged/tmp/daemon.conf"
"${root_env[@]}" RINGTELL_HOME=/tmp/daemon RINGTELL_SETTINGS=/tmp/daemon.conf RINGTELL_LINES= \
    ringtell-service >"$work/daemon.out" 2>&1 &
daemon=$!
pids+=($daemon)
daemon_log=$merged/tmp/daemon/ringtell.log
wait_for "$daemon_log" "Web page at http://127\.0\.0\.1:$web_port/" 60 ||
    fail "the installed daemon has no web page: $(cat "$work/daemon.out" "$daemon_log")"
wait_for "$daemon_log" "MQTT: cannot connect to 127\.0\.0\.1:" 60 ||
    fail "the installed daemon did not try its broker: $(cat "$work/daemon.out" "$daemon_log")"
stop_process $daemon
in_root ldconfig -p | grep -q 'libcurl\.so\.4 ' || fail "libcurl.so.4 is not installed with the package"
for module in $(in_root dpkg -L ringtell | grep '/ringtell/[^/]*\.so$'); do
    missing=$(in_root ldd "$module" 2>&1 | grep 'not found')
    [ -z "$missing" ] || fail "$module: $missing"
done

# What the maintainer scripts did.
in_root getent passwd ringtell >"$work/user" || fail "no user ringtell"
grep -q ':/var/lib/ringtell:/usr/sbin/nologin$' "$work/user" || fail "user ringtell: $(cat "$work/user")"
folder=$(in_root stat -c '%a %U %G' "/etc/xdg/Vel Consulting" 2>&1)
[ "$folder" = "2775 root ringtell" ] || fail "settings folder: $folder"
[ -L "$merged/etc/systemd/system/multi-user.target.wants/ringtell.service" ] ||
    fail "the unit is not enabled"

# A removal keeps the person's data; a purge takes it.
mkdir -p "$merged/var/lib/ringtell"
echo "Alice Example=#" >"$merged/var/lib/ringtell/Callers.DB"
printf '[Settings]\nModem=/dev/ttyACM0\n' >"$merged/etc/xdg/Vel Consulting/Ringtell.conf"
in_root apt-get remove -y -q ringtell >"$work/remove.out" 2>&1 || fail "apt-get remove: $(tail -5 "$work/remove.out")"
[ -e "$merged/usr/bin/ringtell-service" ] && fail "the programs stayed after the removal"
[ -s "$merged/var/lib/ringtell/Callers.DB" ] || fail "the removal took the daemon's data"
[ -s "$merged/etc/xdg/Vel Consulting/Ringtell.conf" ] || fail "the removal took the settings"
in_root apt-get purge -y -q ringtell >"$work/purge.out" 2>&1 || fail "apt-get purge: $(tail -5 "$work/purge.out")"
[ -e "$merged/var/lib/ringtell" ] && fail "the purge left /var/lib/ringtell"
[ -e "$merged/etc/xdg/Vel Consulting/Ringtell.conf" ] && fail "the purge left the settings"
[ -e "$merged/etc/xdg/autostart/ringtell.desktop" ] && fail "the purge left the autostart entry"
[ -e "$merged/root/.local/share/ringtell/Callers.DB" ] || fail "the purge took a user's own caller list"

finish test_package

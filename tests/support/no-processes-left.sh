#!/usr/bin/env bash
# Runs after every other test of the suite (the cleanup of a fixture they all require, so
# also last under ctest -j) and fails when a process of this build is still running: a
# program from the build folder (ringtell, ringtell-service, ringtell-callers, the modem
# simulator, a test executable) or a script from the tests folder. Every test ends what it
# started; a process left behind keeps ports, ptys and files busy for the tests after it.
# Usage: no-processes-left.sh BUILD-FOLDER SOURCE-FOLDER
set -u
build=$(cd "${1:?build folder}" && pwd -P)
tests=$(cd "${2:?source folder}/tests" && pwd -P)

# This script and the processes it runs under are no leftovers.
own=" $$ "
pid=$$
while [ "$pid" -gt 1 ]; do
    pid=$(awk '/^PPid:/ { print $2 }' "/proc/$pid/status" 2>/dev/null) || break
    [ -n "$pid" ] || break
    own+="$pid "
done

leftovers() { # PID and command line of each, one a line
    /usr/bin/python3 - "$build" "$tests" "$own" <<'PY'
import os, sys
build, tests, own = sys.argv[1] + "/", sys.argv[2] + "/", set(sys.argv[3].split())
own.update((str(os.getpid()), str(os.getppid())))  # and the $(...) subshell
for pid in filter(str.isdigit, os.listdir("/proc")):
    if pid in own:
        continue
    try:
        exe = os.readlink("/proc/%s/exe" % pid)
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            args = f.read().decode("utf-8", "replace").split("\0")
    except OSError:
        continue  # gone, a zombie, or not ours to read
    if exe.startswith(build) or any(a.startswith(tests) for a in args):
        print(pid, " ".join(args).strip())
PY
}

# A process a test killed as it ended may still be on its way out: it gets a few seconds
# to go, and the check looks again as soon as it has.
deadline=$((SECONDS + 10))
found=$(leftovers)
[ -z "$found" ] || printf 'waiting for these to end:\n%s\n' "$found"
while [ -n "$found" ] && [ $SECONDS -lt $deadline ]; do
    sleep 0.2
    found=$(leftovers)
done
if [ -n "$found" ]; then
    echo "FAIL: processes of this build still running after the tests:"
    echo "$found"
    exit 1
fi
echo "no process of this build is left running"

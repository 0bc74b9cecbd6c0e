#!/usr/bin/env bash
# The browser demo's test: builds the page into BUILD_DIR/web, then runs
# web_demo_test.mjs in headless Chromium.  Without chromium or npm it skips
# (status 77) with one line, and so without FreeDOS or the DOS build;
# FL_REQUIRE_TOOLS=1 makes that a failure.
#   tests/web/run.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
why=
if [ -n "${CHROMIUM:-}" ]; then
    [ -x "$CHROMIUM" ] || why="CHROMIUM=$CHROMIUM is not a program"
elif ! command -v chromium >/dev/null && ! command -v chromium-browser >/dev/null; then
    why="chromium is not installed (Debian: chromium)"
fi
[ -z "$why" ] && ! command -v npm >/dev/null && why="npm is not installed (Debian: npm)"
[ -z "$why" ] && ! command -v mcopy >/dev/null && why="mcopy is not installed (Debian: mtools)"
freedos=${FREEDOS_DIR:-$here/../../../shared/freedos}
[ -z "$why" ] && [ ! -f "$freedos/KERNEL.SYS" ] &&
    why="FreeDOS is missing ($freedos/KERNEL.SYS; FREEDOS_DIR names another place)"
dosbin=${WEB_DOS_BIN:-$here/../../build-dos/bin}
[ -z "$why" ] && [ ! -f "$dosbin/INSTALL.EXE" ] && why="the DOS build is missing ($dosbin/INSTALL.EXE)"
if [ -n "$why" ]; then
    for v in "${FL_REQUIRE_TOOLS:-}" "${FL_DOSBOX_REQUIRED:-}"; do
        if [ -n "$v" ] && [ "$v" != 0 ]; then
            echo "web demo test: $why" >&2
            exit 1
        fi
    done
    echo "web demo test skipped: $why"
    exit 77
fi
# make-demo.sh gives DOSBox a demo under a path with blanks through a link
# in /tmp: the demos this test makes take theirs with them.
forget_demo_links() {
    local l
    for l in /tmp/fl-demo-*; do
        [ -L "$l" ] || continue
        case $(readlink "$l") in "$build"/web-demo/* | "$build"/web-test/*) rm -f "$l" ;; esac
    done
}
trap forget_demo_links EXIT
bash "$here/../../scripts/web-demo.sh" --build-only "$build"
node "$here/web_demo_test.mjs" "$build"

#!/usr/bin/env bash
# Set up and pass the tests: the host build's tests, the DOS build's (judged
# beside the host build under DOSBox), the same tests under address and
# undefined sanitizers, the programs' end-to-end runs under valgrind, and a
# short run of every fuzz target.
#
# The build trees are built side by side, sharing one pool of jobs; each
# stage starts as soon as the trees it needs are built, beside the others.
# The long output of each stage goes to build/test-logs/STAGE.log; the
# script ends with one line of the stages and then
#   tests: N passed, M failed
# (a tree that did not build is one failure, and so is each stage that
# could not run for it, or ran nothing).  A test that needs a
# tool that is missing fails here (FL_REQUIRE_TOOLS=1) instead of skipping.
# TEST_STAGES="host dos" runs only those stages, and builds only the trees
# they need.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
scripts/setup-deps.sh
jobs=$(nproc)
logs=$src/build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
export FL_REQUIRE_TOOLS=1
start=$(date +%s)

# A word for a recipe of the generated makefile: quoted for the shell, and
# $ doubled for make, so that the tree may lie under any path.
mkq() {
    local w=${1//\'/\'\\\'\'}
    printf "'%s'" "${w//\$/\$\$}"
}

# --- The build trees: NAME, directory, configure options (recipe words,
# see mkq).  Every tool a tree's tests use from another tree is passed in
# by path.
declare -A tree_dir=([host]=build [dos]=build-dos [asan]=build-asan [fuzz]=build-fuzz)
declare -A tree_conf=(
    [host]="-DCMAKE_BUILD_TYPE=RelWithDebInfo $(mkq "-DFL_DOS_BIN_DIR=$src/build-dos/bin")"
    [dos]="-DFL_TARGET=dos $(mkq "-DFL_MKDISKS=$src/build/bin/mkdisks")"
    [asan]="-DFL_SANITIZE=ON -DFL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug"
    [fuzz]="-DFL_FUZZ=ON -DFL_TESTS=OFF -DFL_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo"
)
declare -A tree_env=([fuzz]="CC=clang CXX=clang++")

# --- The stages.  A stage is its NAME in the list below, the trees it
# needs in stage_needs, and a function stage_NAME that runs it with its
# output on stdout (the stage's log) and writes how many tests it ran to
# $logs/NAME.count and one line for each that failed to $logs/NAME.failed.
# A new stage (FreeDOS under QEMU, the browser test) is those three; it
# runs beside the others as soon as its trees are built.
read -r -a stages <<<"${TEST_STAGES:-host dos freedos asan valgrind fuzz}"
declare -A stage_needs=([host]="host dos" [dos]="dos host" [freedos]="host dos" [asan]=asan [valgrind]=host
    [fuzz]=fuzz)
# Stages that wait for others (of those that run) to end.  The fuzz targets
# run for a set time, so they wait until only the long tail of the valgrind
# stage is left, and get the machine nearly to themselves.
declare -A stage_after=([fuzz]="host asan")

# Run ctest in DIR with ARGS; its count is the number of tests that ran.
ctest_stage() {
    local name=$1 dir=$2
    shift 2
    local st=0
    ctest --test-dir "$dir" -j"$jobs" --output-on-failure "$@" || st=$?
    local log=$logs/$name.log
    grep -o 'tests failed out of [0-9]*' "$log" | grep -o '[0-9]*$' >"$logs/$name.count" || echo 0 >"$logs/$name.count"
    awk '/^The following tests FAILED:/ {f = 1; next} f && /^[[:space:]]+[0-9]+ - / {
        sub(/^[[:space:]]+[0-9]+ - /, ""); print; next} {f = 0}' "$log" >"$logs/$name.failed"
    [ -s "$logs/$name.failed" ] || [ $st -eq 0 ] || echo "ctest status $st" >"$logs/$name.failed"
}

# Every parameterised case has a name of its own (a name generator), so
# ctest names are readable and stay the same from build to build.
stage_host() {
    ctest_stage host build -LE freedos
    ctest --test-dir build -N | sed -n 's/^ *Test *#[0-9]*: //p' | grep -E '/[0-9]+$|[^A-Za-z0-9_./]' |
        sed 's/$/ (a parameterised case without a name)/' >>"$logs/host.failed" || true
}
stage_dos() { ctest_stage dos build-dos; }
# The DOS build beside the host build on FreeDOS in QEMU (docs/freedos.md);
# the host stage leaves these tests to it.
stage_freedos() { ctest_stage freedos build -L freedos; }
# The DOSBox tests ran in the host stage; the host side of them is the e2e
# tests' work.
stage_asan() {
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest_stage asan build-asan -LE 'dosbox|freedos'
}

# Every run of install, bkprep and mkdisks that the e2e tests make, under
# valgrind, one test to a process, $jobs at a time.  Left out: the terminal
# tests (tmux waits for screens within set times; the pty test starts its
# program itself, not under valgrind), the signal test (it times its
# signals) and the exhaustive sweeps of stops in the start-up file update
# (StartupStops/*, two minutes under valgrind; the host and sanitizer
# stages run them).
stage_valgrind() {
    local filter='-Terminal.*:TerminalPty.*:Lifecycle.Signals*:StartupStops/*'
    local dir=$logs/valgrind
    mkdir -p "$dir"
    build/bin/e2e_tests --gtest_list_tests --gtest_filter="$filter" |
        awk '/^[^ ]/ {suite = $1; next} /^  / {print suite $1}' >"$dir/list"
    wc -l <"$dir/list" >"$logs/valgrind.count"
    # shellcheck disable=SC2016
    xargs -P "$jobs" -I{} bash -c '
        log=$0/$(printf %s "$1" | tr / _).log
        if FL_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=no" \
            build/bin/e2e_tests --gtest_filter="$1" >"$log" 2>&1; then
            echo "ok $1"
        else
            echo "FAILED $1 ($log)"
        fi' "$dir" {} <"$dir/list" | sort
    sed -n 's/^FAILED //p' "$logs/valgrind.log" >"$logs/valgrind.failed"
}

# Run every fuzz target for 20 seconds, all at once (scripts/fuzz.sh).
stage_fuzz() {
    local st=0
    FUZZ_JOBS=$jobs scripts/fuzz.sh 20 || st=$?
    ls build-fuzz/bin/*_fuzz | wc -l >"$logs/fuzz.count"
    grep -v ' ok$' build-fuzz/logs/*.result | sed 's/^.*\.result://' >"$logs/fuzz.failed" || true
    [ -s "$logs/fuzz.failed" ] || [ $st -eq 0 ] || echo "fuzz.sh status $st" >"$logs/fuzz.failed"
}

# --- Build every tree, side by side with one pool of $jobs jobs (a make
# whose recipes are the trees' builds shares its job slots with them).
# $logs/build-NAME.ok or .broken says when a tree is done, and holds the
# time.
trees=()
for s in "${stages[@]}"; do
    [ -n "${stage_needs[$s]:-}" ] || { echo "test.sh: no stage $s (stages: host dos freedos asan valgrind fuzz)" >&2; exit 2; }
    for t in ${stage_needs[$s]}; do
        [[ " ${trees[*]} " == *" $t "* ]] || trees+=("$t")
    done
done
{
    echo '.PHONY: all ${TREES}'
    echo 'all: ${TREES}'
    for t in "${trees[@]}"; do
        d=${tree_dir[$t]}
        printf '%s:\n\t+@env %s cmake -S . -B %s %s >%s 2>&1 && cmake --build %s >>%s 2>&1 && date +%%s >%s || date +%%s >%s\n' \
            "$t" "${tree_env[$t]:-}" "$d" "${tree_conf[$t]}" "$(mkq "$logs/build-$t.log")" "$d" \
            "$(mkq "$logs/build-$t.log")" "$(mkq "$logs/build-$t.ok")" "$(mkq "$logs/build-$t.broken")"
    done
} >"$logs/builds.mk"
echo "test.sh: building ${trees[*]} and running ${stages[*]}, side by side (logs in ${logs#"$src"/}/)"
TREES="${trees[*]}" make -s -j"$jobs" -f "$logs/builds.mk" >/dev/null 2>&1 &
builds=$!

# Wait for trees; false when one of them is broken, or when make ended
# without saying (a recipe it could not run).
await_trees() {
    local t
    for t in "$@"; do
        while [ ! -e "$logs/build-$t.ok" ] && [ ! -e "$logs/build-$t.broken" ]; do
            kill -0 "$builds" 2>/dev/null || break
            sleep 0.5
        done
        [ -e "$logs/build-$t.ok" ] || return 1
    done
}

# Run one stage once its trees are built; its seconds go to NAME.secs.
run_stage() {
    local s=$1 t0
    # shellcheck disable=SC2086
    if ! await_trees ${stage_needs[$s]}; then
        echo 0 >"$logs/$s.count"
        echo "a tree it needs did not build (build-*.log)" >"$logs/$s.failed"
        echo 0 >"$logs/$s.secs"
        return
    fi
    local a
    for a in ${stage_after[$s]:-}; do
        [[ " ${stages[*]} " == *" $a "* ]] || continue
        while [ ! -e "$logs/$a.secs" ]; do sleep 0.5; done
    done
    t0=$(date +%s)
    "stage_$s" >"$logs/$s.log" 2>&1 || true
    [ -s "$logs/$s.count" ] || echo 0 >"$logs/$s.count"
    [ -e "$logs/$s.failed" ] || echo "the stage did not say what it ran" >"$logs/$s.failed"
    [ "$(cat "$logs/$s.count")" -gt 0 ] || echo "nothing ran" >>"$logs/$s.failed"
    echo $(($(date +%s) - t0)) >"$logs/$s.secs"
}

pids=()
for s in "${stages[@]}"; do
    run_stage "$s" &
    pids+=($!)
done
wait "$builds" || true
for p in "${pids[@]}"; do wait "$p" || true; done

# --- The summary: what failed, then one line of the stages, then the
# total.
passed=0 failed=0 built=0
for t in "${trees[@]}"; do
    if [ -e "$logs/build-$t.broken" ]; then
        echo "build of ${tree_dir[$t]} failed: $logs/build-$t.log"
        failed=$((failed + 1))
        line="builds FAILED "
    else
        b=$(($(cat "$logs/build-$t.ok") - start))
        [ $b -gt $built ] && built=$b
    fi
done
line="${line:-builds ok }${built}s, "
for s in "${stages[@]}"; do
    n=$(cat "$logs/$s.count")
    f=$(grep -c . "$logs/$s.failed" || true)
    if [ "$f" -gt 0 ]; then
        echo "$s: failed ($logs/$s.log):"
        sed 's/^/  /' "$logs/$s.failed"
        # and, shortly, what the log says of them, so that a CI log that
        # keeps only this summary still shows why.
        grep -E -A2 '^FAIL|: Failure$' "$logs/$s.log" | grep -v '^--$' | head -n 20 | sed 's/^/    /' || true
        line+="$s $n FAILED ($f) $(cat "$logs/$s.secs")s, "
    else
        line+="$s $n ok $(cat "$logs/$s.secs")s, "
    fi
    [ "$f" -le "$n" ] && passed=$((passed + n - f))
    failed=$((failed + f))
done
echo "${line%, } (in $(($(date +%s) - start))s; logs in ${logs#"$src"/})"
echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

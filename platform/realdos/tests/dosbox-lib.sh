# Shared by the run-*.sh scripts: DOSBox headless, under a time limit.

# The head of a test config: a small, fast machine; [autoexec] follows.
conf_head() {
    printf '[dosbox]\nmemsize=16\n[cpu]\ncycles=max\n[autoexec]\n'
}

# dosbox_headless SECONDS LOG CONF... : DOSBox without display or sound on
# the configs given, in order; its own exit status says nothing.
dosbox_headless() {
    limit=$1 log=$2
    shift 2
    for c in "$@"; do
        set -- "$@" -conf "$c"
        shift
    done
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout "$limit" dosbox "$@" -noconsole -exit >"$log" 2>&1 || true
}

# Without dosbox the test skips, or fails under FL_REQUIRE_TOOLS=1.
. "$(dirname "$0")/../../../tests/support/tools.sh"
need_tools dosbox timeout

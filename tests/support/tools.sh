# Sourced by test scripts that need a tool from outside the project (tmux,
# mtools, dosfstools, DOSBox, QEMU), as tools.h is for the C++ tests.  A
# missing tool gives one line and status 77, which ctest counts as skipped
# (SKIP_RETURN_CODE 77); with FL_REQUIRE_TOOLS=1 (CI) the status is 1, a
# failure.  FL_DOSBOX_REQUIRED=1 is the older name of the switch.

tools_required() {
    [ "${FL_REQUIRE_TOOLS:-0}" != 0 ] || [ "${FL_DOSBOX_REQUIRED:-0}" != 0 ]
}

# skip_or_fail WHY: end the test as skipped, or as failed when required.
skip_or_fail() {
    if tools_required; then
        echo "FAIL: $1 (FL_REQUIRE_TOOLS=1)"
        exit 1
    fi
    echo "SKIP: $1"
    exit 77
}

# need_tools CMD... skips or fails the test unless every command is on PATH.
need_tools() {
    for t in "$@"; do
        command -v "$t" >/dev/null 2>&1 && continue
        case $t in
        mkfs.fat | fsck.fat) p=dosfstools ;;
        qemu-system-*) p=qemu-system-x86 ;;
        m?*) p=mtools ;;
        *) p=$t ;;
        esac
        skip_or_fail "needs $t ($p), not on PATH; scripts/setup-deps.sh installs it"
    done
}

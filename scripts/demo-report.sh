#!/usr/bin/env bash
# Say what a run of install on the demo PC did, from what it left: its exit
# status, its last screen (the dump) and what it created or changed on the
# hard disks (status change time newer than the stamp file, made just
# before the run: copies keep the dates of the disks, but not that).
#   scripts/demo-report.sh DEMO_DIR STATUS SCREEN STAMP
set -euo pipefail
demo=${1:?usage: demo-report.sh DEMO_DIR STATUS SCREEN STAMP}
status=${2:?}
screen=${3:?}
stamp=${4:?}

# The DOS name of a host directory below hd/c or hd/d.
dos_name() {
    local rel=${1#"$demo"/hd/}
    local drive=${rel%%/*} rest=
    [ "$rel" != "$drive" ] && rest=${rel#*/}
    printf '%s:\\%s' "${drive^^}" "${rest//\//\\}"
}
# What this run created or changed on the hard disks, one path a line.
changed() { find "$demo/hd" "$@" -cnewer "$stamp" 2>/dev/null | sort; }

top=$(sed -n 2p "$screen" 2>/dev/null || true)
echo
if [ "$status" -eq 0 ] && [[ $top == " FORGE LEDGER installed"* ]]; then
    bat=$(changed -mindepth 2 -name FL.BAT | head -n 1)
    if [ -n "$bat" ]; then
        dir=$(dirname "$bat")
        echo "FORGE LEDGER was installed in $(dos_name "$dir"), on the host:"
        echo "  $dir"
    else
        echo "INSTALL says FORGE LEDGER was installed, but no new FL.BAT is on C: or D:."
    fi
    for root in "$demo/hd/c" "$demo/hd/d"; do
        for f in CONFIG AUTOEXEC; do
            ext=SYS
            [ $f = AUTOEXEC ] && ext=BAT
            if [ -n "$(changed -path "$root/$f.FL")" ]; then
                echo "$(dos_name "$root")$f.$ext was updated, the old one kept as $(dos_name "$root")$f.FL."
            fi
        done
    done
else
    case $status in
    0)
        if [[ $top == "FORGE LEDGER not installed"* ]]; then
            echo "FORGE LEDGER was not installed: INSTALL was cancelled (ESC), a question"
            echo "was answered No, or it stopped at an error it showed on the screen."
        else
            echo "FORGE LEDGER was not installed: INSTALL ended without its installed message."
        fi
        ;;
    130) echo "FORGE LEDGER was not installed: INSTALL was stopped with Ctrl-C." ;;
    124) echo "FORGE LEDGER was not installed: INSTALL ran out of keys (its standard input ended)." ;;
    125) echo "FORGE LEDGER was not installed: the machine file was refused (see the message above)." ;;
    *)
        if [ "$status" -gt 128 ]; then
            echo "FORGE LEDGER was not installed: INSTALL was stopped by signal $((status - 128))."
        else
            echo "FORGE LEDGER was not installed: INSTALL ended with status $status."
        fi
        ;;
    esac
    left=$(changed -mindepth 2 -maxdepth 2)
    if [ -n "$left" ]; then
        echo "What it wrote before it stopped stays (nothing is undone):"
        while IFS= read -r p; do
            if [ -d "$p" ]; then
                echo "  $p/ ($(find "$p" -type f | wc -l) files)"
            else
                echo "  $p"
            fi
        done <<<"$left"
    fi
fi

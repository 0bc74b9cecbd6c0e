#!/usr/bin/env bash
# Run a program of the DOS build in DOSBox on the machine of the machine
# file, with the host build's key script and dump paths (docs/dosbox.md).
#   scripts/dosbox-run.sh PROGRAM [ARGS...]
exec python3 "$(dirname "$0")/dosbox_run.py" "$@"

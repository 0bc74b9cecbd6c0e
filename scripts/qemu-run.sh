#!/usr/bin/env bash
# Run a program of the DOS build on FreeDOS in QEMU on the machine of the
# machine file, with the host build's key script and dump paths
# (docs/freedos.md).
#   scripts/qemu-run.sh PROGRAM [ARGS...]
exec python3 "$(dirname "$0")/qemu_run.py" "$@"

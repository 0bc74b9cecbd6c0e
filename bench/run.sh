#!/usr/bin/env bash
# Run every benchmark against a build tree: bench/run.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"

echo "== bkprep backup run"
"$here/bkprep_bench.sh" "$build"

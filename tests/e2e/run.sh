#!/usr/bin/env bash
# End-to-end tests: tests/e2e/run.sh <build-dir> runs every tests/e2e/*.test.mjs against
# <build-dir>/quillbox under one Xvfb display; further arguments name the files to run instead.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
export QB_BUILD_DIR="$build"

if [ ! -x "$build/quillbox" ]; then
  echo "no program at $build/quillbox" >&2
  exit 1
fi

fifo="$(mktemp -u)"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$fifo"' EXIT
read -r -t 15 display_number <"$fifo"
export QB_E2E_DISPLAY=":$display_number"

cd "$here"
if [ $# -gt 1 ]; then exec_files=("${@:2}"); else exec_files=(*.test.mjs); fi
node --test --test-concurrency="${QB_E2E_JOBS:-1}" "${exec_files[@]}"

#!/usr/bin/env bash
# Runs every benchmark: bench/run.sh <build-dir>. Native ones are the bench_* programs the
# bench/<name>.cmake parts build into <build-dir>/bench/; scripts are bench/<name>.mjs.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
export QB_BUILD_DIR="$build"
status=0

for exe in "$build"/bench/bench_*; do
  [ -x "$exe" ] || continue
  echo "== $(basename "$exe")"
  "$exe" || status=1
done

for script in "$here"/*.mjs; do
  [ -e "$script" ] || continue
  echo "== $(basename "$script" .mjs)"
  node "$script" || status=1
done
exit $status

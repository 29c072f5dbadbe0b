#!/usr/bin/env bash
# Runs every harness of a fuzz build (make fuzz) for the same time, in parallel (FUZZ_JOBS at
# a time, default the number of cores), each from its seed corpus in fuzz/corpus/, and prints
# per harness the executions and any finding with its reproducer. Exits non-zero when any
# harness crashed, broke a property, leaked, ran out of memory or took more than 10 s for one
# input.
# Usage: fuzz/run.sh <fuzz build folder> [seconds per harness, default 60] [harness...]
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
shift 2 2>/dev/null || shift $#
src=$(cd "$(dirname "$0")" && pwd)
out=$build/fuzz-run  # grown corpora (kept between runs); logs, findings, temporary files of this run

# Longest input per reader: beyond the reader's bounds (a login page's shape, a nesting
# depth), so the bound is tried too.
declare -A max_len=(
  [call]=262144 [sql]=262144 [login]=262144 [api]=262144 [updater]=65536 [swidoc]=65536
  [oauth]=16384 [url]=16384 [naming]=4096 [minisign]=4096 [assets]=4096 [semver]=512
  [json_simdjson]=65536 [url_curl]=16384 [minisign_answers]=4096 [journal_cents]=320
)
# The update check keeps each offer and libcurl its connections, so nearly every input would
# trigger libFuzzer's leak scan of the whole heap; leaks are still looked for at the end.
declare -A extra=([updater]="-detect_leaks=0")
declare -A dict=(
  [call]=json [sql]=json [api]=json [updater]=json [swidoc]=json [oauth]=json [login]=html [url]=url
  [json_simdjson]=json [url_curl]=url
)

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for bin in "$build"/fuzzers/fuzz_*; do harnesses+=("$(basename "$bin" | sed 's/^fuzz_//')"); done
fi
if [ ${#harnesses[@]} -eq 0 ]; then
  echo "no harnesses in $build/fuzzers (build the target 'fuzzers' first)" >&2
  exit 2
fi

symbolizer=$(command -v llvm-symbolizer-19 || ls /usr/lib/llvm-19/bin/llvm-symbolizer 2>/dev/null || command -v llvm-symbolizer || true)
export ASAN_SYMBOLIZER_PATH=$symbolizer
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_one() {
  local h=$1
  rm -rf "$out/findings/$h" "$out/tmp/$h"
  mkdir -p "$out/corpus/$h" "$out/findings/$h" "$out/tmp/$h"
  local args=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len="${max_len[$h]:-4096}"
              -print_final_stats=1 -artifact_prefix="$out/findings/$h/")
  [ -n "${dict[$h]:-}" ] && args+=(-dict="$src/dict/${dict[$h]}.dict")
  [ -n "${extra[$h]:-}" ] && args+=(${extra[$h]})
  TMPDIR="$out/tmp/$h" "$build/fuzzers/fuzz_$h" "${args[@]}" "$out/corpus/$h" "$src/corpus/$h" >"$out/logs/$h.log" 2>&1
  echo $? >"$out/logs/$h.rc"
}

mkdir -p "$out/logs"
rm -f "$out/logs"/*
jobs=${FUZZ_JOBS:-$(nproc)}
echo "fuzzing ${#harnesses[@]} harnesses for ${seconds} s each, up to $jobs at a time"
running=0
for h in "${harnesses[@]}"; do
  if [ ! -x "$build/fuzzers/fuzz_$h" ]; then
    echo "no harness fuzz_$h in $build/fuzzers" >&2
    exit 2
  fi
  run_one "$h" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
row() { printf '%-16s %14s  %s\n' "$@"; }
echo
row harness executions result
for h in "${harnesses[@]}"; do
  log=$out/logs/$h.log
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$')
  [ -z "$execs" ] && execs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
  rc=$(cat "$out/logs/$h.rc" 2>/dev/null || echo 1)
  findings=("$out/findings/$h"/*)
  [ -e "${findings[0]}" ] || findings=()
  if [ "$rc" -eq 0 ] && [ ${#findings[@]} -eq 0 ]; then
    row "$h" "${execs:-?}" "no finding"
    continue
  fi
  failed=1
  what=$(grep -a -m1 -E 'PROPERTY BROKEN|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|out-of-memory|timeout after' "$log")
  row "$h" "${execs:-?}" "FINDING: ${what:-exit status $rc}"
  detail=$(grep -a -A1 -m1 'PROPERTY BROKEN' "$log" | sed -n 2p | grep -a '^  ' | cut -c1-300)
  [ -n "$detail" ] && row "" "" "$detail"
  for f in "${findings[@]}"; do row "" "" "reproducer: $f"; done
  row "" "" "log: $log (rerun: $build/fuzzers/fuzz_$h <reproducer>)"
done
exit $failed

#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build (make fuzz) for SECONDS each, JOBS at a time, then prints
# each target's executions and crashes. New inputs collect in BUILD/corpus/<target>, starting from
# the committed seeds in fuzz/corpus/<target>; the inputs that crashed, ran out of time or of
# memory land in BUILD/crashes/<target> (kept until that target's next run), and the libFuzzer
# output in BUILD/logs/<target>.log. Exits non-zero when any target crashed.
# With FUZZ_FROM=empty each target starts from nothing instead: no seeds, and a corpus of its own
# (BUILD/corpus-empty/<target>) emptied first, so that the run shows what the fuzzer finds unaided.
# Usage: scripts/fuzz.sh BUILD SECONDS JOBS [TARGET...] (every target when none is named)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
jobs=$3
from=${FUZZ_FROM:-seeds}
case $from in
  seeds) start="the seeds" ;;
  empty) start="an empty corpus" ;;
  *) echo "fuzz: FUZZ_FROM is seeds or empty, not '$from'" >&2; exit 2 ;;
esac

# The sanitizers find the symbolizer only under its own name, not through Debian's link to it.
if symbolizer=$(command -v llvm-symbolizer); then export ASAN_SYMBOLIZER_PATH=$(readlink -f "$symbolizer"); fi

run_one() {
  local name=$1 build=$2 seconds=$3 root=$4 from=$5
  local corpus=$build/corpus/$name seeds=()
  if [[ $from == empty ]]; then
    corpus=$build/corpus-empty/$name
    rm -rf "$corpus"
  elif [[ -d $root/fuzz/corpus/$name ]]; then
    seeds=("$root/fuzz/corpus/$name")
  fi
  rm -rf "$build/crashes/$name"
  mkdir -p "$corpus" "$build/crashes/$name" "$build/logs"
  # A crash ends the target's run early; the summary reports it.
  "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$name/" "$corpus" "${seeds[@]}" \
    >"$build/logs/$name.log" 2>&1 || true
}
export -f run_one

shift 3
targets=("$@")
if ((${#targets[@]} == 0)); then
  for program in "$build"/fuzz/*_fuzzer; do targets+=("$(basename "$program")"); done
fi
echo "fuzz: ${#targets[@]} targets, ${seconds} s each, ${jobs} at a time, from $start"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$build" "$seconds" "$root" "$from"

crashed=0
printf '%-22s %14s %8s\n' target executions crashes
for name in "${targets[@]}"; do
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$name.log" | tail -1)
  crashes=$(find "$build/crashes/$name" -type f | wc -l)
  printf '%-22s %14s %8s\n' "$name" "${executions:-?}" "$crashes"
  ((crashes == 0)) || crashed=1
done
exit "$crashed"

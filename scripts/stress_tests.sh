#!/usr/bin/env bash
# Runs every test of `make test` many times, several at once, the way a loaded CI machine would:
# a test that fails once in thirty runs is a failing test. Each test runs as ctest would run it
# (its command, folder, environment, time limit; tests that share a resource never overlap),
# but copies of one test may run side by side. Not part of `make test`.
#
#   scripts/stress_tests.sh [rounds] [end-to-end rounds] [runs at once]    defaults: 30 5 8
#
# Prints each failed run with the end of its output, keeps every run's output in a folder it
# names, and exits non-zero when any run failed.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-30}
e2e_rounds=${2:-5}
at_once=${3:-8}
build_dir=${BUILD_DIR:-build}

make build BUILD_DIR="$build_dir" JOBS="${JOBS:-$(nproc)}" >/dev/null

out=$(mktemp -d "${TMPDIR:-/tmp}/sorvane-stress.XXXXXX")
mkdir -p "$out/run" "$out/log" "$out/running"

# One script per test, from ctest's own description of it, and the list of runs, round by
# round so that different tests mix.
ctest --test-dir "$build_dir" --show-only=json-v1 | python3 -c '
import json, shlex, sys
out, rounds, e2e_rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
tests = json.load(sys.stdin)["tests"]
for test in tests:
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    lines = ["set -e"]
    if "WORKING_DIRECTORY" in properties:
        lines.append("cd " + shlex.quote(properties["WORKING_DIRECTORY"]))
    for assignment in properties.get("ENVIRONMENT", []):
        lines.append("export " + shlex.quote(assignment))
    command = ["timeout", "--kill-after=10", str(int(properties.get("TIMEOUT", 1500)))] + test["command"]
    for resource in properties.get("RESOURCE_LOCK", []):
        command = ["flock", out + "/lock." + resource] + command
    # As ctest does: with pass patterns, the output decides and the exit status does not.
    patterns = properties.get("PASS_REGULAR_EXPRESSION", [])
    if patterns:
        matches = "import re, sys; text = sys.stdin.read(); sys.exit(0 if any(re.search(p, text, re.S) for p in sys.argv[1:]) else 1)"
        lines.append("output=$(" + shlex.join(command) + " 2>&1) || true")
        lines.append("printf \"%s\\n\" \"$output\"")
        lines.append("printf %s \"$output\" | python3 -c " + shlex.quote(matches) + " " + shlex.join(patterns))
    else:
        lines.append("exec " + shlex.join(command))
    with open(out + "/run/" + test["name"] + ".sh", "w") as script:
        script.write("\n".join(lines) + "\n")
most = max(rounds, e2e_rounds)
for round in range(1, most + 1):
    for test in tests:
        if round <= (e2e_rounds if test["name"] == "e2e_tests" else rounds):
            print(test["name"], round)
' "$out" "$rounds" "$e2e_rounds" >"$out/runs"

# Each run is a process group of its own (`timeout` makes one), named in running/ while it runs
# so that an interrupted stress run can end them all.
run_one() {
    local name=$1 round=$2 status=0 pid
    bash "$STRESS_OUT/run/$name.sh" >"$STRESS_OUT/log/$name.$round.log" 2>&1 &
    pid=$!
    touch "$STRESS_OUT/running/$pid"
    wait "$pid" || status=$?
    rm -f "$STRESS_OUT/running/$pid"
    if [ "$status" -ne 0 ]; then
        echo "$name $round $status" >>"$STRESS_OUT/failures"
        echo "FAILED: $name, round $round, exit status $status"
    fi
}
export -f run_one
export STRESS_OUT=$out

total=$(wc -l <"$out/runs")
echo "$total runs ($rounds rounds, end-to-end $e2e_rounds), $at_once at once; output in $out"
xargs -P "$at_once" -L 1 bash -c 'run_one "$@"' _ <"$out/runs" &
runner=$!
stop_runs() {
    kill "$runner" 2>/dev/null || true
    for run in "$out"/running/*; do
        [ -e "$run" ] && kill -- "-${run##*/}" 2>/dev/null
    done
    echo "Interrupted; output in $out"
    exit 130
}
trap stop_runs INT TERM
wait "$runner" || true

if [ ! -s "$out/failures" ]; then
    echo "All $total runs passed."
    exit 0
fi
failed=$(wc -l <"$out/failures")
echo
echo "$failed of $total runs failed:"
sort "$out/failures" | awk '{ count[$1]++ } END { for (name in count) print "  " name ": " count[name] }'
while read -r name round status; do
    echo
    echo "---- $name, round $round (exit status $status): end of $out/log/$name.$round.log"
    tail -n 30 "$out/log/$name.$round.log"
done < <(sort "$out/failures" | head -n 10)
exit 1

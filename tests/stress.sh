#!/usr/bin/env bash
# The built suite run again and again on a loaded machine, to find a test
# that passes only when the scheduler is kind: RUNS runs in a row of ctest
# at -j3 beside two busy loops. Names every test that failed at least once,
# with how often, and exits 1 if any did.
#
#   tests/stress.sh [BUILD_FOLDER] [RUNS] [ctest arguments...]
#   tests/stress.sh build 20                 # the whole suite, 20 times
#   tests/stress.sh build 50 -R SharedFiles  # some of it, more often
set -euo pipefail

build=${1:-build}
runs=${2:-20}
shift $(($# < 2 ? $# : 2))
[ -f "$build/CTestTestfile.cmake" ] || { echo "no tests built in $build: build with -DTESSARINE_TESTS=ON first" >&2; exit 2; }

logs=$(mktemp -d)
busy=()
stop() {
  [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null || true
  rm -rf "$logs"
}
trap stop EXIT
for _ in 1 2; do
  (while :; do :; done) &
  busy+=($!)
done

for run in $(seq "$runs"); do
  status=0
  ctest --test-dir "$build" -j3 --output-on-failure "$@" >"$logs/run$run" 2>&1 || status=$?
  # ctest lists each failed test after this line as "  12 - Name (Failed)".
  names=$(sed -n '/^The following tests FAILED:/,$p' "$logs/run$run" | sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p')
  [ "$status" -eq 0 ] || [ -n "$names" ] || names="(ctest itself, status $status)"
  [ -z "$names" ] || echo "$names" >>"$logs/failed"
  summary=$(grep -E '^[0-9]+% tests passed' "$logs/run$run" || echo "ctest ended with status $status")
  echo "run $run of $runs: $summary"
  if [ "$status" -ne 0 ]; then
    cp "$logs/run$run" "${TMPDIR:-/tmp}/tessarine-stress-run$run.log"
    echo "  its log: ${TMPDIR:-/tmp}/tessarine-stress-run$run.log"
  fi
done

if [ -s "$logs/failed" ]; then
  echo "tests that failed at least once (times, name):"
  sort "$logs/failed" | uniq -c | sort -rn
  exit 1
fi
echo "no test failed in $runs runs"

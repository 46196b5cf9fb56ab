#!/usr/bin/env bash
# Runs fuzz targets of a libFuzzer build for a set time each: run.sh <build folder> <seconds>
# <target>... Each starts from its committed seed corpus (fuzz/corpus/<target>) and grows a
# working corpus in the build folder; a crash leaves its input in fuzz/crashes/<target>/, where
# it is replayed by the ordinary tests once committed. Ends non-zero when any target crashed.
set -uo pipefail

build=$1 seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
# The targets that go through real files write one per input: memory is faster than any disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
status=0
for t in "$@"; do
  work="$build/fuzz-corpus/$t"
  crashes="$here/crashes/$t"
  mkdir -p "$work" "$crashes"
  log="$build/fuzz-$t.log"
  echo "fuzz $t: ${seconds}s"
  # Crash inputs go straight into the committed folder; a timeout or an out-of-memory input
  # is a finding too.
  "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
    -dict="$here/$t.dict" -artifact_prefix="$crashes/" -print_final_stats=1 \
    "$work" "$here/corpus/$t" >"$log" 2>&1
  rc=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  echo "fuzz $t: ${runs:-?} executions, exit $rc (log: $log)"
  if [ $rc -ne 0 ]; then
    status=1
    grep -m3 -E 'ERROR|property broken|runtime error' "$log" | sed 's/^/  /'
  fi
done
exit $status

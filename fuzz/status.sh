#!/usr/bin/env bash
# Summary of the fuzzing session in build-fuzz/ (or $KORVIN_FUZZ_DIR): time, executions,
# speed, coverage, corpus, and the inputs that crashed or hung.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${KORVIN_FUZZ_DIR:-$root/build-fuzz}/out/default
stats=$out/fuzzer_stats
[ -f "$stats" ] || { echo "fuzz/status.sh: no session in $out" >&2; exit 2; }
grep -E '^(run_time|execs_done|execs_per_sec|corpus_count|bitmap_cvg|edges_found|total_edges|stability|saved_crashes|saved_hangs) ' "$stats"
for kind in crashes hangs; do
  ls "$out/$kind" 2>/dev/null | grep -v README | sed "s/^/$kind: /" || true
done

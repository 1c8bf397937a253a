#!/usr/bin/env bash
# Runs every fuzz target at once, each on a core of its own, from copies of its seeds, with
# inputs of up to 1 MiB; prints the runs each made. Findings land in WORK/findings_<target>/.
#
#   scripts/fuzz.sh [SECONDS] [WORK]        (default 600 s, /tmp/brunvale-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
work=${2:-/tmp/brunvale-fuzz}
targets=(scene:fuzz_scene store:fuzz_store script:fuzz_input_script model:fuzz_model protocol:fuzz_protocol)

cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j"$(nproc)" --target "${targets[@]#*:}"

mkdir -p "$work"
core=0
pids=()
for t in "${targets[@]}"; do
  corpus=${t%%:*} exe=${t#*:}
  mkdir -p "$work/corpus_$corpus" "$work/findings_$corpus"
  cp -n fuzz/corpus/"$corpus"/* "$work/corpus_$corpus/"
  taskset -c "$core" build/fuzz/fuzz/"$exe" -max_len=1048576 -max_total_time="$seconds" -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$work/findings_$corpus/" "$work/corpus_$corpus" \
    >"$work/$corpus.log" 2>&1 &
  pids+=($!)
  core=$((core + 1))
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
for t in "${targets[@]}"; do
  corpus=${t%%:*}
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$corpus.log" | grep -o '[0-9]*$' || echo "?")
  found=$(ls "$work/findings_$corpus" | wc -l)
  echo "$corpus: $runs runs in $seconds s, $found findings"
done
exit $status

#!/usr/bin/env bash
# Time from a fresh clone to the game's first frame in a window, on a given number of cores,
# under Xvfb (package xvfb, installed by scripts/setup.sh):
#
#   bash tools/first_window.sh [CORES]      (default 2: everything runs on cores 0 and 1)
#
# Clones this repository's current branch into a temp folder, runs scripts/play.sh --log there
# under Xvfb, and stops the game at its "window: first frame shown" log line.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cores="${1:-2}"
if [ "${BRUNVALE_FIRST_WINDOW_INNER:-0}" != 1 ]; then
  exec env BRUNVALE_FIRST_WINDOW_INNER=1 taskset -c "0-$((cores - 1))" \
    xvfb-run -a -s "-screen 0 1280x720x24" bash "$0" "$cores"
fi

work=$(mktemp -d /tmp/brunvale-first-window.XXXXXX)
trap 'rm -rf "$work"' EXIT
start=$(date +%s.%N)
git clone -q --branch "$(git -C "$repo" branch --show-current)" "$repo" "$work/brunvale"
cd "$work/brunvale"
bash scripts/play.sh --log --data-dir "$work/data" >"$work/out.log" 2>&1 &
game=$!
built=""
while kill -0 "$game" 2>/dev/null; do
  now=$(date +%s.%N)
  if [ -z "$built" ] && [ -x build/release/brunvale ]; then built=$now; fi
  if grep -q "window: first frame shown" "$work/out.log"; then
    kill "$game"
    wait "$game" 2>/dev/null || true
    awk -v s="$start" -v b="${built:-$now}" -v n="$now" -v c="$cores" -v p="$(nproc)" 'BEGIN {
      printf "first frame %.1f s after the clone began (game built at %.1f s) on %s cores (nproc %s)\n", n - s, b - s, c, p }'
    exit 0
  fi
  sleep 0.1
done
echo "first_window: the game ended before its first frame:" >&2
tail -n 20 "$work/out.log" >&2
exit 1

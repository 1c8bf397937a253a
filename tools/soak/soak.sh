#!/usr/bin/env bash
# Soak: many headless matches in a row with random scripted touches driving the player's kart,
# under the address and undefined-behaviour sanitizers by default. Checks that the run ends
# cleanly with every match played, that no sanitizer reported anything, that no body's pose or
# velocity ever became NaN or infinite, and that resident memory stays flat once the run has
# warmed up.
#
#   tools/soak/soak.sh                       # 1000 matches, asan preset, seed 1
#   tools/soak/soak.sh --matches 200 --preset release --seed 4
#
# Options: --matches N (1000), --seed S (1), --preset asan|release|debug (asan),
#          --scene NAME (DadeVevuvLevel1), --warm M (100: matches before memory is compared),
#          --level L (3: the player's progress level to start from; from 3 on all seven
#          opponents take part),
#          --keep (leave the work folder), --no-build.
# Memory is read from /proc/PID/status (VmRSS) every 2 s beside the number of matches
# finished so far (the result lines in the run's analytics.jsonl); it is "flat" when, after
# match M, the last tenth of the samples is less than max(16 MiB, 5 %) above the lowest one.
# Exit status: 0 all checks passed, 1 a check failed, 2 bad usage or the build failed.
set -uo pipefail

matches=1000 seed=1 preset=asan scene=DadeVevuvLevel1 warm=100 keep=0 build=1 level=3
while [ $# -gt 0 ]; do
    case "$1" in
    --matches) matches=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --preset) preset=$2; shift 2 ;;
    --scene) scene=$2; shift 2 ;;
    --warm) warm=$2; shift 2 ;;
    --level) level=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --no-build) build=0; shift ;;
    -h|--help) sed -n '2,24p' "$0"; exit 0 ;;
    *) echo "soak.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$root/build/$preset/brunvale"
if [ "$build" = 1 ]; then
    (cd "$root" && cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" --target brunvale) ||
        { echo "soak.sh: build failed" >&2; exit 2; }
fi
[ -x "$bin" ] || { echo "soak.sh: no $bin (build the $preset preset first)" >&2; exit 2; }

work=$(mktemp -d /tmp/brunvale-soak.XXXXXX)
[ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT
# A match lasts about 42 s of game time with random touches, now that rams and hazards take
# health instead of killing (and its result shows for 1 s); the script covers 60 s per match at
# 60 frames per second, so it does not run dry before the last match. Without touches a match would wait for the first drag for ever: the run stops after
# 120 s of game time per match.
frames=$((matches * 3600 + 3600))
python3 "$root/tools/soak/make_touch_script.py" --frames "$frames" --seed "$seed" --out "$work/touches.json" ||
    { echo "soak.sh: could not write the touch script" >&2; exit 2; }

# A small quarantine keeps the sanitizer's own memory from looking like growth.
export ASAN_OPTIONS="detect_leaks=1:quarantine_size_mb=32:log_path=$work/asan"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$work/ubsan"
echo "soak: $matches matches of $scene from progress level $level, seed $seed, $preset build; work folder $work"
start=$(date +%s)
"$bin" --headless --scene "$scene" --player script --script "$work/touches.json" --matches "$matches" \
    --seed "$seed" --seconds $((matches * 120)) --pref "levelnumkey=$level" --json --data-dir "$work/data" >"$work/out.txt" 2>"$work/stderr.txt" &
pid=$!
: >"$work/rss.txt"
while kill -0 "$pid" 2>/dev/null; do
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null)
    done_now=$(grep -c '"p2":"\(lose\|win\)"' "$work/data/analytics.jsonl" 2>/dev/null)
    [ -n "$rss" ] && echo "${done_now:-0} $rss" >>"$work/rss.txt"
    sleep 2
done
wait "$pid"
rc=$?
echo "soak: the run took $(( $(date +%s) - start )) s and exited with status $rc"

python3 - "$work" "$matches" "$warm" "$rc" <<'EOF'
import glob, json, math, re, sys

work, matches, warm, rc = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
failures = []

def check(ok, what):
    print(("  ok    " if ok else "  FAIL  ") + what)
    if not ok:
        failures.append(what)

check(rc == 0, "exit status 0 (got %d)" % rc)
stderr = open(work + "/stderr.txt", errors="replace").read()
reports = glob.glob(work + "/asan*") + glob.glob(work + "/ubsan*")
sanitizer = [l for l in stderr.splitlines() if re.search(r"AddressSanitizer|LeakSanitizer|runtime error:", l)]
check(not reports and not sanitizer, "no sanitizer report" + ("" if not reports else ": " + ", ".join(reports)))
for f in reports[:3]:
    print(open(f, errors="replace").read()[:4000])

summary = None
for line in reversed(open(work + "/out.txt", errors="replace").read().splitlines()):
    if line.startswith("{"):
        summary = json.loads(line)
        break
check(summary is not None, "a JSON summary was printed")
if summary:
    ms = summary.get("matches", [])
    check(len(ms) == matches, "every match ended: %d of %d" % (len(ms), matches))
    bad = [m for m in ms if m.get("result") not in ("Won", "Lost") or not math.isfinite(m.get("sim_seconds", float("nan")))]
    check(not bad, "every match has a result and a finite length")
    wins = sum(m["result"] == "Won" for m in ms)
    print("        %d won, %d lost; reasons %s" % (wins, len(ms) - wins,
          {r: sum(m["reason"] == r for m in ms) for r in sorted({m["reason"] for m in ms})}))
    phys = summary.get("physics", {})
    check(phys.get("non_finite_steps", -1) == 0,
          "no body's pose or velocity was ever NaN or infinite (%s steps with one, over %s steps)"
          % (phys.get("non_finite_steps"), phys.get("steps")))
    pos = [v for k in summary.get("karts", []) for v in k.get("pos", [])]
    check(pos and all(isinstance(v, (int, float)) and math.isfinite(v) for v in pos),
          "the karts' final positions are finite numbers")

samples = [tuple(map(int, l.split())) for l in open(work + "/rss.txt") if len(l.split()) == 2]
late = [rss for m, rss in samples if m >= warm]
if len(late) >= 10:
    # From the lowest point after the warm-up (the sanitizer gives memory back late) to the
    # average of the last tenth of the samples.
    tenth = max(1, len(late) // 10)
    low, last = min(late), sum(late[-tenth:]) / tenth
    limit = max(16 * 1024, 0.05 * low)
    check(last - low <= limit, "resident memory flat after match %d: lowest %.1f MiB, at the end %.1f MiB (limit +%.1f MiB)"
          % (warm, low / 1024, last / 1024, limit / 1024))
    print("        peak %.1f MiB over %d samples" % (max(r for _, r in samples) / 1024, len(samples)))
else:
    print("  skip  memory: too few samples after match %d (%d)" % (warm, len(late)))
print("soak: %s" % ("passed" if not failures else "FAILED: " + "; ".join(failures)))
sys.exit(1 if failures else 0)
EOF

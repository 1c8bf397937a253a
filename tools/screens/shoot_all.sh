#!/bin/bash
# Renders every screen of the game to PNG, in English and Chinese, landscape and portrait:
#   tools/screens/shoot_all.sh build/<dir>/brunvale [OUT]      (default OUT: /tmp/brunvale_screens)
# Each shot runs on a fresh store (level 0, no gold) with seed 1, so it repeats exactly.
set -eu
BIN=${1:?path to brunvale}
OUT=${2:-/tmp/brunvale_screens}
SIZES=${BV_SIZES:-"1280x720 540x960"}
mkdir -p "$OUT"
export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-offscreen}
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# A short steering drag from the middle of a W x H screen, starting at frame 5.
drag() {
    local w=${1%x*} h=${1#*x} f="$TMP/drag_$1.json"
    local x=$((w / 2)) y=$((h / 2))
    cat >"$f" <<JSON
{"events": [
 {"frame": 5, "touch": "began", "finger": 0, "pos": [$x, $y]},
 {"frame": 6, "touch": "moved", "finger": 0, "pos": [$((x + 20)), $y]},
 {"frame": 7, "touch": "moved", "finger": 0, "pos": [$((x + 40)), $y]},
 {"frame": 8, "touch": "ended", "finger": 0, "pos": [$((x + 40)), $y]}]}
JSON
    echo "$f"
}
# The drag, then P at frame 40 (the pause screen), then presses of PATH... one every 3 frames.
paused() {
    local size=$1 f="$TMP/paused_$RANDOM.json" n=45; shift
    sed '$ s/]}$//' "$(drag "$size")" >"$f"
    printf ',\n {"frame": 40, "key": "p", "down": true}' >>"$f"
    for p in "$@"; do printf ',\n {"frame": %d, "press": "%s"}' $n "$p" >>"$f"; n=$((n + 3)); done
    printf ']}\n' >>"$f"
    echo "$f"
}
# The drag, then P at frame 40 (the pause screen), then KEY... one every 3 frames.
paused_keys() {
    local size=$1 f="$TMP/pausedkeys_$RANDOM.json" n=45; shift
    sed '$ s/]}$//' "$(drag "$size")" >"$f"
    printf ',\n {"frame": 40, "key": "p", "down": true}, {"frame": 41, "key": "p", "down": false}' >>"$f"
    for k in "$@"; do
        printf ',\n {"frame": %d, "key": "%s", "down": true}, {"frame": %d, "key": "%s", "down": false}' $n "$k" $((n + 1)) "$k" >>"$f"
        n=$((n + 3))
    done
    printf ']}\n' >>"$f"
    echo "$f"
}
presses() {  # presses PATH... -> a script pressing each path, one every 3 frames from frame 5
    local f="$TMP/press_$RANDOM.json" n=5 sep=""
    printf '{"events": [' >"$f"
    for p in "$@"; do printf '%s{"frame": %d, "press": "%s"}' "$sep" $n "$p" >>"$f"; sep=", "; n=$((n + 3)); done
    printf ']}\n' >>"$f"
    echo "$f"
}
# The watch mode's stick: a finger lands in the left part of a W x H screen at frame 5 and
# pushes right and up, and stays.
stick() {
    local w=${1%x*} h=${1#*x} f="$TMP/stick_$1.json"
    local x=$((w * 3 / 10)) y=$((h / 2))
    cat >"$f" <<JSON
{"events": [
 {"frame": 5, "touch": "began", "finger": 0, "pos": [$x, $y]},
 {"frame": 6, "touch": "moved", "finger": 0, "pos": [$((x + 60)), $((y + 40))]}]}
JSON
    echo "$f"
}
keys() {  # keys KEY... -> a script pressing each key, one every 3 frames from frame 5
    local f="$TMP/keys_$RANDOM.json" n=5 sep=""
    printf '{"events": [' >"$f"
    for k in "$@"; do
        printf '%s{"frame": %d, "key": "%s", "down": true}, {"frame": %d, "key": "%s", "down": false}' "$sep" $n "$k" $((n + 1)) "$k" >>"$f"
        sep=", "; n=$((n + 3))
    done
    printf ']}\n' >>"$f"
    echo "$f"
}
shot() {  # shot NAME SCENE FRAMES LANG SIZE [SCRIPT [--pref KEY=VALUE ...]]
    local data="$TMP/data_$1_$4_$5"
    local args=(--screenshot "$OUT/$1_$4_$5.png" --frames "$3" --scene "$2" --lang "$4" --size "$5" --data-dir "$data" --seed 1)
    [ -n "${6:-}" ] && args+=(--script "$6")
    args+=("${@:7}")
    "$BIN" "${args[@]}" | grep -v '^languageStr=' || true
}

for lang in en cn; do
    for size in $SIZES; do
        shot title Level1 30 $lang $size
        shot title_switched Level1 20 $lang $size "$(presses /Canvas/Language)"
        shot title_settings Level1 20 $lang $size "$(presses /Canvas/SettingsButton)"
        shot title_about Level1 20 $lang $size "$(presses /Canvas/AboutButton)"
        shot level_wait DadeVevuvLevel1 30 $lang $size
        shot level_wait_seen DadeVevuvLevel1 30 $lang $size "" --pref rulesHintSeen=1
        shot level_settings DadeVevuvLevel1 20 $lang $size "$(presses /Canvas/SettingsButton)"
        shot level_about DadeVevuvLevel1 20 $lang $size "$(presses /Canvas/SettingsButton /Canvas/Settings/AboutButton)"
        shot level_reset_ask DadeVevuvLevel1 20 $lang $size "$(presses /Canvas/SettingsButton /Canvas/Settings/Reset)"
        shot level_first_drag DadeVevuvLevel1 60 $lang $size "$(drag $size)"
        shot level_hold DadeVevuvLevel1 800 $lang $size "$(drag $size)" --pref levelnumkey=1
        shot level_pause DadeVevuvLevel1 60 $lang $size "$(paused $size)"
        shot level_pause_settings DadeVevuvLevel1 60 $lang $size "$(paused $size /PauseScreen/Window/Settings)"
        shot level_crowd DadeVevuvLevel1 700 $lang $size "$(drag $size)" --pref levelnumkey=2
        shot level_rival_hold DadeVevuvLevel1 600 $lang $size "$(drag $size)" --pref levelnumkey=2
        shot level_pause_nav DadeVevuvLevel1 60 $lang $size "$(paused_keys $size down down)"
        shot level_f12 DadeVevuvLevel1 20 $lang $size "$(keys f f12)"
        shot win ScreenTestWin 90 $lang $size "$(drag $size)"
        shot lose ScreenTestLose 60 $lang $size "$(drag $size)"
        shot watch WatchMatch 400 $lang $size
        shot watch_stick WatchMatch 120 $lang $size "$(stick $size)"
    done
done

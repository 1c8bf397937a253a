#!/bin/bash
# A whole match with the mouse alone, in a real window under Xvfb, driven by xdotool:
# title -> play -> drag to start and steer -> result -> restart -> the next match waits.
# Screenshots of every step go to OUT (default /tmp/brunvale_mouse). Needs Xvfb, xdotool,
# xwd (x11-apps) and ImageMagick's convert.
#   tools/screens/mouse_match.sh build/<dir>/brunvale [OUT] [cn|en]
set -u
BIN=${1:?path to brunvale}
OUT=${2:-/tmp/brunvale_mouse}
LANG_CODE=${3:-en}
DISP=:${BV_XVFB_DISPLAY:-97}
W=1280 H=720
mkdir -p "$OUT"
DATA=$(mktemp -d)
Xvfb "$DISP" -screen 0 ${W}x${H}x24 -nolisten tcp >/dev/null 2>&1 &
XPID=$!
GPID=
cleanup() {
    [ -n "$GPID" ] && kill "$GPID" 2>/dev/null
    kill "$XPID" 2>/dev/null
    rm -rf "$DATA"
}
trap cleanup EXIT
export DISPLAY=$DISP
sleep 1

ALSOFT_DRIVERS=null "$BIN" --data-dir "$DATA" --seed 1 --lang "$LANG_CODE" --size ${W}x${H} >"$OUT/game.log" 2>&1 &
GPID=$!
WIN=
for _ in $(seq 100); do WIN=$(xdotool search --name '^Brunvale$' 2>/dev/null | head -1); [ -n "$WIN" ] && break; sleep 0.1; done
[ -z "$WIN" ] && { echo "no game window"; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$WIN")"   # X, Y: the window's corner on the screen

shot() { xwd -root -silent | convert xwd:- "$OUT/$1.png"; echo "$OUT/$1.png"; }
# Colour of a pixel of the window, x from the left, y from the top.
pixel() { xwd -root -silent | convert xwd:- -format "%[pixel:p{$(($X + $1)),$(($Y + $2))}]" info:; }
at() { xdotool mousemove $(($X + $1)) $(($Y + $2)); }
click() { at "$1" "$2"; xdotool mousedown 1; sleep 0.1; xdotool mouseup 1; }

sleep 2; shot 01_title
click 640 470          # the play button: 250 reference pixels above the bottom edge
sleep 3; shot 02_waitplay
# Press in the middle and drag right: the first steering input starts the match.
at 640 360; xdotool mousedown 1
for x in 650 660 670 680 690 700; do at $x 360; sleep 0.03; done
sleep 1; shot 03_first_drag
# Steer for a while without letting go: swing the finger left and right of the trailing anchor.
result=
for i in $(seq 240); do
    case $((i % 8)) in 0|1|2|3) at 760 360 ;; *) at 520 360 ;; esac
    sleep 0.25
    [ $((i % 20)) -eq 0 ] && shot "04_play_$i" >/dev/null
    # The restart button (#3d8bfd) shows once the match has ended.
    IFS=', ' read -r r g b <<<"$(pixel 640 492 | tr -dc '0-9,')"
    if [ "${r:-0}" -lt 90 ] && [ "${g:-0}" -ge 110 ] && [ "${g:-0}" -le 170 ] && [ "${b:-0}" -ge 220 ]; then result=yes; break; fi
done
xdotool mouseup 1
sleep 1; shot 05_result
[ -z "$result" ] && { echo "the match did not end within a minute"; exit 1; }
click 640 492          # restart
sleep 2; shot 06_after_restart
echo "done: screenshots in $OUT"

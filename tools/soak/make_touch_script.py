#!/usr/bin/env python3
"""Writes an input script of random touches for a soak run: drags of one finger across the
steering area, short taps, now and then a second finger, over a given number of frames.

    tools/soak/make_touch_script.py --frames 100000 --seed 7 --out touches.json

The same seed gives the same script. Positions are pixels from the lower-left corner of a
--size screen (1280x720 by default); touches stay inside the middle 80 %, where a finger
steers, and finish before the last frame.

--every-kind puts one event of another kind between gestures now and then (a key pressed and
released, the pointer, an axis, a press, a slider, the stick, a resize, the focus lost and
regained), so a long script has every kind the reader knows:

    tools/soak/make_touch_script.py --frames 1803600 --every-kind --out long.json   # 44 MB
"""
import argparse
import json
import random
import sys


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--frames", type=int, required=True, help="frames the script covers")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--size", default="1280x720", help="screen WxH in pixels")
    ap.add_argument("--out", default="-", help="file to write ('-': standard output)")
    ap.add_argument("--gap", type=float, default=90,
                    help="mean frames between the end of one gesture and the start of the next")
    ap.add_argument("--every-kind", action="store_true",
                    help="events of every other kind between gestures too")
    a = ap.parse_args()
    if a.frames < 1:
        sys.exit("--frames must be at least 1")
    w, h = (int(v) for v in a.size.lower().split("x"))
    rng = random.Random(a.seed)
    lo_x, hi_x, lo_y, hi_y = 0.1 * w + 1, 0.9 * w - 1, 0.1 * h + 1, 0.9 * h - 1

    def clamp(x, y):
        return [round(min(max(x, lo_x), hi_x), 1), round(min(max(y, lo_y), hi_y), 1)]

    others = [
        lambda f: [{"frame": f, "key": "left", "down": True}, {"frame": f + 1, "key": "left", "down": False}],
        lambda f: [{"frame": f, "pointer": "down", "pos": [20, 20]}, {"frame": f + 1, "pointer": "up", "pos": [20, 20]}],
        lambda f: [{"frame": f, "axis": "Horizontal", "value": 0.5}, {"frame": f + 1, "axis": "Horizontal", "value": 0}],
        lambda f: [{"frame": f, "press": "/Canvas/NoSuchButton"}],
        lambda f: [{"frame": f, "slider": "/Canvas/NoSuchSlider", "value": 0.5}],
        lambda f: [{"frame": f, "stick": [0.25, 0]}, {"frame": f + 1, "stick": [0, 0]}],
        lambda f: [{"frame": f, "screen": [w, h]}],
        lambda f: [{"frame": f, "focus": False}, {"frame": f + 1, "focus": True}],
    ]
    events = []
    frame = 1 + rng.randint(0, 30)
    while frame < a.frames - 2:
        if a.every_kind and rng.random() < 0.3:
            events.extend(rng.choice(others)(frame))
            frame += 2
        kind = rng.random()
        x, y = rng.uniform(lo_x, hi_x), rng.uniform(lo_y, hi_y)
        if kind < 0.15:  # tap
            events.append({"frame": frame, "touch": "began", "finger": 0, "pos": clamp(x, y)})
            frame += rng.randint(1, 4)
            events.append({"frame": frame, "touch": "ended", "finger": 0, "pos": clamp(x, y)})
        else:  # drag, sometimes with a second finger resting
            steps = rng.randint(3, 120)
            vx, vy = rng.uniform(-25, 25), rng.uniform(-8, 8)
            second = kind > 0.9
            events.append({"frame": frame, "touch": "began", "finger": 0, "pos": clamp(x, y)})
            if second:
                sx, sy = rng.uniform(lo_x, hi_x), rng.uniform(lo_y, hi_y)
                events.append({"frame": frame + 1, "touch": "began", "finger": 1, "pos": clamp(sx, sy)})
            for _ in range(steps):
                frame += 1
                if frame >= a.frames - 1:
                    break
                if rng.random() < 0.1:
                    vx = -vx
                x, y = x + vx, y + vy
                events.append({"frame": frame, "touch": "moved", "finger": 0, "pos": clamp(x, y)})
            frame += 1
            events.append({"frame": min(frame, a.frames), "touch": "ended", "finger": 0, "pos": clamp(x, y)})
            if second:
                events.append({"frame": min(frame, a.frames), "touch": "ended", "finger": 1, "pos": clamp(sx, sy)})
        frame += 1 + int(rng.expovariate(1.0 / a.gap))
    text = json.dumps({"events": events}, separators=(",", ":"))
    if a.out == "-":
        sys.stdout.write(text + "\n")
    else:
        with open(a.out, "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main()

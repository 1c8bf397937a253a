#!/usr/bin/env python3
"""Writes assets/scenes/Level1.json, the title scene: the game's name over a small turning
arena, with play, the watch mode, settings and about, and the language in use."""
import copy
import json
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "assets", "scenes", "Level1.json")


def rect(amin, amax, pos=(0, 0), size=(100, 30), pivot=(0.5, 0.5)):
    return {"type": "UIRect", "anchorMin": list(amin), "anchorMax": list(amax),
            "position": list(pos), "size": list(size), "pivot": list(pivot)}


def text(t, size=28, color="#ffffff", key=None, align=4):
    comps = [{"type": "Text", "text": t, "fontSize": size, "color": color, "alignment": align}]
    if key is not None:
        comps.append({"type": "MultiLangHandler", "LangKey": key})
    return comps


def label(name, t, r, size=28, color="#ffffff", key=None, align=4):
    return {"name": name, "components": [r] + text(t, size, color, key, align)}


def button(name, r, caption, key, calls, color="#f28c28", size=30, word=None):
    caption_label = label("Label", caption, rect((0, 0), (1, 1), size=(0, 0)), size, "#ffffff", key)
    if word is not None:  # one of our own words (lang/ui_words.cpp)
        caption_label["components"].append({"type": "LocalizedLabel", "key": word})
    return {"name": name,
            "components": [r, {"type": "Image", "color": color, "cornerRadius": 14},
                           {"type": "Button", "onClick": calls}],
            "children": [caption_label]}


def call(target, comp, op, arg=None):
    c = {"target": target, "component": comp, "op": op}
    if arg is not None:
        c["arg"] = arg
    return c


def slider(name, r, store_component):
    return {"name": name,
            "components": [r, {"type": "Image", "color": "#2b3a55", "cornerRadius": 10},
                           {"type": "Slider", "minValue": 0, "maxValue": 1, "value": 1}] + store_component}


def fps_row():
    """The settings window's row for the frame-rate label: its name and an on/off switch (the
    switch writes its own caption and colour)."""
    name = label("FpsLabel", "Show FPS", rect((0, 1), (0, 1), (140, -265), (220, 40)), 26, "#e2e8f0")
    name["components"].append({"type": "LocalizedLabel", "key": "showfps"})
    switch = button("FpsSwitch", rect((0, 1), (0, 1), (400, -265), (140, 44)), "Off", None,
                    [call("/Canvas/Settings/FpsSwitch", "FpsSwitch", "toggle")], "#4a5568", 26)
    switch["components"].append({"type": "FpsSwitch"})
    # Edge smoothing, on until switched off; the app gives the stored value to the renderer.
    smooth = label("SmoothLabel", "Smooth Edges", rect((0, 1), (0, 1), (140, -330), (220, 40)), 26, "#e2e8f0")
    smooth["components"].append({"type": "LocalizedLabel", "key": "smoothing"})
    smooth_switch = button("SmoothSwitch", rect((0, 1), (0, 1), (400, -330), (140, 44)), "On", None,
                           [call("/Canvas/Settings/SmoothSwitch", "FpsSwitch", "toggle")], "#4a5568", 26)
    smooth_switch["components"].append({"type": "FpsSwitch", "storeKey": "smoothingKey", "defaultOn": True})
    return [name, switch, smooth, smooth_switch]


KART_TEMPLATE = os.path.join(HERE, "..", "..", "assets", "templates", "Kart.json")
KART_SCALE = 1.4  # the title's karts, a little larger than in play


def level_kart_look(paint, accent):
    """The look of the levels' kart: the shapes of the Kart template's body, driver and wheels
    (its KartSuspension/Kart), without its physics, driving, animation, sound and effects,
    painted as a scene paints its karts: body and nose in `paint`, the driver in `accent`."""
    with open(KART_TEMPLATE) as f:
        kart = json.load(f)
    look = next(c for c in next(c for c in kart["children"] if c["name"] == "KartSuspension")["children"]
                if c["name"] == "Kart")
    look = copy.deepcopy(look)

    def strip(o):
        o["components"] = [c for c in o.get("components", []) if c["type"] == "MeshRenderer"]
        if not o["components"]:
            del o["components"]
        kids = [strip(c) for c in o.get("children", []) if "components" in c or "children" in c]
        kids = [k for k in kids if k is not None]
        if kids:
            o["children"] = kids
        else:
            o.pop("children", None)
        return o if ("components" in o or "children" in o) else None

    look = strip(look)
    paints = {"Kart_Body": paint, "Nose": paint, "Driver": accent}

    def paint_it(o):
        for c in o.get("components", []):
            if o["name"] in paints:
                c["color"] = paints[o["name"]]
        for c in o.get("children", []):
            paint_it(c)

    paint_it(look)
    return look


def arena():
    objs = []
    objs.append({"name": "Floor", "position": [0, -0.5, 0],
                 "components": [{"type": "MeshRenderer", "mesh": "cylinder", "color": "#d9c89e",
                                 "size": [26, 1, 26], "castShadow": False}]})
    objs.append({"name": "Ring", "position": [0, 0.01, 0],
                 "components": [{"type": "MeshRenderer", "mesh": "cylinder", "color": "#cbb682",
                                 "size": [9, 0.02, 9], "castShadow": False}]})
    # The lollipop on its stand, and karts circling it.
    objs.append({"name": "Lollipop", "position": [0, 0, 0],
                 "components": [{"type": "Spinner", "axis": [0, 1, 0], "degreesPerSecond": 40}],
                 "children": [
                     {"name": "Stand", "position": [0, 0.05, 0], "components": [
                         {"type": "MeshRenderer", "mesh": "cylinder", "color": "#ffffff", "size": [1.2, 0.1, 1.2]}]},
                     {"name": "Stick", "position": [0, 1.0, 0], "components": [
                         {"type": "MeshRenderer", "mesh": "cylinder", "color": "#f4f1ea", "size": [0.12, 2, 0.12]}]},
                     # The candy wobbles like a jelly: a bob and a squash about its resting pose.
                     {"name": "Candy", "position": [0, 2.2, 0], "components": [
                         {"type": "MeshRenderer", "mesh": "sphere", "color": "#ff4fa3", "size": [0.9, 0.9, 0.9]},
                         {"type": "Jiggler", "power": 1, "jigPosition": True, "positionJigAmount": [0, 0.12, 0],
                          "positionFrequency": 3, "jigRotation": True, "rotationJigAmount": [0, 0, 8],
                          "rotationFrequency": 2, "jigScale": True, "scaleJigAmount": [0.1, -0.1, 0.1],
                          "scaleFrequency": 6}]}]})
    # The karts of the levels (orange for the player's, the opponents' paints), turning round
    # the stand as if driving.
    colours = [("#f28c28", "#ffffff"), ("#3b7dd8", "#3a3a44"), ("#8b5cf6", "#3a3a44"), ("#2c8f7e", "#3a3a44"),
               ("#f2d43d", "#3a3a44")]
    carousel = {"name": "Carousel", "components": [{"type": "Spinner", "axis": [0, 1, 0], "degreesPerSecond": -25}],
                "children": []}
    for i, (paint, accent) in enumerate(colours):
        a = 2 * math.pi * i / len(colours)
        x, z = 7 * math.cos(a), 7 * math.sin(a)
        yaw = -math.degrees(a)
        carousel["children"].append({
            "name": "Kart%d" % i, "position": [round(x, 3), 0, round(z, 3)], "rotation": [0, round(yaw, 2), 0],
            "scale": [KART_SCALE] * 3, "children": [level_kart_look(paint, accent)]})
    objs.append(carousel)
    return objs


def scene():
    objs = [
        {"name": "GameLanguageManager", "components": [{"type": "GameLanguageManager"}]},
        {"name": "Analytics", "components": [{"type": "Analytics"}, {"type": "GameAnalyticsStart"}]},
        {"name": "Sun", "rotation": [50, -30, 0],
         "components": [{"type": "DirectionalLight", "color": [1, 0.96, 0.9], "intensity": 1.05,
                         "ambient": [0.6, 0.62, 0.68, 0.9]}]},
        {"name": "MainCamera", "position": [0, 9, -15], "rotation": [28, 0, 0],
         # The first arena's desert below, out to a warm horizon, as in the levels.
         "components": [{"type": "Camera", "fieldOfView": 55, "background": "#74a9e8", "horizon": "#f3e6cc",
                         "fogStart": 50, "fogEnd": 220, "land": "#d8b77c", "landLevel": -3,
                         "landTexture": "ground_ripples", "landTile": 10}, {"type": "AudioListener"}]},
        {"name": "AudioManager", "components": [{"type": "AudioManager"}]},
        {"name": "Music", "components": [{"type": "AudioSource", "clip": "music.wav", "loop": True, "playOnAwake": True,
                                          "volume": 0.6, "spatialBlend": 0, "outputAudioMixerGroup": "Music"}]},
    ] + arena()
    canvas = {"name": "Canvas", "components": [{"type": "Canvas", "referenceResolution": [1280, 720],
                                                 "matchWidthOrHeight": 0.5}], "children": []}
    ch = canvas["children"]
    ch.append(label("Title", "Brunvale", rect((0.5, 1), (0.5, 1), (0, -120), (900, 140)), 96, "#ffffff",
                    "applicationtitle"))
    # Play over the watch mode in the middle column; settings and about in the corners below.
    ch.append(button("Play", rect((0.5, 0), (0.5, 0), (0, 250), (300, 96)), "GO!", None,
                     [call("/Canvas/Play", "SceneLoader", "Load")], "#f28c28", 54, word="play"))
    ch[-1]["components"].append({"type": "SceneLoader", "SceneName": "DadeVevuvLevel1"})
    ch.append(button("Watch", rect((0.5, 0), (0.5, 0), (0, 150), (240, 60)), "Watch", None,
                     [call("/Canvas/Watch", "SceneLoader", "Load")], "#14b8a6", 30, word="watch"))
    ch[-1]["components"].append({"type": "SceneLoader", "SceneName": "WatchMatch"})
    ch.append(button("SettingsButton", rect((0, 0), (0, 0), (150, 70), (220, 70)), "Seting", "seting",
                     [call("/Canvas/Settings", "SetingButton", "setShow")], "#3b82f6"))
    ch.append(button("AboutButton", rect((1, 0), (1, 0), (-150, 70), (220, 70)), "About", "about",
                     [call("/Canvas/About", "About", "show")], "#3b82f6"))
    # The language in use and the other one; a press switches to it (kept in the store).
    ch.append({"name": "Language", "components": [rect((1, 1), (1, 1), (-130, -40), (220, 48)),
                                                  {"type": "Image", "color": "#3b82f6", "cornerRadius": 14},
                                                  {"type": "Button", "onClick": [
                                                      call("/Canvas/Language/Text", "LanguageBadge", "toggle")]}],
               "children": [{"name": "Text", "components": [rect((0, 0), (1, 1), size=(0, 0))] +
                             text("English", 24) + [{"type": "LanguageBadge"}]}]})
    # The settings and about windows sit over a dimmed screen whose scrim takes every press, so
    # nothing behind an open window can be pressed. A window's own object carries no image (its
    # children draw over it), so the scrim and the back plate are its first children. Both fit
    # the 720 reference pixels that a 9:16 portrait screen has across.
    def window_back():
        return [{"name": "Scrim", "components": [rect((0.5, 0.5), (0.5, 0.5), size=(8000, 8000)),
                                                 {"type": "Image", "color": "#0b1020a0", "cornerRadius": 0}]},
                {"name": "Back", "components": [rect((0, 0), (1, 1), size=(0, 0)),
                                                {"type": "Image", "color": "#1e293b", "cornerRadius": 20}]}]
    settings = {"name": "Settings", "components": [
        rect((0.5, 0.5), (0.5, 0.5), (0, -20), (600, 490)), {"type": "SetingButton"}], "children": window_back() + [
        label("Heading", "Seting", rect((0.5, 1), (0.5, 1), (0, -45), (500, 50)), 36, "#ffffff", "seting"),
        label("MasterLabel", "Game Sound", rect((0, 1), (0, 1), (140, -125), (220, 40)), 26, "#e2e8f0", "gamesound"),
        slider("MasterSlider", rect((0, 1), (0, 1), (400, -125), (280, 28)), [{"type": "SetSlider"}]),
        label("MusicLabel", "BG Sound", rect((0, 1), (0, 1), (140, -195), (220, 40)), 26, "#e2e8f0", "bgsound"),
        slider("MusicSlider", rect((0, 1), (0, 1), (400, -195), (280, 28)), [{"type": "SetGameSoundSlider"}]),
    ] + fps_row() + [
        button("Close", rect((0.5, 0), (0.5, 0), (0, 56), (180, 60)), "OK", None,
               [call("/Canvas/Settings", "SetingButton", "hideWindows")], "#f28c28")]}
    ch.append(settings)
    about = {"name": "About", "components": [
        rect((0.5, 0.5), (0.5, 0.5), (0, -20), (660, 400)), {"type": "About"}], "children": window_back() + [
        label("Heading", "About", rect((0.5, 1), (0.5, 1), (0, -45), (500, 50)), 36, "#ffffff", "about"),
        label("Body", "", rect((0.5, 0.5), (0.5, 0.5), (0, 15), (620, 230)), 22, "#e2e8f0", "aboutdes"),
        button("Close", rect((0.5, 0), (0.5, 0), (0, 50), (180, 60)), "OK", None,
               [call("/Canvas/About", "About", "hide")], "#f28c28")]}
    ch.append(about)
    # The screenshot note (F12), last in the canvas so it shows over an open window too.
    ch.append({"name": "ShotNote", "components": [rect((0.5, 1), (0.5, 1), (0, -210), (620, 44)),
                                                  {"type": "Image", "color": "#1d2433dd", "cornerRadius": 14,
                                                   "raycastTarget": False}],
               "children": [label("Text", "", rect((0, 0), (1, 1), size=(0, 0)), 22, "#e2e8f0")]})
    objs.append(canvas)
    # The frame-rate label (F or the settings switch; it also sets the frame rate the window
    # keeps to) and screenshots on F12 into the data folder's "screenshots".
    objs.append({"name": "FrameRate", "components": [{"type": "FPSShow"}, {"type": "FpsToggle", "key": "f"}]})
    objs.append({"name": "Screenshots", "components": [
        {"type": "TakeScreenshotPelmo", "key": "f12", "keepOn": True, "note": "/Canvas/ShotNote"}]})
    return {"comment": "The title scene. Generated by tools/scenes/make_title.py; edit that, not this file.",
            "objects": objs}


if __name__ == "__main__":
    with open(OUT, "w") as f:
        json.dump(scene(), f, indent=1, ensure_ascii=False)
        f.write("\n")
    print("wrote", os.path.normpath(OUT))

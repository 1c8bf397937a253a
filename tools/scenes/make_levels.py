#!/usr/bin/env python3
"""Writes the five level scenes, the result test scenes, the watch mode and the MatchKart template.

Usage: python3 tools/scenes/make_levels.py assets/scenes 1 2 3 4 5
Edit this script, not the generated JSON."""
import json, math, sys

def mr(mesh, color, size=None, offset=None, rotation=None, shadow=True, texture=None):
    """A MeshRenderer; `texture` is (pattern in assets/textures, units a repeat)."""
    d = {"type": "MeshRenderer", "mesh": mesh, "color": color}
    if size: d["size"] = size
    if offset: d["offset"] = offset
    if rotation: d["rotation"] = rotation
    if not shadow: d["castShadow"] = False
    if texture: d["texture"], d["tile"] = texture
    return d

def ui(name, amin, amax=None, size=(100, 30), pos=(0, 0), pivot=None, comps=(), children=(), active=None):
    r = {"type": "UIRect", "anchorMin": list(amin), "anchorMax": list(amax or amin), "size": list(size), "position": list(pos)}
    if pivot: r["pivot"] = list(pivot)
    o = {"name": name, "components": [r] + list(comps)}
    if children: o["children"] = list(children)
    if active is not None: o["active"] = active
    return o

def text(t, size=28, color="#ffffff"):
    return {"type": "Text", "text": t, "fontSize": size, "color": color}

def image(color, radius=10, target=True):
    return {"type": "Image", "color": color, "cornerRadius": radius, "raycastTarget": target}

PALETTES = {
    1: dict(floor="#d9c89e", inner="#cbb682", wall="#5d7ea8", wallTop="#e8eef6", pillar="#7a5c99", sky="#74a9e8"),
    2: dict(floor="#a9cfc0", inner="#93bfae", wall="#8a5a44", wallTop="#f3e1d2", pillar="#3e6f8e", sky="#8fb8e6"),
    3: dict(floor="#c9b8d9", inner="#b7a3cb", wall="#3f6b5a", wallTop="#e4f2ec", pillar="#b0793a", sky="#6d9fd9"),
    4: dict(floor="#e0c4a8", inner="#d2b08e", wall="#49587e", wallTop="#e9ecf5", pillar="#2f7f7a", sky="#7fa6de"),
    5: dict(floor="#bcc9d6", inner="#a7b7c7", wall="#7c4f6b", wallTop="#f4e6ef", pillar="#4d7c3a", sky="#5e8fd0"),
}

# What each arena is made of (patterns from tools/make_textures.py, tinted by the palette, with
# the units a repeat), the land that lies around and below it out to the horizon, and the
# colour of the horizon and the haze over the land: stone tiles in the desert, a lawn in a
# meadow, a diamond court on a moor, a pier of planks over the sea, a steel deck in a
# snowfield.
LOOKS = {
    1: dict(floor=("floor_tiles", 6), wall=("wall_bricks", 1.5), land="#d8b77c", landPattern=("ground_ripples", 10),
            horizon="#f3e6cc"),
    2: dict(floor=("floor_lawn", 8), wall=("wall_blocks", 1.5), land="#7fb25c", landPattern=("ground_grass", 12),
            horizon="#e1eff2"),
    3: dict(floor=("floor_diamonds", 6), wall=("wall_bricks", 1.5), land="#8f9e6a", landPattern=("ground_grass", 12),
            horizon="#e8e2f0"),
    4: dict(floor=("floor_planks", 5), wall=("wall_boards", 2), land="#3f86c4", landPattern=("ground_water", 9),
            horizon="#d5e8f6"),
    5: dict(floor=("floor_tread", 3), wall=("wall_rivets", 1.5), land="#eef2f6", landPattern=("ground_grass", 20),
            horizon="#dde5ee"),
}
# The follow camera: behind and above the player's kart in its heading frame (units), aiming
# FOLLOW_LOOK_AHEAD units ahead of it; its view turns round the kart at most FOLLOW_TURN_RATE
# degrees a second, so a spin or a flip of the steering does not swing it hard.
FOLLOW_OFFSET = [0, 6.2, -6.8]
FOLLOW_LOOK_AHEAD = 3.5
FOLLOW_TURN_RATE = 90
# The launchers' push, each way (mass x units/s). A match kart meets a launcher with two
# volumes (its body and its ram), so it is pushed twice: 7 units/s up and 7 to one side for a
# 100-mass kart. That tops out below the walls' 1.5 units, so a launch never throws a kart
# over a wall (tests/game/arena_launch_test.cpp drives into every launcher of every level).
LAUNCH_IMPULSE = 350
LAND_DEPTH = 3    # units from the arena's floor down to the land around it
HAZE_END = 220    # units from the camera where the haze over the land is whole

# The opponents' policy models by difficulty step; the watch mode runs the last, the strongest.
LEVEL_BRAINS = [f"models/kart_step{i}.onnx" for i in range(4)]
STRONGEST_MODEL = LEVEL_BRAINS[-1].split("/", 1)[1]  # BehaviorParameters reads below models/

# Karts: the player is orange; opponents have distinct hues and lightness.
PLAYER_COLOR = "#f28c28"
OPP_COLORS = ["#3b7dd8", "#1fb5c9", "#8b5cf6", "#f2d43d", "#e8e8ee", "#8a5a2b", "#24357a", "#2c8f7e"]

def match_kart_template():
    body = "KartSuspension/Kart/Kart_Body"
    ov = [
        {"path": "", "children": [
            {"name": "Weapon", "layer": "Trigger",
             "comment": "Ram volume across the nose; grows with the weapon level.",
             "components": [
                 {"type": "BoxCollider", "isTrigger": True, "size": [1.1, 0.5, 0.5], "center": [0, 0.25, 0.95]},
                 {"type": "KartCollisionWeapon", "BounceFactor": 500, "BounceSound": "ram_hit.wav"}],
             "children": [
                 {"name": "HitSparks", "position": [0, 0.5, 0.2], "components": [
                     {"type": "ParticleEffect", "playOnAwake": False, "duration": 0.3, "emitRate": 70, "lifetime": 0.45,
                      "speed": 3.5, "spread": 70, "gravity": 6, "size": 0.12, "endSize": 0.02,
                      "colors": ["#fff3b0", "#ffd166", "#ffffff"], "maxParticles": 48},
                     {"type": "ParticlesOnKartBounceWeapon"}]}]},
            {"name": "BounceDust", "position": [0, 0.15, 0.7], "components": [
                {"type": "ParticleEffect", "playOnAwake": False, "duration": 0.25, "burst": 10, "emitRate": 0,
                 "lifetime": 0.5, "speed": 2, "spread": 80, "gravity": 2, "size": 0.18, "endSize": 0.3,
                 "colors": ["#d8d2c4", "#bfb8a8"], "maxParticles": 24},
                {"type": "EmitParticlesOnKartBounce"}]}]},
    ]
    return {"comment": "A kart from the Kart template armed for a match: a ram weapon across the nose with its hit sparks, "
                       "and the dust of its wall bounces. A scene gives each kart its name, its input sources (add on the "
                       "root) and its colours (the MeshRenderer of KartSuspension/Kart/Kart_Body, .../Nose, .../Driver).",
            "template": "Kart", "name": "MatchKart", "overrides": ov}

# Health (docs/balance.md has the bot's results for these numbers and how to measure them).
# Every kart's Health holds HEALTH points when full and regains REGEN points a second from 5 s
# after the scene starts; rams and hazards take points through TakeHit (less with armour, then
# a second in which further hits do nothing); an empty bar calls Die. The player's full bar
# grows with the Health upgrade (UpgradedHealth).
HEALTH = 100
REGEN = 1
RAM_DAMAGE = 12
HAZARD_DAMAGE = 40

def health_parts(player):
    """What a match kart carries for health: the Health on its root with its bar over the
    driver, and the damage its ram does."""
    die = [{"target": ".", "component": "ArcadeKart", "op": "Die"}]
    health = {"type": "Health", "BloodVolume": HEALTH, "ReturnBloodEveryFiveSecondsNum": REGEN, "onEmpty": die}
    root = [health] + ([{"type": "UpgradedHealth"}] if player else [])
    ram = [{"target": "$other", "component": "Health", "op": "TakeHit", "arg": RAM_DAMAGE}]
    return root, [{"template": "HealthBar", "name": "HealthBar"}], ram

def weapon_parts():
    """The weapon's look, which grows with its level as the ram volume does, and its "+n"."""
    bumper = mr("box", "#dfe3ea", [1.1, 0.14, 0.18], [0, 0.2, 1.0], shadow=False)
    return [bumper], [{"template": "LevelUpText", "name": "LevelUpText"}]

def kart(name, color, player, index, model=None):
    body = "KartSuspension/Kart/Kart_Body"
    # Computer karts are AgentKarts: a KartAgent steers them with the policy model the level
    # manager hands out for the difficulty step, and the opponent count switches extra ones off.
    inputs = [{"type": "PlayerTouchInput"}, {"type": "KeyboardInput"}] if player else []
    accent = "#ffffff" if player else "#3a3a44"
    paint = lambda c: {"MeshRenderer": {"color": c}}
    health, bar, ram = health_parts(player)
    weapon_look, hud = weapon_parts()
    ov = [{"path": "", "add": inputs + health, "children": bar},
          {"path": "Weapon", "add": weapon_look, "components": {"KartCollisionWeapon": {"onRam": ram}}, "children": hud},
          {"path": body, "components": paint(color)},
          {"path": body + "/Nose", "components": paint(color)},
          {"path": body + "/Driver", "components": paint(accent)}]
    if model:  # a fixed policy, where no level manager hands one out
        ov.append({"path": "", "components": {"BehaviorParameters": {"model": model}}})
    return {"template": "MatchKart" if player else "AgentKart", "name": name, "position": [0, 0.05, -15 + index], "overrides": ov}

# The screen of a level scene --------------------------------------------------------------
# Laid out on the 1280 x 720 reference canvas with matchWidthOrHeight 0.5, so a 9:16 portrait
# window has about 720 reference pixels across and a 9:20 one about 640: nothing that shares a
# row may need more than that. Top row: level (left), hold countdown (middle), gold (right);
# the settings button under the level. Bottom: the shop. Result messages, reward and buttons
# in between. The middle of the screen stays free for the first steering drag.

def label(name, t, size, color="#ffffff", key=None, amin=(0, 0), amax=(1, 1), rsize=(0, 0), pos=(0, 0)):
    comps = [text(t, size, color)]
    if key is not None:
        comps.append({"type": "MultiLangHandler", "LangKey": key})
    return ui(name, amin, amax, rsize, pos, comps=comps)

def press(path, comp, op):
    return {"type": "Button", "onClick": [{"target": path, "component": comp, "op": op}]}

# A window's back plate is opaque, so a window opened over another (the reset question over the
# settings, the about panel over them) hides the labels and sliders of the one beneath.
WINDOW_BACK = "#1e293b"

def modal(name, size, comp, children):
    """A window over a dimmed screen: the scrim under it takes every touch, so nothing behind
    the window can be pressed or steered while it is open. The window's own object carries no
    image (its children draw over it), so the scrim and the back plate are its first children."""
    return ui(name, (0.5, 0.5), size=size, comps=[{"type": comp}], children=[
        ui("Scrim", (0.5, 0.5), size=(8000, 8000), comps=[image("#0b1020a0", 0)]),
        ui("Back", (0, 0), (1, 1), (0, 0), comps=[image(WINDOW_BACK, 20)])] + children)

def shop_track(name, comp, x, word):
    return ui(name, (0, 0), size=(192, 116), pos=(x, 12), pivot=(0, 0), children=[
        ui("ButtonClick", (0.5, 0.5), size=(182, 56), pos=(0, -22), comps=[
            image("#3d8bfd", 14), press(".", comp, "UpgradeBuy"), {"type": comp}], children=[
            ui("GoldFather", (0.5, 0.5), size=(110, 40), comps=[image("#ffd166", 12, False)], children=[
                ui("Text", (0.5, 0.5), size=(104, 36), comps=[text("200", 26, "#3b2a00")])])]),
        ui("DesImg", (0.5, 0.5), size=(182, 36), pos=(0, 32), comps=[image("#00000055", 10, False)], children=[
            ui("DescText", (0.5, 0.5), size=(176, 32), comps=[text(word, 22)])])])

PILL = "#1d2433aa"  # the dark, see-through plate under the top row's labels

def countdown():
    """The hold countdown, top middle; the weapons find it and its number by name."""
    return ui("RaceCountdownCanvas", (0.5, 1), size=(170, 88), pos=(0, -64), comps=[
        {"type": "TimelinePlayer", "duration": 20.5, "cues": [{"start": 0, "end": 20.5, "target": "NumberTextWinTime", "activate": True}]}],
        children=[ui("NumberTextWinTime", (0.5, 0.5), size=(160, 84), comps=[
            image(PILL, 20, False), text("20", 60, "#ffd166")])])

def managers():
    return [{"name": "GameLanguageManager", "components": [{"type": "GameLanguageManager"}]},
            {"name": "AudioManager", "components": [{"type": "AudioManager"}]}]

# Screen tools every play scene has: the frame-rate label (off until F or the settings
# window's switch shows it; it also sets the target frame rate), and screenshots on F12 into
# the data folder's "screenshots", with a note on screen once the file is written.
def tool_objects():
    return [{"name": "FrameRate", "components": [{"type": "FPSShow"}, {"type": "FpsToggle", "key": "f"}]},
            {"name": "Screenshots", "components": [
                {"type": "TakeScreenshotPelmo", "key": "f12", "keepOn": True, "note": "/Canvas/ShotNote"}]},
            # Mouse swipes written to the diagnostic log (--log): a check of a touch screen's
            # strokes, with no effect on the kart.
            {"name": "SwipeProbes", "components": [{"type": "LeftRightTouchInput"}, {"type": "RunTouchInput"}]}]

def shot_note():
    """The screenshot note, under the hold countdown; last in its canvas, so over everything."""
    return ui("ShotNote", (0.5, 1), size=(620, 44), pos=(0, -150), comps=[image("#1d2433dd", 14, False)], children=[
        ui("Text", (0, 0), (1, 1), (0, 0), comps=[text("", 22, "#e2e8f0")])])

def fps_row():
    """The settings window's row for the frame-rate label: its name and an on/off switch."""
    return [ui("FpsLabel", (0, 1), size=(220, 40), pos=(140, -265), comps=[
                text("Show FPS", 26, "#e2e8f0"), {"type": "LocalizedLabel", "key": "showfps"}]),
            ui("FpsSwitch", (0, 1), size=(140, 44), pos=(400, -265), comps=[
                image("#4a5568", 14), press(".", "FpsSwitch", "toggle"), {"type": "FpsSwitch"}],
               children=[ui("Label", (0, 0), (1, 1), (0, 0), comps=[text("Off", 26)])]),
            # Edge smoothing, on until switched off; the app gives the stored value to the renderer.
            ui("SmoothLabel", (0, 1), size=(220, 40), pos=(140, -330), comps=[
                text("Smooth Edges", 26, "#e2e8f0"), {"type": "LocalizedLabel", "key": "smoothing"}]),
            ui("SmoothSwitch", (0, 1), size=(140, 44), pos=(400, -330), comps=[
                image("#4a5568", 14), press(".", "FpsSwitch", "toggle"),
                {"type": "FpsSwitch", "storeKey": "smoothingKey", "defaultOn": True}],
               children=[ui("Label", (0, 0), (1, 1), (0, 0), comps=[text("On", 26)])])]

def screen_objects(level):
    nxt = f"DadeVevuvLevel{min(level + 1, 5)}"
    pill = PILL
    upgrade = ui("Upgrade", (0.5, 0), size=(624, 140), pos=(0, 12), pivot=(0.5, 0), comps=[image("#1d2433cc", 18)], children=[
        shop_track("HealthTrack", "GoldUpgradeHealth", 12, "Health"),
        shop_track("SpeedTrack", "GoldUpgradeSpeed", 216, "Speed"),
        shop_track("SteerTrack", "GoldUpgradeSteer", 420, "Steer")])
    settings = modal("Settings", (600, 490), "SetingButton", [
        label("Heading", "Seting", 36, key="seting", amin=(0.5, 1), amax=(0.5, 1), rsize=(360, 50), pos=(0, -45)),
        # Back to the title, at the next frame (a load at once, SetingButton.PlayGame, from a
        # button press would destroy the scene under the press still being handled), with the
        # window closed so that time runs again.
        ui("Home", (0, 1), size=(64, 52), pos=(50, -45), comps=[image("#3d8bfd", 14), {"type": "Button", "onClick": [
                {"target": ".", "component": "SceneLoader", "op": "Load"},
                {"target": "/Canvas/Settings", "component": "SetingButton", "op": "hideWindows"}]},
            {"type": "SceneLoader", "SceneName": "Level1"}],
           children=[label("Text", "\u25c0", 44)]),
        ui("AboutButton", (1, 1), size=(120, 48), pos=(-76, -45), comps=[image("#3d8bfd", 14), press("/Canvas/About", "About", "show")],
           children=[label("Text", "About", 24, key="about")]),
        label("MasterLabel", "Game Sound", 26, "#e2e8f0", "gamesound", (0, 1), (0, 1), (220, 40), (140, -125)),
        ui("MasterSlider", (0, 1), size=(280, 28), pos=(400, -125), comps=[
            image("#2b3a55", 10), {"type": "Slider", "minValue": 0, "maxValue": 1, "value": 1}, {"type": "SetSlider"}]),
        label("MusicLabel", "BG Sound", 26, "#e2e8f0", "bgsound", (0, 1), (0, 1), (220, 40), (140, -195)),
        ui("MusicSlider", (0, 1), size=(280, 28), pos=(400, -195), comps=[
            image("#2b3a55", 10), {"type": "Slider", "minValue": 0, "maxValue": 1, "value": 1}, {"type": "SetGameSoundSlider"}]),
    ] + fps_row() + [
        ui("Close", (0.5, 0), size=(180, 60), pos=(0, 56), comps=[image("#f28c28", 14), press("/Canvas/Settings", "SetingButton", "hideWindows")],
           children=[label("Text", "OK", 30)]),
        # Clearing all progress asks first (the question window below).
        ui("Reset", (1, 0), size=(130, 48), pos=(-85, 56), comps=[image("#8a3b3b", 14), press("/Canvas/ResetAsk", "ConfirmPanel", "Ask")],
           children=[ui("Text", (0, 0), (1, 1), (0, 0), comps=[text("Reset", 24), {"type": "LocalizedLabel", "key": "reset"}])])])
    reset_ask = modal("ResetAsk", (560, 300), "ConfirmPanel", [
        ui("Question", (0.5, 0.5), size=(500, 140), pos=(0, 40), comps=[
            text("", 26, "#e2e8f0"), {"type": "LocalizedLabel", "key": "resetask"}]),
        ui("Yes", (0.5, 0), size=(170, 60), pos=(-100, 50), comps=[image("#8a3b3b", 14), press("/Canvas/ResetAsk", "ConfirmPanel", "Confirm")],
           children=[ui("Text", (0, 0), (1, 1), (0, 0), comps=[text("Yes", 28), {"type": "LocalizedLabel", "key": "yes"}])]),
        ui("No", (0.5, 0), size=(170, 60), pos=(100, 50), comps=[image("#3d8bfd", 14), press("/Canvas/ResetAsk", "ConfirmPanel", "Cancel")],
           children=[ui("Text", (0, 0), (1, 1), (0, 0), comps=[text("No", 28), {"type": "LocalizedLabel", "key": "no"}])])])
    reset_ask["components"][-1]["onConfirm"] = [
        {"target": "/Canvas/Upgrade/SpeedTrack/ButtonClick", "component": "GoldUpgradeSpeed", "op": "ResetData"}]
    about = modal("About", (660, 400), "About", [
        label("Heading", "About", 36, key="about", amin=(0.5, 1), amax=(0.5, 1), rsize=(500, 50), pos=(0, -45)),
        label("Body", "", 22, "#e2e8f0", "aboutdes", (0.5, 0.5), (0.5, 0.5), (620, 230), (0, 15)),
        ui("Close", (0.5, 0), size=(180, 60), pos=(0, 50), comps=[image("#f28c28", 14), press("/Canvas/About", "About", "hide")],
           children=[label("Text", "OK", 30)])])
    # A result message takes the hold countdown off the screen when it shows: the countdown's
    # timeline runs on by itself after a hold ends, and would show a stale number over the result
    # and, frozen, over the next match's wait.
    countdown_off = {"type": "TimelinePlayer", "duration": 0.01, "playOnAwake": True, "cues": [
        {"start": 0, "end": 0, "onEnter": [{"target": "/Canvas/RaceCountdownCanvas", "component": "TimelinePlayer", "op": "Stop"}]}]}
    # The result messages and buttons are on when the scene loads, so their labels take the
    # language's text; each switches itself off in the first frame that is not its state.
    # The HUD drawn over the canvas: whose hold it is, the marker over the carrier, the pointer
    # to the lollipop out of view, and the first match's hint on what wins and what hurts.
    canvas = {"name": "Canvas", "components": [{"type": "Canvas", "referenceResolution": [1280, 720], "matchWidthOrHeight": 0.5,
                                            "sortOrder": 30}, {"type": "HoldHud"}, {"type": "RulesHint"}], "children": [
        countdown(),
        ui("LevelText", (0, 1), size=(190, 48), pos=(16, -16), pivot=(0, 1), comps=[
            image(pill, 14, False), text("Level 0", 28), {"type": "LevelManager",
             "levelBrains": LEVEL_BRAINS,
             "SceneName": nxt}]),
        ui("Gold", (1, 1), size=(190, 48), pos=(-16, -16), pivot=(1, 1), comps=[image(pill, 14, False), {"type": "GoldManager"}], children=[
            ui("Coin", (0, 0.5), size=(32, 32), pos=(26, 0), comps=[image("#ffd166", 16, False)]),
            ui("Text", (0.5, 0.5), size=(130, 40), pos=(16, 0), comps=[text("0", 28, "#ffd166")])]),
        ui("SettingsButton", (0, 1), size=(150, 52), pos=(16, -74), pivot=(0, 1), comps=[
            image("#3d8bfd", 14), press("/Canvas/Settings", "SetingButton", "setShow"), {"type": "SetingButtonClickShow"}],
           children=[label("Label", "Seting", 26, key="seting")]),
        ui("WinMsg", (0.5, 0.7), size=(460, 110), comps=[image("#2b6cb0ee", 24, False), {"type": "WinMsg"}, countdown_off], children=[
            label("Text", "Win", 64, key="win")]),
        ui("LoseMsg", (0.5, 0.7), size=(460, 110), comps=[image("#4a4458ee", 24, False), {"type": "LoseMsg"}, countdown_off], children=[
            label("Text", "Lose", 64, key="lose")]),
        ui("Reward", (0.5, 0.56), size=(220, 64), comps=[image("#1d2433cc", 18, False), {"type": "WinGoldAdd"}], children=[
            ui("Text", (0.5, 0.5), size=(210, 60), comps=[text("+0", 44, "#ffd166")])]),
        # Restart and next level in words that need no translation: a turning arrow, and the
        # level word (the same in both tables) with a play arrow. One above the other, so the
        # restart button alone after a loss sits in the middle too.
        ui("Restart", (0.5, 0), size=(220, 72), pos=(0, 228), comps=[
            image("#3d8bfd", 20), press(".", "Restart", "restart"), {"type": "Restart"}],
           children=[label("Text", "\u21bb", 50)]),
        ui("NextLevel", (0.5, 0), size=(220, 72), pos=(0, 312), comps=[
            image("#2f9e6e", 20), press(".", "NextLevel", "playNext"), {"type": "NextLevel"}],
           children=[label("Text", "Level", 34, key="level", rsize=(-70, 0), pos=(-25, 0)),
                     label("Arrow", "\u25b6", 44, amin=(1, 0.5), amax=(1, 0.5), rsize=(48, 48), pos=(-48, 0))]),
        upgrade,
        settings,
        about,
        reset_ask,
        shot_note(),
    ]}
    # The hint sweeps above the shop, clear of its buttons.
    hint = {"template": "FingerHint", "name": "FingerHintCanvas", "overrides": [
        {"path": "FingerShow", "components": {"UIRect": {"anchorMin": [0.5, 0.45], "anchorMax": [0.5, 0.45]}}}]}
    return managers() + [canvas, hint, {"template": "PauseScreen", "name": "PauseScreen"}] + tool_objects()

# The watch mode's screen: the hold countdown, back to the title top left, the on-screen joystick (base and knob; they let touches through to it) at the
# lower left, where it rests between touches, and a line on how to move the view.
JOYSTICK_RIG_SPEED = 14   # units a second with the stick at its edge
JOYSTICK_RIG_LIMIT = 22   # units the rig may slide from the arena's middle, each way

def watch_screen_objects():
    pill = PILL
    knob = ui("SolidBallImg", (0.5, 0.5), size=(56, 56), comps=[image("#ffffffd0", 28, False)])
    stick = ui("Rocker", (0, 0), size=(150, 150), comps=[
        image("#ffffff40", 75, False),
        {"type": "RockerContralPlayer", "solidBall": "SolidBallImg", "CameFather": "/CameraRig",
         "rigSpeed": JOYSTICK_RIG_SPEED, "rigLimit": JOYSTICK_RIG_LIMIT}], children=[knob])
    canvas = {"name": "Canvas", "components": [{"type": "Canvas", "referenceResolution": [1280, 720], "matchWidthOrHeight": 0.5,
                                                "sortOrder": 30}, {"type": "HoldHud"}], "children": [
        countdown(),
        ui("Home", (0, 1), size=(64, 52), pos=(16, -16), pivot=(0, 1), comps=[
            image("#3d8bfd", 14), press(".", "SceneLoader", "Load"), {"type": "SceneLoader", "SceneName": "Level1"}],
           children=[label("Text", "\u25c0", 44)]),
        ui("Heading", (0, 1), size=(160, 52), pos=(92, -16), pivot=(0, 1), comps=[image(pill, 14, False)], children=[
            ui("Text", (0, 0), (1, 1), (0, 0), comps=[text("Watch", 28), {"type": "LocalizedLabel", "key": "watch"}])]),
        ui("Hint", (0.5, 0), size=(620, 36), pos=(0, 8), pivot=(0.5, 0), comps=[image(pill, 12, False)], children=[
            ui("Text", (0, 0), (1, 1), (0, 0), comps=[text("", 20, "#e2e8f0"), {"type": "LocalizedLabel", "key": "watchhint"}])]),
        stick,
        shot_note(),
    ]}
    return managers() + [canvas] + tool_objects()

def watch_scene():
    return build(1, watch=True)

# Scenes for checking the result screens: level 1 with a trigger over the whole floor that
# kills, as soon as the match runs, every opponent (ScreenTestWin) or the player's kart
# (ScreenTestLose). Nothing in the game loads them.
def result_test_scene(win):
    data = build(1)
    names = [f"Kart{i}" for i in range(1, 9)] if win else ["KartClassic_Player"]
    dies = [{"target": "$other", "component": "ArcadeKart", "op": "Die"}]
    data["objects"].append({"name": "TestDoom", "layer": "Hazard", "components": [
        {"type": "BoxCollider", "isTrigger": True, "size": [44, 3, 44], "center": [0, 1, 0]}] +
        [{"type": "SimpleTrigger", "triggerBody": "/" + n, "onTriggerEnter": dies} for n in names]})
    data["comment"] = ("Level 1 with a floor that kills " + ("every opponent" if win else "the player's kart") +
                       " once the match runs: the " + ("win" if win else "lose") + " screen for screenshots and tests.")
    return data

def build(level, watch=False):
    """A level scene; with `watch`, the watch mode's match in that arena (watch_scene)."""
    pal, look = PALETTES[level], LOOKS[level]
    objs = []
    if watch:
        # No player's kart: the match rules run the scene as they run a training arena, and the
        # episode limit starts the next match after a hold, a last survivor or three minutes.
        objs.append({"name": "GameStatusManager", "components": [{"type": "GameStatusManager"}]})
        objs.append({"name": "GameManager", "components": [{"type": "GameManager"},
                                                            {"type": "TrainEpisodeLimit", "maxEpisodeSeconds": 180}]})
    else:
        objs.append({"name": "GameStatusManager", "components": [{"type": "GameStatusManager", "uiCoponent": {
            "LoseMsg": "/Canvas/LoseMsg", "WinMsg": "/Canvas/WinMsg", "NextLevel": "/Canvas/NextLevel",
            "Restart": "/Canvas/Restart", "confettiCelebrationParticleSystem": "/MainCamera/Confetti"}}]})
        objs.append({"name": "GameManager", "components": [{"type": "GameManager"}]})
    objs.append({"name": "Sun", "rotation": [52, -35, 0], "components": [
        {"type": "DirectionalLight", "color": [1.0, 0.96, 0.88], "intensity": 1.05, "ambient": [0.58, 0.6, 0.66, 0.9]}]})
    # The camera draws the land round the arena, LAND_DEPTH below its floor, out to the horizon
    # (in the sky's pass, cheaper than a mesh over the same pixels), hazed into the horizon colour.
    camera = {"type": "Camera", "fieldOfView": 60, "background": pal["sky"], "horizon": look["horizon"], "fogStart": 50,
              "fogEnd": HAZE_END, "land": look["land"], "landLevel": -LAND_DEPTH, "landTexture": look["landPattern"][0],
              "landTile": look["landPattern"][1]}
    if watch:
        # The rig slides over the ground (the joystick and the pan move it); the camera rides
        # on it, high behind the arena's middle and looking down at it.
        objs.append({"name": "CameraRig", "position": [0, 0, 0], "children": [
            {"name": "MainCamera", "position": [0, 30, -27], "rotation": [47, 0, 0], "components": [camera]}]})
    else:
        objs.append({"name": "MainCamera", "position": [0, 9, -24], "components": [
            camera, {"type": "FollowCamera", "offset": FOLLOW_OFFSET, "smoothing": 5, "maxTurnRate": FOLLOW_TURN_RATE,
                     "lookAhead": FOLLOW_LOOK_AHEAD}],
            "children": [{"name": "Confetti", "position": [0, 1.5, 9], "components": [
                {"type": "ParticleEffect", "playOnAwake": False, "duration": 0.6, "burst": 90, "emitRate": 40,
                 "lifetime": 2.6, "speed": 6, "spread": 55, "gravity": 3.5, "drag": 0.6, "size": 0.09, "cubes": True,
                 "colors": ["#ff4fa3", "#ffd166", "#3bc9db", "#8b5cf6", "#ffffff", "#f28c28"], "maxParticles": 200}]}]})

    # Arena: a square floor (40 units across in the first arena, larger later) with a 6-unit gap
    # in the north and the south wall; everything that falls through lands in the fall-out
    # volume below. The sizes keep the last three levels apart for the headless bot (seven
    # opponents each, the last two on one model; docs/balance.md): at 48 units across the
    # fourth arena let it win nearly as often as the third, and the last at 46 nearly as
    # often as the fourth.
    half = {1: 20, 2: 22, 3: 21, 4: 22, 5: 26}[level]
    side = 2 * half
    arena = {"name": "Arena", "children": [
        {"name": "Floor", "layer": "Ground", "position": [0, -0.5, 0], "components": [
            {"type": "BoxCollider", "size": [side, 1, side], "friction": 0},
            mr("box", pal["floor"], [side, 1, side], shadow=False, texture=look["floor"])]},
        {"name": "CenterCircle", "position": [0, 0.005, 0], "components": [mr("cylinder", pal["inner"], [10, 0.01, 10], shadow=False)]},
    ]}
    edge = half + 0.5  # wall centres
    run = half - 2.5   # each half of a gapped wall, from the gap to the corner
    mid = 3 + run / 2
    walls = [("WallEast", [edge, 0.75, 0], [1, 1.5, side]), ("WallWest", [-edge, 0.75, 0], [1, 1.5, side]),
             ("WallNorthLeft", [-mid, 0.75, edge], [run, 1.5, 1]), ("WallNorthRight", [mid, 0.75, edge], [run, 1.5, 1]),
             ("WallSouthLeft", [-mid, 0.75, -edge], [run, 1.5, 1]), ("WallSouthRight", [mid, 0.75, -edge], [run, 1.5, 1])]
    for n, p, s in walls:
        arena["children"].append({"name": n, "layer": "Wall", "position": p, "components": [
            {"type": "BoxCollider", "size": s, "friction": 0}, mr("box", pal["wall"], s, texture=look["wall"]),
        ], "children": [{"name": "Cap", "position": [0, s[1] / 2, 0], "components": [mr("box", pal["wallTop"], [s[0] + 0.02, 0.12, s[2] + 0.02], shadow=False)]}]})
    pillars = {1: [(-9, 9), (9, -9)], 2: [(-9, 9), (9, -9), (9, 9)], 3: [(-9, 9), (9, -9), (9, 9), (-9, -9)],
               4: [(0, 11), (0, -11), (11, 0), (-11, 0)], 5: [(-9, 9), (9, -9), (9, 9), (-9, -9), (0, 12)]}[level]
    for i, (x, z) in enumerate(pillars):
        arena["children"].append({"name": f"Pillar{i + 1}", "layer": "Wall", "position": [x, 1, z], "components": [
            {"type": "BoxCollider", "size": [1.6, 2, 1.6], "friction": 0}, mr("cylinder", pal["pillar"], [1.8, 2, 1.8])]})
    for wall, z in (("North", edge), ("South", -edge)):
        arena["children"].append({"name": f"Gap{wall}Marker", "position": [0, 0.01, z - 1.5 if z > 0 else z + 1.5], "components": [
            mr("box", "#f2f2f2", [6, 0.01, 0.25], shadow=False)]})
    objs.append(arena)
    # Its faint haze would show over the land: the land hides what lies below it instead.
    objs.append({"template": "FallOut", "name": "FallOut", "overrides": [
        {"path": "", "components": {"MeshRenderer": {"visible": False}}}]})
    # The arena's plinth, down to the land that the camera draws LAND_DEPTH below the floor: four
    # sides under the walls, not a block under the floor, whose top would be drawn and then
    # hidden by the floor over every pixel of it. No colliders: only looks.
    drop = LAND_DEPTH - 1
    sides = [("East", [edge, 0], [1, side + 2]), ("West", [-edge, 0], [1, side + 2]),
             ("North", [0, edge], [side, 1]), ("South", [0, -edge], [side, 1])]
    objs.append({"name": "Scenery", "children": [
        {"name": f"Plinth{n}", "position": [x, -1 - drop / 2, z], "components": [
            mr("box", pal["wall"], [sx, drop, sz], shadow=False, texture=("wall_blocks", 3))]}
        for n, (x, z), (sx, sz) in sides]})

    # Eleven start slots on a ring around the lollipop stand.
    slots = {"name": "StartSlots", "children": []}
    for i in range(11):
        a = 2 * math.pi * i / 11
        x, z = round(15 * math.sin(a), 3), round(-15 * math.cos(a), 3)
        slots["children"].append({"name": f"StartPos{i}", "position": [x, 0.05, z], "components": [
            {"type": "KartStartPos"}, mr("box", "#ffffff", [1.3, 0.01, 2.0], shadow=False)]})
    objs.append(slots)

    objs.append({"name": "LollipopPosition", "position": [0, 0, 0], "children": [
        {"name": "Stand", "components": [mr("cylinder", "#ffffff", [1.6, 0.12, 1.6], [0, 0.06, 0])]},
        {"name": "Lollipop", "layer": "Trigger", "components": [
            {"type": "SphereCollider", "isTrigger": True, "radius": 1.0, "center": [0, 0.2, 0]},
            {"type": "LollipopTrigger"}], "children": [
            {"name": "Stick", "components": [mr("cylinder", "#fafafa", [0.09, 1.3, 0.09], [0, 0.65, 0])]},
            {"name": "Candy", "position": [0, 1.5, 0], "components": [mr("sphere", "#ff4fa3", [0.75, 0.75, 0.75])]},
            {"name": "Swirl", "position": [0, 1.5, 0], "rotation": [90, 0, 0], "components": [mr("torus", "#fff0f7", [0.78, 0.2, 0.78], shadow=False)]}]}]})

    pads = {1: [(7, 0), (-7, 0)], 2: [(7, 0), (-7, 0), (0, -14)], 3: [(7, 0), (-7, 0)], 4: [(7, 6), (-7, -6)], 5: [(7, 0), (-7, 0)]}[level]
    for i, (x, z) in enumerate(pads):
        objs.append({"template": "BoostPad", "name": f"BoostPad{i + 1}", "position": [x, 0, z]})
    launchers = {1: [(0, -8)], 2: [(0, -8), (0, 8)], 3: [(0, -8)], 4: [(0, 8)], 5: [(0, -8), (12, 0)]}[level]
    for i, (x, z) in enumerate(launchers):
        objs.append({"template": "Launcher", "name": f"Launcher{i + 1}", "position": [x, 0, z], "overrides": [
            {"path": "", "components": {"Catapult": {"BounceFactor": LAUNCH_IMPULSE}}}]})
    # Ramps from the second arena on (the first is the one the policies trained in): a tilted
    # slab on the ground layer, x, z and the heading it climbs towards, in degrees.
    ramps = {1: [], 2: [(-8, -7, 45)], 3: [(0, 9, 180)], 4: [(-7, 6, 90), (7, -6, -90)], 5: [(0, 7, 0)]}[level]
    for i, (x, z, yaw) in enumerate(ramps):
        objs.append({"name": f"Ramp{i + 1}", "layer": "Ground", "position": [x, 0, z], "rotation": [-10, yaw, 0],
                     "components": [{"type": "BoxCollider", "size": [4, 0.4, 5], "friction": 0},
                                    mr("box", pal["pillar"], [4, 0.4, 5])],
                     "children": [{"name": "Stripe", "position": [0, 0.21, 0], "components": [
                         mr("box", pal["wallTop"], [0.5, 0.02, 4.6], shadow=False)]},
                                  # The raised end stands on a foot down to the ground: with the gap
                                  # under it open, a kart driving at the end from beyond wedged its
                                  # nose under the slab and stayed there at full throttle, too slow
                                  # to count as stopped and unable to turn out (a match of two karts
                                  # so wedged never ended).
                                  {"name": "Foot", "layer": "Ground", "position": [0, -0.45, 1.75], "components": [
                                      {"type": "BoxCollider", "size": [4, 0.5, 1.5], "friction": 0},
                                      mr("box", pal["pillar"], [4, 0.5, 1.5])]}]})

    names = ([] if watch else ["KartClassic_Player"]) + [f"Kart{i}" for i in range(1, 9)]
    # Hazards sit in the corners, off the paths from the start slots to the stand. The last arena,
    # which every level from 4 on plays, adds two by the west wall and the south gap (out of the
    # launchers' throws along x): with four it was no harder than the fourth arena.
    hazards = {1: [(16, 16), (-16, -16)], 2: [(16, 16), (-16, -16), (-16, 16)], 3: [(16, 16), (-16, -16), (-16, 16)],
               4: [(16, 16), (-16, -16), (-16, 16), (16, -16)],
               5: [(16, 16), (-16, -16), (-16, 16), (16, -16), (-18, 0), (0, -18)]}[level]
    for i, (x, z) in enumerate(hazards):
        # The hazard fires for one body per trigger: one trigger for each kart. It takes health
        # from the kart that enters ("$other"); the empty bar kills.
        first, *rest = names
        hurts = [{"target": "$other", "component": "Health", "op": "TakeHit", "arg": HAZARD_DAMAGE}]
        objs.append({"template": "Hazard", "name": f"Hazard{i + 1}", "position": [x, 0, z], "overrides": [
            {"path": "", "components": {"SimpleTrigger": {"triggerBody": "/" + first, "onTriggerEnter": hurts}},
             "add": [{"type": "SimpleTrigger", "triggerBody": "/" + n, "onTriggerEnter": hurts} for n in rest]}]})

    # Weapon pickups, clear of the pads, launchers, ramps and pillars: each adds a level to the
    # weapon of the kart that takes it, and comes back 10 s later.
    pickups = {1: [(-10, -6), (10, 6)], 2: [(-12, 3), (12, -3)], 3: [(-12, 3), (12, -3)],
               4: [(-8, -12), (8, 12)], 5: [(-12, 3), (4, -12)]}[level]
    grow = [{"target": "$other", "component": "KartCollisionWeapon", "op": "levelAdd", "arg": 1}]
    for i, (x, z) in enumerate(pickups):
        objs.append({"template": "WeaponPickup", "name": f"WeaponPickup{i + 1}", "position": [x, 0, z], "overrides": [
            {"path": "", "components": {"WeaponPickup": {"onPickUp": grow}}}]})

    if not watch:
        objs.append(kart("KartClassic_Player", PLAYER_COLOR, True, 0))
    for i in range(8):
        objs.append(kart(f"Kart{i + 1}", OPP_COLORS[i], False, i + 1, model=STRONGEST_MODEL if watch else None))

    objs.append({"template": "LevelMusic", "name": "Music"})
    if watch:
        objs += watch_screen_objects()
        return {"comment": f"The watch mode, opened from the title: arena {level} with eight computer karts on the "
                           "strongest policy and no player's kart; the on-screen joystick moves the camera rig, a pan "
                           "on the right slides it; a button back to the title. See docs/scenes.md.",
                "objects": objs}
    objs += screen_objects(level)
    return {"comment": f"Level scene {level}: a walled {side} x {side} arena with open gaps in the north and south walls, "
                       "eleven start slots around the lollipop stand, boost pads, launchers and hazards; the player's "
                       "kart and eight opponents; the result screen, shop and countdown. See docs/scenes.md.",
            "objects": objs}

def dump(v, ind=0):
    pad = "  " * ind
    if isinstance(v, dict) and ("components" in v or "children" in v or "objects" in v or "overrides" in v):
        parts = []
        for k, x in v.items():
            if k in ("components", "children", "objects", "overrides", "add") and isinstance(x, list) and x:
                inner = ",\n".join(dump(i, ind + 2) for i in x)
                parts.append(f'{pad}  "{k}": [\n{inner}\n{pad}  ]')
            else:
                parts.append(f"{pad}  {json.dumps(k)}: {json.dumps(x)}")
        return pad + "{\n" + ",\n".join(parts) + "\n" + pad + "}"
    return pad + json.dumps(v)

def write(path, data):
    with open(path, "w") as f:
        f.write(dump(data) + "\n")
    json.load(open(path))

write(f"{sys.argv[1]}/../templates/MatchKart.json", match_kart_template())
for lvl in [int(a) for a in sys.argv[2:]]:
    write(f"{sys.argv[1]}/DadeVevuvLevel{lvl}.json", build(lvl))
write(f"{sys.argv[1]}/ScreenTestWin.json", result_test_scene(True))
write(f"{sys.argv[1]}/ScreenTestLose.json", result_test_scene(False))
write(f"{sys.argv[1]}/WatchMatch.json", watch_scene())

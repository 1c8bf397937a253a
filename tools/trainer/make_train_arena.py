#!/usr/bin/python3
"""Writes the agent kart template and the training scenes from the level scenes: the same arena, start slots, lollipop,
health, pickups and hazards, without the player's kart and the result screens.

  templates/AgentKart.json   MatchKart with a KartAgent, its input source and sensors
  TrainArena                 first arena: a learning agent (AgentKart) on each of the eight karts
  TrainArenaMixed            first arena: agents on Kart1..Kart4, the scripted chaser on Kart5..Kart8
  TrainDuel, TrainDuelMixed  first arena, two karts (as level 0 plays): two agents; an agent and a chaser
  TrainFour, TrainFourMixed  second arena, four karts (as level 1): four agents; two agents and two chasers
  TrainWide                  fourth arena (level 3's), eight agents

The level scenes give their computer karts the AgentKart template too; the level manager then
assigns each one the policy model of the difficulty step.

Run it again whenever the level scene changes:

    /usr/bin/python3 tools/trainer/make_train_arena.py
"""
import copy
import json
import os
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCENES = os.path.join(ROOT, "assets", "scenes")
TEMPLATE = os.path.join(ROOT, "assets", "templates", "AgentKart.json")

PLAYER = "KartClassic_Player"
DECISION_PERIOD = 4          # physics steps per decision (0.08 s)
EPISODE_SECONDS = 150        # game seconds before the arena is restarted without a winner
RAY_COUNT = 9
RAY_FAN = 200                # degrees
RAY_LENGTH = 14              # units
LAYERS = {"Wall": 9, "Kart": 10, "Hazard": 12}


def agent_components():
    """What a computer kart carries besides MatchKart. The observation is 3 + 24 + 9 x 6 = 81
    floats; trained models depend on this layout."""
    return [
        {"type": "AiboardInput"},
        {"type": "AIPlayerInit"},
        {"type": "BehaviorParameters", "behaviorName": "KartAgent", "vectorObservationSize": 3,
         "actionBranches": [3]},
        {"type": "DecisionRequester", "decisionPeriod": DECISION_PERIOD, "takeActionsBetweenDecisions": True},
        {"type": "KartAgent"},
        {"type": "KartSensor"},
        {"type": "RayPerceptionSensor", "rayCount": RAY_COUNT, "fanAngle": RAY_FAN, "rayLength": RAY_LENGTH,
         "layerMask": (1 << LAYERS["Wall"]) | (1 << LAYERS["Kart"]) | (1 << LAYERS["Hazard"]),
         "detectableTags": ["flagplayer", "Player"], "detectableLayers": [LAYERS["Wall"], LAYERS["Hazard"]],
         "startOffset": [0, 0.3, 0.4], "hitTriggers": True},
    ]


def is_kart(obj):
    return obj.get("template") in ("Kart", "MatchKart", "AgentKart")


def agent_template():
    return {"comment": "A computer kart: MatchKart driven by a KartAgent (behaviour \"KartAgent\", 3 actions: "
                       "straight, left, right) with its AiboardInput, a KartSensor and a fan of rays. The policy "
                       "model is set by the level manager (or by --eval); without one the agent steers by the "
                       "keyboard's Horizontal axis. Written by tools/trainer/make_train_arena.py; see "
                       "docs/training.md.",
            "template": "MatchKart",
            "name": "AgentKart",
            "overrides": [{"path": "", "add": agent_components()}]}


def agent_kart(obj, scripted=False):
    k = copy.deepcopy(obj)
    if not scripted and k.get("template") == "MatchKart":
        k["template"] = "AgentKart"
    if scripted and k.get("template") == "AgentKart":
        k["template"] = "MatchKart"  # no agent: the chaser is its only driver
    overrides = k.setdefault("overrides", [])
    root = [ov for ov in overrides if ov.get("path", "") == ""]
    if not root:
        overrides.insert(0, {"path": ""})
        root = overrides[:1]
    for ov in root:
        ov["add"] = [c for c in ov.get("add", []) if c.get("type") != "ChaserInput"]
    if scripted:
        root[0]["add"] += [{"type": "ChaserInput"}]
    elif k.get("template") != "AgentKart":
        root[0]["add"] += agent_components()
    k["overrides"] = [ov for ov in overrides
                      if not (ov.get("path", "") == "" and set(ov) <= {"path", "add"} and not ov.get("add"))]
    return k


def retarget_hazard(obj, karts):
    """Hazards hurt the karts they name, one trigger per kart; the level names the player's kart
    in the template's own trigger, so that one moves to the first kart, and the triggers of
    karts the scene leaves out go."""
    h = copy.deepcopy(obj)
    for ov in h.get("overrides", []):
        comps = ov.get("components", {})
        if comps.get("SimpleTrigger", {}).get("triggerBody") == "/" + PLAYER:
            comps["SimpleTrigger"]["triggerBody"] = "/" + karts[0]
            ov["add"] = [c for c in ov.get("add", []) if c.get("triggerBody") != "/" + karts[0]]
        if "add" in ov:
            ov["add"] = [c for c in ov["add"] if c.get("type") != "SimpleTrigger" or
                         c.get("triggerBody", "")[1:] in karts]
    return h


def build(level, scripted_karts, kart_count=8, source="DadeVevuvLevel1"):
    """The training scene of a level: its arena with the first `kart_count` computer karts."""
    karts = [o["name"] for o in level["objects"] if is_kart(o) and o["name"] != PLAYER][:kart_count]
    objects = []
    for o in level["objects"]:
        name = o.get("name")
        if name == PLAYER or name in ("Canvas", "FingerHintCanvas", "PauseScreen", "FrameRate", "Screenshots", "Music"):
            continue
        if is_kart(o) and name not in karts:
            continue
        if name == "GameStatusManager":
            objects.append({"name": name, "components": [{"type": "GameStatusManager"}]})
        elif name == "GameManager":
            objects.append({"name": name, "components": [{"type": "GameManager"},
                            {"type": "TrainEpisodeLimit", "maxEpisodeSeconds": EPISODE_SECONDS}]})
        elif name == "MainCamera":
            cam = copy.deepcopy(o)
            cam["position"] = [0, 38, -26]
            cam["rotation"] = [58, 0, 0]
            cam["components"] = [c for c in cam["components"] if c["type"] == "Camera"]
            cam.pop("children", None)
            objects.append(cam)
        elif is_kart(o):
            objects.append(agent_kart(o, name in scripted_karts))
        elif o.get("template") == "Hazard":
            objects.append(retarget_hazard(o, karts))
        else:
            objects.append(copy.deepcopy(o))
    agents = [k for k in karts if k not in scripted_karts]
    who = "%s driven by KartAgent" % ", ".join(agents)
    if scripted_karts:
        who += ", " + ", ".join(sorted(scripted_karts)) + " by the scripted chaser"
    return {"comment": "Training scene, written by tools/trainer/make_train_arena.py from " + source + ": the "
                       "level's arena with its health, hazards and weapon pickups, without the player's kart; " + who +
                       ". See docs/training.md.",
            "objects": objects}


# name: (level scene, karts, karts on the scripted chaser). The duel and the four-kart scenes
# are the first two levels as they are played (one opponent in the first arena, three in the
# second); the eight-kart ones the crowded levels, in the first arena and in the fourth.
TRAINING_SCENES = {
    "TrainArena": ("DadeVevuvLevel1", 8, set()),
    "TrainArenaMixed": ("DadeVevuvLevel1", 8, {"Kart5", "Kart6", "Kart7", "Kart8"}),
    "TrainDuel": ("DadeVevuvLevel1", 2, set()),
    "TrainDuelMixed": ("DadeVevuvLevel1", 2, {"Kart2"}),
    "TrainFour": ("DadeVevuvLevel2", 4, set()),
    "TrainFourMixed": ("DadeVevuvLevel2", 4, {"Kart3", "Kart4"}),
    "TrainWide": ("DadeVevuvLevel4", 8, set()),
}


def main():
    with open(TEMPLATE, "w") as f:
        json.dump(agent_template(), f, indent=1)
        f.write("\n")
    print("wrote", os.path.relpath(TEMPLATE, ROOT))
    for name, (source, count, scripted) in TRAINING_SCENES.items():
        with open(os.path.join(SCENES, source + ".json")) as f:
            level = json.load(f)
        out = os.path.join(SCENES, name + ".json")
        with open(out, "w") as f:
            json.dump(build(level, scripted, count, source), f, indent=1)
            f.write("\n")
        print("wrote", os.path.relpath(out, ROOT))


if __name__ == "__main__":
    sys.exit(main())

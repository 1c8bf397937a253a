#!/usr/bin/python3
"""Writes the agent kart template and the training scenes from the first level scene: the same arena, start slots, lollipop,
pickups and hazards, without the player's kart and the result screens.

  templates/AgentKart.json   MatchKart with a KartAgent, its input source and sensors
  TrainArena                 a learning agent (AgentKart) on each of the eight karts
  TrainArenaMixed            agents on Kart1..Kart4, the scripted chaser on Kart5..Kart8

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
LEVEL = os.path.join(ROOT, "assets", "scenes", "DadeVevuvLevel1.json")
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
    return obj.get("template") in ("Kart", "MatchKart")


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
    """Hazards call Die on the karts they name; the level names the player's kart in the
    template's own trigger, so that one moves to the first kart."""
    h = copy.deepcopy(obj)
    for ov in h.get("overrides", []):
        comps = ov.get("components", {})
        if comps.get("SimpleTrigger", {}).get("triggerBody") == "/" + PLAYER:
            comps["SimpleTrigger"]["triggerBody"] = "/" + karts[0]
            ov["add"] = [c for c in ov.get("add", []) if c.get("triggerBody") != "/" + karts[0]]
    return h


def build(level, scripted_karts):
    karts = [o["name"] for o in level["objects"] if is_kart(o) and o["name"] != PLAYER]
    objects = []
    for o in level["objects"]:
        name = o.get("name")
        if name == PLAYER or name in ("Canvas", "FingerHintCanvas"):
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
    who = ("karts driven by KartAgent, " + ", ".join(sorted(scripted_karts)) + " by the scripted chaser"
           if scripted_karts else "eight karts driven by KartAgent")
    return {"comment": "Training scene, written by tools/trainer/make_train_arena.py from DadeVevuvLevel1: the "
                       "level's arena without the player's kart; " + who + ". See docs/training.md.",
            "objects": objects}


def main():
    with open(LEVEL) as f:
        level = json.load(f)
    with open(TEMPLATE, "w") as f:
        json.dump(agent_template(), f, indent=1)
        f.write("\n")
    print("wrote", os.path.relpath(TEMPLATE, ROOT))
    for name, scripted in (("TrainArena", set()), ("TrainArenaMixed", {"Kart5", "Kart6", "Kart7", "Kart8"})):
        out = os.path.join(SCENES, name + ".json")
        with open(out, "w") as f:
            json.dump(build(level, scripted), f, indent=1)
            f.write("\n")
        print("wrote", os.path.relpath(out, ROOT))


if __name__ == "__main__":
    sys.exit(main())

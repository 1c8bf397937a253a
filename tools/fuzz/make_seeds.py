#!/usr/bin/env python3
"""Writes the deep and wide fuzz seeds into fuzz/corpus/<target>/.

The fuzzers mutate what they start from; these seeds put them at the limits the readers must
hold (docs/fuzzing.md): nesting far past every depth cap, template fan-out past the object cap,
lists past the value cap, names and values of 100,000 characters. Every seed stays under the
fuzzers' 1 MiB input limit. Run from the source tree:

    python3 tools/fuzz/make_seeds.py
"""
import json
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
CORPUS = os.path.join(ROOT, "fuzz", "corpus")
MAX_BYTES = 1 << 20


def write(target, name, data):
    if isinstance(data, str):
        data = data.encode()
    assert len(data) <= MAX_BYTES, (target, name, len(data))
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def nested(depth, inner="1"):
    return "[" * depth + inner + "]" * depth


def child_chain(depth):
    # Built as text: json.dumps recurses and stops near 1,000 levels.
    head = "".join('{"name":"N%d","children":[' % i for i in range(depth - 1))
    return head + '{"name":"N%d"}' % (depth - 1) + "]}" * (depth - 1)


def scene_seeds():
    # A shipped level: the fuzzer starts from every kind of object the game has.
    with open(os.path.join(ROOT, "assets", "scenes", "DadeVevuvLevel1.json"), "rb") as f:
        write("scene", "DadeVevuvLevel1.json", f.read())
    objs = lambda text: '{"objects":[' + text + "]}"
    write("scene", "deep_children_10000.json", objs(child_chain(10000)))
    write("scene", "deep_field_100000.json",
          objs('{"name":"Holder","components":[{"type":"Spinner","axis":' + nested(100000) + "}]}"))
    write("scene", "deep_rotation_100000.json",
          objs('{"name":"Turned","rotation":{"w":1,"x":' + nested(100000) + "}}"))
    write("scene", "deep_settings_100000.json", '{"settings":{"gravity":' + nested(100000) + '},"objects":[]}')
    write("scene", "wide_objects_30000.json", objs(",".join('{"name":"o"}' for _ in range(30000))))
    write("scene", "wide_field_200000.json",
          objs('{"name":"Holder","components":[{"type":"Spinner","axis":[' + ",".join(["0"] * 200000) + "]}]}"))
    write("scene", "long_names_100000.json",
          objs(compact({"name": "n" * 100000, "children": [{"name": "Leaf", "k" * 100000: "v" * 100000}]})))
    write("scene", "hopper_zero_interval.json",
          objs(compact({"name": "Hop", "components": [{"type": "RandomHopper", "interval": 0}]})))
    write("scene", "hopper_tiny_interval.json",
          objs(compact({"name": "Hop", "components": [{"type": "RandomHopper", "interval": 1e-30}]})))
    write("scene", "big_numbers.json",
          objs(compact({"name": "N", "layer": 4294967297,
                        "components": [{"type": "Spinner", "degreesPerSecond": 1e300}]})))

    # Scenes with templates of their own (the wrapper fuzz_scene.cpp reads).
    fan = {"F%d" % level: {"name": "F%d" % level,
                           "children": [{"template": "F%d" % (level + 1)} if level < 6 else {"name": "Leaf"}
                                        for _ in range(10)]}
           for level in range(7)}
    write("scene", "fanout_templates.json", compact({"scene": {"objects": [{"template": "F0"}]}, "templates": fan}))
    write("scene", "self_template.json",
          compact({"scene": {"objects": [{"template": "Loop"}]},
                   "templates": {"Loop": {"name": "L", "children": [{"template": "Loop"}]}}}))
    busy = {"name": "Busy", "components": [{"type": "Spinner"} for _ in range(1000)]}
    write("scene", "wide_components.json",
          compact({"scene": {"objects": [{"template": "Busy"} for _ in range(60)]}, "templates": {"Busy": busy}}))
    heavy = ('{"name":"Heavy","components":[{"type":"RayPerceptionSensor","detectableTags":[' +
             ",".join(['""'] * 100000) + "]}]}")
    write("scene", "heavy_template_values.json",
          '{"scene":{"objects":[' + ",".join(['{"template":"Heavy"}'] * 20) + ']},"templates":{"Heavy":' + heavy + "}}")
    write("scene", "templates_with_overrides.json",
          compact({"scene": {"objects": [{"template": "T", "name": "One",
                                          "overrides": [{"path": "Part", "active": False,
                                                         "children": [{"template": "T"}]},
                                                        {"path": 7}]}]},
                   "templates": {"T": {"name": "T", "components": [{"type": "Spinner"}],
                                       "children": [{"name": "Part", "position": [0, 1, 0]}]}}}))


def script_seeds():
    write("script", "deep_event_100000.json",
          '{"events":[{"frame":1,"touch":"began","pos":' + nested(100000) + "}]}")
    write("script", "wide_events_20000.json",
          compact({"events": [{"frame": i, "key": "left", "down": i % 2 == 0} for i in range(20000)]}))
    write("script", "long_names_100000.json",
          compact({"events": [{"frame": 1, "press": "/" + "p" * 100000}, {"frame": 2, "axis": "a" * 100000,
                                                                           "value": 1e300}]}))


def store_seeds():
    write("store", "deep_value_100000.json", '{"levelnumkey":' + nested(100000) + "}")
    write("store", "wide_keys_30000.json", compact({"k%d" % i: i for i in range(30000)}))
    write("store", "long_key_100000.json", compact({"k" * 100000: 1, "goldnumkey": 2147483647}))


def model_seeds():
    with open(os.path.join(ROOT, "assets", "models", "kart_step1.onnx"), "rb") as f:
        write("model", "kart_step1.onnx", f.read())


def protocol_seeds():
    # Type byte 4 (a step for the fuzzer's two-kart layout), then a payload far past its size.
    write("protocol", "step_large", bytes([4]) + struct.pack("<Q", 7) + bytes(range(256)) * 4000)
    write("protocol", "error_text_large", bytes([2]) + struct.pack("<I", 1000000) + b"e" * 1000000)


if __name__ == "__main__":
    scene_seeds()
    script_seeds()
    store_seeds()
    model_seeds()
    protocol_seeds()

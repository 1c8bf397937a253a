#!/usr/bin/python3
"""Writes the tiny fixed-weight policy the C++ inference tests check against.

    /usr/bin/python3 tools/trainer/make_fixture_model.py

Outputs (both checked in):
  tests/agents/fixtures/tiny_policy.onnx   obs[N,3] -> Gemm -> Tanh -> Gemm -> logits[N,3]
                                           and ArgMax(logits, axis 1) -> action[N] (int64)
  tests/agents/fixtures/tiny_policy.json   observations with the logits and actions numpy
                                           computes for them

The first layer's weight is stored as raw_data with transB=1 (the layout torch.onnx.export
writes for nn.Linear); its bias and the second layer's weight are list-encoded (float_data), so
the fixture covers both initializer encodings. Needs Debian's python3-onnx and python3-numpy;
run it with /usr/bin/python3, not a pyenv python.
"""

import json
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OBS, HIDDEN, ACTIONS = 3, 8, 3
OPSET = 13

HERE = os.path.dirname(os.path.abspath(__file__))
OUT_DIR = os.path.normpath(os.path.join(HERE, "..", "..", "tests", "agents", "fixtures"))


def weights():
    rng = np.random.default_rng(4)  # seed picked so the cases cover all three actions
    # Rounded so the file and the JSON are easy to read; float32 throughout.
    w1 = np.round(rng.uniform(-1.0, 1.0, (HIDDEN, OBS)), 3).astype(np.float32)   # [out, in], transB=1
    b1 = np.round(rng.uniform(-0.5, 0.5, (HIDDEN,)), 3).astype(np.float32)
    w2 = np.round(rng.uniform(-1.0, 1.0, (HIDDEN, ACTIONS)), 3).astype(np.float32)  # [in, out], transB=0
    b2 = np.round(rng.uniform(-0.5, 0.5, (ACTIONS,)), 3).astype(np.float32)
    return w1, b1, w2, b2


def build_model(w1, b1, w2, b2):
    inits = [
        numpy_helper.from_array(w1, "fc1.weight"),                                    # raw_data
        helper.make_tensor("fc1.bias", TensorProto.FLOAT, b1.shape, b1.tolist()),     # float_data
        helper.make_tensor("fc2.weight", TensorProto.FLOAT, w2.shape, w2.flatten().tolist()),  # float_data
        numpy_helper.from_array(b2, "fc2.bias"),                                      # raw_data
    ]
    nodes = [
        helper.make_node("Gemm", ["obs", "fc1.weight", "fc1.bias"], ["h_pre"], name="fc1", transB=1),
        helper.make_node("Tanh", ["h_pre"], ["h"], name="tanh1"),
        helper.make_node("Gemm", ["h", "fc2.weight", "fc2.bias"], ["logits"], name="fc2"),
        helper.make_node("ArgMax", ["logits"], ["action"], name="choose", axis=1, keepdims=0),
    ]
    graph = helper.make_graph(
        nodes,
        "tiny_policy",
        [helper.make_tensor_value_info("obs", TensorProto.FLOAT, ["N", OBS])],
        [
            helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["N", ACTIONS]),
            helper.make_tensor_value_info("action", TensorProto.INT64, ["N"]),
        ],
        inits,
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="brunvale make_fixture_model.py")
    model.ir_version = 7
    onnx.checker.check_model(model)
    return model


def forward(obs, w1, b1, w2, b2):
    x = obs.astype(np.float64)
    h = np.tanh(x @ w1.astype(np.float64).T + b1)
    return (h @ w2.astype(np.float64) + b2).astype(np.float32)


def main():
    w1, b1, w2, b2 = weights()
    model = build_model(w1, b1, w2, b2)
    os.makedirs(OUT_DIR, exist_ok=True)
    onnx.save(model, os.path.join(OUT_DIR, "tiny_policy.onnx"))

    observations = np.array([
        [0.0, 0.0, 0.0],
        [1.0, 0.0, 0.0],
        [0.0, 1.0, 0.0],
        [0.0, 0.0, 1.0],
        [0.25, -0.5, 0.75],
        [-1.0, 2.0, -3.0],
        [3.5, 1.25, -0.125],
    ], dtype=np.float32)
    logits = forward(observations, w1, b1, w2, b2)
    cases = []
    for o, l in zip(observations, logits):
        order = np.sort(l)
        assert order[-1] - order[-2] > 0.05, "ambiguous argmax in a fixture case"
        cases.append({"obs": [float(v) for v in o],
                      "logits": [float(v) for v in l],
                      "action": int(np.argmax(l))})
    doc = {
        "model": "tiny_policy.onnx",
        "generator": "tools/trainer/make_fixture_model.py",
        "observation_size": OBS,
        "action_count": ACTIONS,
        "cases": cases,
    }
    with open(os.path.join(OUT_DIR, "tiny_policy.json"), "w") as f:
        json.dump(doc, f, indent=2)
        f.write("\n")
    print("wrote", os.path.join(OUT_DIR, "tiny_policy.onnx"), "and tiny_policy.json;",
          "actions:", [c["action"] for c in cases])


if __name__ == "__main__":
    main()

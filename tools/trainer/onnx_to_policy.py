#!/usr/bin/python3
"""Turns an exported kart model (ONNX, as train.py writes it: normalisation, two tanh layers,
logits) back into a policy file that train.py takes as `--resume` or in `league.files`, so a
committed model can be trained on when its `policy_K.pt` is gone. The value head is not in the
export: it starts at zero, so a run from the file wants `ppo.value_warmup` (docs/training.md).

    /usr/bin/python3 tools/trainer/onnx_to_policy.py assets/models/kart_step3.onnx build/train/old_step3.pt
"""
import sys

import onnx
import onnx.numpy_helper
import torch

NAMES = {"p.mean": "mean", "p.inv_std": "inv_std", "p.body.0.weight": "body.0.weight", "p.body.0.bias": "body.0.bias",
         "p.body.2.weight": "body.2.weight", "p.body.2.bias": "body.2.bias", "p.pi.weight": "pi.weight",
         "p.pi.bias": "pi.bias"}


def convert(src, dst):
    m = onnx.load(src)
    weights = {i.name: onnx.numpy_helper.to_array(i) for i in m.graph.initializer}
    missing = [k for k in NAMES if k not in weights]
    if missing:
        raise SystemExit("%s: not a kart model written by train.py (missing %s)" % (src, ", ".join(missing)))
    state = {NAMES[k]: torch.from_numpy(weights[k].copy()).float() for k in NAMES}
    hidden = state["body.2.weight"].shape[0]
    state["v.weight"] = torch.zeros(1, hidden)
    state["v.bias"] = torch.zeros(1)
    torch.save(state, dst)
    print("wrote %s (%d observations, %d hidden)" % (dst, state["mean"].shape[0], hidden))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    convert(sys.argv[1], sys.argv[2])

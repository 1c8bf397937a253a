#!/usr/bin/env bash
# From nothing: installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
# Names any include that reaches up the module layers, before the build trips over it.
python3 tools/check_layers.py
bash scripts/build.sh release
# The wave-device tests play sound in real time: they run after the rest, one at a time, so the
# mixer keeps up whatever the machine's other tests are doing.
wave='^(AudioEventsWave|AudioRamWave|AudioWave|WaveOutput)(Child)?\.'
ctest --preset release -j "$(nproc)" -E "$wave"
ctest --preset release -R "$wave"

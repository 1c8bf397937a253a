#!/usr/bin/env bash
# From nothing: installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
bash scripts/build.sh release
ctest --preset release -j "$(nproc)"

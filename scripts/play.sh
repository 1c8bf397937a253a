#!/usr/bin/env bash
# From nothing: installs what is missing, builds, and starts the game.
# With no display it says so and plays the headless demo instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/release/brunvale "$@"
fi
echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): playing the headless demo instead."
exec ./build/release/brunvale --demo "$@"

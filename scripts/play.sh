#!/usr/bin/env bash
# From nothing: installs what is missing, builds the game alone, and starts it.
# With no display it says so and plays the headless demo instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh play
# The tests stay configured where their packages are installed (scripts/test.sh does that);
# either way only the game is built here.
testing=OFF
if bash scripts/setup.sh test --check; then testing=ON; fi
cmake --preset release -DBUILD_TESTING="$testing" >/dev/null
cmake --build --preset release -j "$(nproc)" --target brunvale
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/release/brunvale "$@"
fi
echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): playing the headless demo instead."
exec ./build/release/brunvale --demo "$@"

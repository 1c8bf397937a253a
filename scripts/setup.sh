#!/usr/bin/env bash
# Installs the Debian packages a build needs, only those that are missing.
# Safe to run again; uses sudo only when not root.
#
#   setup.sh [play|test] [--check]
#     play   what building and playing the game needs
#     test   that and what the tests, benchmarks (valgrind: callgrind.h) and screenshot tools
#            need (the default)
#     --check  install nothing: exit 0 when every package of the set is installed, else 1
set -euo pipefail

set_name=test
check=0
for a in "$@"; do
  case "$a" in
    play|test) set_name="$a" ;;
    --check) check=1 ;;
    *) echo "setup.sh: unknown argument '$a' (play, test, --check)" >&2; exit 2 ;;
  esac
done

packages=(
  build-essential cmake ninja-build pkg-config
  libbullet-dev libsdl2-dev libepoxy-dev libopenal-dev libasound2-dev
  nlohmann-json3-dev libstb-dev libonnx-dev libprotobuf-dev protobuf-compiler
  libfreetype-dev libpng-dev fonts-wqy-microhei fonts-dejavu-core libgl1-mesa-dri
)
if [ "$set_name" = test ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev valgrind libonnx-testdata xvfb xauth)
fi
if [ "${BRUNVALE_TRAINER:-0}" = 1 ]; then
  packages+=(python3-torch python3-onnx python3-matplotlib python3-distributed libopenblas0-serial)
fi
# The fuzz preset: clang with libFuzzer and the sanitizers' runtime.
if [ "${BRUNVALE_FUZZ:-0}" = 1 ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "$check" = 1 ]; then
  [ ${#missing[@]} -eq 0 ]
  exit
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

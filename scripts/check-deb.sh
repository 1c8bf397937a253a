#!/usr/bin/env bash
# Optional check of the .deb (not part of the test suite): a minimal Debian 12 made by
# debootstrap in a folder outside the repository installs the release build's .deb with apt
# and plays the headless demo in it. Needs root and the network.
#
#   bash scripts/check-deb.sh [ROOT]      (default ROOT: /tmp/brunvale-deb-root, kept for reuse)
set -euo pipefail
cd "$(dirname "$0")/.."
root="${1:-/tmp/brunvale-deb-root}"
case "$(realpath -m "$root")/" in
  "$(pwd)"/*) echo "check-deb: $root is inside the repository; give a folder outside it" >&2; exit 2 ;;
esac
if [ "$(id -u)" -ne 0 ]; then echo "check-deb: needs root (debootstrap, chroot)" >&2; exit 2; fi

# The package of the current build (configured by the release preset).
[ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
cmake --build --preset release --target brunvale
(cd build/release && rm -f brunvale_*.deb && cpack -G DEB >/dev/null)
deb=$(ls build/release/brunvale_*.deb | tail -n 1)
command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap

# The mirror this machine's apt uses, if it names one; else debootstrap's own default.
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p; s/^deb  *\(\[[^]]*\] *\)\{0,1\}\([^ ]*\) .*/\2/p' \
  /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null | grep -v security | head -n 1 || true)
if [ ! -x "$root/usr/bin/apt-get" ]; then
  debootstrap --variant=minbase bookworm "$root" $mirror
fi

cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
mounted=0
cleanup() { if [ "$mounted" = 1 ]; then umount "$root/proc"; fi; }
trap cleanup EXIT
mount -t proc proc "$root/proc" && mounted=1

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }
in_root apt-get update -qq
in_root apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")"
in_root dpkg-query -W -f='${Package} ${Version} ${Status}\n' brunvale
rm -rf "$root/tmp/x"
in_root brunvale --headless --demo --data-dir /tmp/x --seed 1
echo "check-deb: $(basename "$deb") installed and played the demo in $root"

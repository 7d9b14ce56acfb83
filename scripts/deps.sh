#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
# Uses sudo only when not running as root. Set FPX_DEPS_EXTRA to add packages.
set -euo pipefail
packages=(cmake ninja-build g++ make pkg-config libgtest-dev libjpeg62-turbo-dev libcairo2-dev zlib1g-dev python3-olefile librsvg2-bin groff-base man-db time bsdutils ${FPX_DEPS_EXTRA:-})
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq || true
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
# Uses sudo only when not running as root; says what to install when it can do
# neither. Set FPX_DEPS_EXTRA to add packages.
set -euo pipefail
packages=(cmake ninja-build g++ make pkg-config libgtest-dev libjpeg62-turbo-dev libcairo2-dev libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin shared-mime-info libglib2.0-bin zlib1g-dev libdeflate-dev python3-olefile python3-dev python3-numpy python3-pytest python3-pil python3-dask python3-distributed exiv2 libtiff-dev libtiff-tools poppler-utils librsvg2-bin groff-base man-db time bsdutils bubblewrap libjpeg-turbo-progs ${FPX_DEPS_EXTRA:-})
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
  else
    echo "scripts/deps.sh: these Debian packages are missing: ${missing[*]}" >&2
    echo "Not root and no sudo here: ask an administrator to run, as root," >&2
    echo "  apt-get install ${missing[*]}" >&2
    echo "then run this command again." >&2
    exit 1
  fi
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq || true
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

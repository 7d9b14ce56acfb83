#!/usr/bin/env bash
# Installs what the Windows build needs (mingw-w64 for i686), only what is
# missing; with FPX_WITH_WINE=1 also Wine with its 32-bit part, for the tests
# that run the Windows filter. Uses sudo only when not running as root.
set -euo pipefail
packages=(cmake ninja-build make g++-mingw-w64-i686-posix binutils-mingw-w64-i686)
if [ "${FPX_WITH_WINE:-0}" = 1 ]; then
  packages+=(wine wine32:i386 wine64)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [ "${FPX_WITH_WINE:-0}" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq || true
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

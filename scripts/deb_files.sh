#!/usr/bin/env bash
# Prints the full paths of the .deb files the last dpkg-buildpackage of this
# checkout made (listed in its .changes file beside the checkout).
set -euo pipefail
cd "$(dirname "$0")/.."
source=$(dpkg-parsechangelog -S Source)
version=$(dpkg-parsechangelog -S Version)
changes=$(realpath "..")/${source}_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).changes
[ -f "$changes" ] || { echo "no $changes: run make deb" >&2; exit 1; }
sed -n '/^Files:/,/^[^ ]/s/^ .* \([^ ]*\.deb\)$/\1/p' "$changes" | sed "s|^|$(dirname "$changes")/|"

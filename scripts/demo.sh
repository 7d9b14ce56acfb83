#!/usr/bin/env bash
# make demo: converts the bundled sample FlashPix file to PNG with fpxconv.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
mkdir -p out
"$build/bin/fpxconv" --info data/sample.fpx
"$build/bin/fpxconv" data/sample.fpx out/sample.png
echo "Wrote $(pwd)/out/sample.png"

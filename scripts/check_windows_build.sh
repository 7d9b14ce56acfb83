#!/usr/bin/env bash
# Compiles every filter source against the real Windows headers of mingw-w64
# (32-bit), and the resource script with windres: the filter under src/ must
# build unchanged for Windows. Exits 77 (skipped) when mingw-w64 is absent.
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=""
for c in i686-w64-mingw32-g++-posix i686-w64-mingw32-g++; do
  command -v "$c" >/dev/null 2>&1 && { cxx=$c; break; }
done
if [ -z "$cxx" ]; then
  echo "mingw-w64 (g++-mingw-w64-i686) is not installed: skipped"
  exit 77
fi
status=0
for f in src/*/*.cpp; do
  "$cxx" -std=c++20 -fsyntax-only -fno-exceptions -fno-rtti -Wall -DFPX_BUILDING_FILTER=1 \
    -Iinclude -Isrc "$f" || { echo "FAILED: $f"; status=1; }
done
windres=${cxx%g++*}windres
"$windres" data/ir_fpx.rc -O coff -o /dev/null || { echo "FAILED: data/ir_fpx.rc"; status=1; }
[ $status -eq 0 ] && echo "the filter compiles against the Windows headers"
exit $status

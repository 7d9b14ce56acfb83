#!/bin/bash
# Builds the libFuzzer targets (import_fuzz, jpeg_tile_fuzz, jpeg_differential_fuzz) with clang and
# AddressSanitizer + UndefinedBehaviorSanitizer, compiling the filter, the
# support library and the platform layer into each, and the seed-corpus
# generator make_corpus. Usage: fuzz/build.sh [BUILD_DIR] (default build-fuzz).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-$ROOT/build-fuzz}
CXX=${CXX:-clang++}
JOBS=${JOBS:-$(nproc)}
WINDIR=${FUZZ_WINDOWS_DIRECTORY:-/tmp}
mkdir -p "$OUT/obj"

SAN="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
export ROOT OUT CXX SAN WINDIR

# Compiles one source ($1) with the flags of its layer; skipped when the object
# is newer than the source and every header.
compile_one() {
    src=$1
    obj="$OUT/obj/$(echo "${src#"$ROOT"/}" | tr / _).o"
    if [ -f "$obj" ] && [ ! "$src" -nt "$obj" ] &&
        [ -z "$(find "$ROOT/include" "$ROOT/src" "$ROOT/support" "$ROOT/platform" -name '*.h' -newer "$obj" | head -n 1)" ]; then
        return 0
    fi
    flags=(-std=c++20 -g -O1 -Wall -Wno-unused-parameter $SAN -fsanitize=fuzzer-no-link
           -I"$ROOT/include" -I"$ROOT/include/win32")
    case "$src" in
    "$ROOT"/src/*) flags+=(-fno-exceptions -fno-rtti -DFPX_BUILDING_FILTER=1 -I"$ROOT/src") ;;
    "$ROOT"/support/*) flags+=(-I"$ROOT/support") ;;
    "$ROOT"/platform/*) flags+=(-I"$ROOT/platform" "-DW32_WINDOWS_DIRECTORY=\"$WINDIR\"") ;;
    esac
    "$CXX" "${flags[@]}" -c "$src" -o "$obj" || exit 255
}
export -f compile_one

SOURCES=$({ find "$ROOT/src" "$ROOT/support" -name '*.cpp'; find "$ROOT/platform" -maxdepth 1 -name '*.cpp'; } | sort)
echo "$SOURCES" | xargs -P "$JOBS" -n 1 bash -c 'compile_one "$0"'
# Only the objects of sources that still exist.
OBJS=$(for src in $SOURCES; do echo "$OUT/obj/$(echo "${src#"$ROOT"/}" | tr / _).o"; done)

$CXX -std=c++20 -g -O1 $SAN -fsanitize=fuzzer -I"$ROOT/include" -I"$ROOT/include/win32" \
    "$ROOT/fuzz/import_fuzz.cpp" $OBJS -ldl -o "$OUT/import_fuzz"
$CXX -std=c++20 -g -O1 $SAN -fsanitize=fuzzer -fno-exceptions -fno-rtti -I"$ROOT/include" -I"$ROOT/include/win32" \
    -I"$ROOT/src" "$ROOT/fuzz/jpeg_tile_fuzz.cpp" $OBJS -ldl -o "$OUT/jpeg_tile_fuzz"

# The differential target also compiles the reference decoder kept in the tests.
REF_OBJS=""
for src in "$ROOT"/tests/jpeg/reference_decoder/*.cpp; do
    obj="$OUT/obj/reference_$(basename "$src" .cpp).o"
    $CXX -std=c++20 -g -O1 $SAN -fsanitize=fuzzer-no-link -fno-exceptions -fno-rtti -I"$ROOT/include" \
        -I"$ROOT/include/win32" -I"$ROOT/src" -c "$src" -o "$obj"
    REF_OBJS="$REF_OBJS $obj"
done
$CXX -std=c++20 -g -O1 $SAN -fsanitize=fuzzer -fno-exceptions -fno-rtti -I"$ROOT/include" -I"$ROOT/include/win32" \
    -I"$ROOT/src" -I"$ROOT/tests/jpeg/reference_decoder" "$ROOT/fuzz/jpeg_differential_fuzz.cpp" $OBJS $REF_OBJS \
    -ldl -o "$OUT/jpeg_differential_fuzz"

# The corpus generator uses the fixture writer (libjpeg for JPEG tiles); no sanitizers needed.
$CXX -std=c++20 -O1 -I"$ROOT/tests" -I"$ROOT/include" "$ROOT/fuzz/make_corpus.cpp" "$ROOT"/tests/fixture/*.cpp \
    -ljpeg -o "$OUT/make_corpus"
echo "built $OUT/import_fuzz $OUT/jpeg_tile_fuzz $OUT/jpeg_differential_fuzz $OUT/make_corpus"

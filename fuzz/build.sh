#!/bin/bash
# Builds the libFuzzer targets (import_fuzz, jpeg_tile_fuzz, jpeg_differential_fuzz), each with
# the filter, the support library and the platform layer compiled in, and puts
# beside each its dictionary (TARGET.dict) and, when zip is there, its seed
# corpus from fuzz/corpus/ (TARGET_seed_corpus.zip), as OSS-Fuzz expects.
#
# Under OSS-Fuzz ($LIB_FUZZING_ENGINE set) the compilers, flags and output
# folder are its own: $CC, $CXX, $CFLAGS, $CXXFLAGS (sanitizers and
# -fsanitize=fuzzer-no-link included), $LIB_FUZZING_ENGINE, $OUT, $WORK.
# Elsewhere: clang++ with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, into build-fuzz/ or the folder given, plus the
# seed-corpus generator make_corpus. Usage: fuzz/build.sh [BUILD_DIR].
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${LIB_FUZZING_ENGINE:-}" ]; then
    OUT=${1:-$OUT}
    OBJ=${WORK:-$OUT}/obj
    FLAGS="${CXXFLAGS:-}"
    ENGINE=$LIB_FUZZING_ENGINE
    OSS_FUZZ=1
else
    OUT=${1:-$ROOT/build-fuzz}
    OBJ=$OUT/obj
    CXX=${CXX:-clang++}
    FLAGS="-g -O1 -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -fsanitize=fuzzer-no-link"
    ENGINE="-fsanitize=fuzzer"
    OSS_FUZZ=0
fi
JOBS=${JOBS:-$(nproc)}
WINDIR=${FUZZ_WINDOWS_DIRECTORY:-/tmp}
mkdir -p "$OUT" "$OBJ"
export ROOT OBJ CXX FLAGS WINDIR

# Compiles one source ($1) with the flags of its layer; skipped when the object
# is newer than the source and every header.
compile_one() {
    src=$1
    obj="$OBJ/$(echo "${src#"$ROOT"/}" | tr / _).o"
    if [ -f "$obj" ] && [ ! "$src" -nt "$obj" ] &&
        [ -z "$(find "$ROOT/include" "$ROOT/src" "$ROOT/support" "$ROOT/platform" "$ROOT/tools/common" -name '*.h' -newer "$obj" | head -n 1)" ]; then
        return 0
    fi
    flags=(-std=c++20 -Wall -Wno-unused-parameter $FLAGS -I"$ROOT/include" -I"$ROOT/include/win32")
    case "$src" in
    "$ROOT"/src/*) flags+=(-fno-exceptions -fno-rtti -DFPX_BUILDING_FILTER=1 -I"$ROOT/src") ;;
    "$ROOT"/support/*) flags+=(-I"$ROOT/support") ;;
    "$ROOT"/platform/*) flags+=(-I"$ROOT/platform" "-DW32_WINDOWS_DIRECTORY=\"$WINDIR\"") ;;
    esac
    "$CXX" "${flags[@]}" -c "$src" -o "$obj" || exit 255
}
export -f compile_one

SOURCES=$({ find "$ROOT/src" "$ROOT/support" -name '*.cpp'; find "$ROOT/platform" -maxdepth 1 -name '*.cpp'; } | sort)
echo "$SOURCES" "$ROOT/tools/common/picture_check.cpp" | tr ' ' '\n' | xargs -P "$JOBS" -n 1 bash -c 'compile_one "$0"'
# Only the objects of sources that still exist.
OBJS=$(for src in $SOURCES; do echo "$OBJ/$(echo "${src#"$ROOT"/}" | tr / _).o"; done)
CHECK_OBJ="$OBJ/tools_common_picture_check.cpp.o"

TARGET_FLAGS=(-std=c++20 $FLAGS -I"$ROOT/include" -I"$ROOT/include/win32")
# A target that fails to compile must not leave an older binary to be run.
rm -f "$OUT/import_fuzz" "$OUT/jpeg_tile_fuzz" "$OUT/jpeg_differential_fuzz"
$CXX "${TARGET_FLAGS[@]}" -I"$ROOT/tools/common" -I"$ROOT/src" "$ROOT/fuzz/import_fuzz.cpp" $OBJS "$CHECK_OBJ" $ENGINE -ldl \
    -o "$OUT/import_fuzz" &
$CXX "${TARGET_FLAGS[@]}" -fno-exceptions -fno-rtti -I"$ROOT/src" "$ROOT/fuzz/jpeg_tile_fuzz.cpp" $OBJS $ENGINE -ldl \
    -o "$OUT/jpeg_tile_fuzz" &

# The differential target also compiles the reference decoder kept in the tests.
REF_OBJS=""
for src in "$ROOT"/tests/jpeg/reference_decoder/*.cpp; do
    obj="$OBJ/reference_$(basename "$src" .cpp).o"
    $CXX "${TARGET_FLAGS[@]}" -fno-exceptions -fno-rtti -I"$ROOT/src" -c "$src" -o "$obj" &
    REF_OBJS="$REF_OBJS $obj"
done
wait
$CXX "${TARGET_FLAGS[@]}" -fno-exceptions -fno-rtti -I"$ROOT/src" -I"$ROOT/tests/jpeg/reference_decoder" \
    "$ROOT/fuzz/jpeg_differential_fuzz.cpp" $OBJS $REF_OBJS $ENGINE -ldl -o "$OUT/jpeg_differential_fuzz"
for target in import_fuzz jpeg_tile_fuzz jpeg_differential_fuzz; do
    [ -x "$OUT/$target" ] || { echo "fuzz/build.sh: $target was not built" >&2; exit 1; }
done

# Dictionaries and seed corpora beside the targets.
cp "$ROOT/fuzz/import.dict" "$OUT/import_fuzz.dict"
cp "$ROOT/fuzz/jpeg.dict" "$OUT/jpeg_tile_fuzz.dict"
cp "$ROOT/fuzz/jpeg.dict" "$OUT/jpeg_differential_fuzz.dict"
if command -v zip >/dev/null 2>&1; then
    rm -f "$OUT"/*_seed_corpus.zip
    zip -qj "$OUT/import_fuzz_seed_corpus.zip" "$ROOT"/fuzz/corpus/import/*
    zip -qj "$OUT/jpeg_tile_fuzz_seed_corpus.zip" "$ROOT"/fuzz/corpus/jpeg_tile/*
    cp "$OUT/jpeg_tile_fuzz_seed_corpus.zip" "$OUT/jpeg_differential_fuzz_seed_corpus.zip"
fi

# The corpus generator uses the fixture writer (libjpeg for JPEG tiles); no
# sanitizers needed, and not built for OSS-Fuzz (the corpus is in fuzz/corpus/).
if [ "$OSS_FUZZ" = 0 ]; then
    $CXX -std=c++20 -O1 -I"$ROOT/tests" -I"$ROOT/include" "$ROOT/fuzz/make_corpus.cpp" "$ROOT"/tests/fixture/*.cpp \
        -ljpeg -o "$OUT/make_corpus"
fi
echo "built $OUT/import_fuzz $OUT/jpeg_tile_fuzz $OUT/jpeg_differential_fuzz"

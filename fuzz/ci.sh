#!/bin/bash
# Fuzzing for CI: builds the targets (fuzz/build.sh) and runs each for a fixed
# short time, side by side, from a copy of its corpus in fuzz/corpus/ (the
# repository's stays as it is); any crash, leak, timeout or memory blow-up
# fails the run and leaves its input in the artifact folder. Usage:
# fuzz/ci.sh [SECONDS] (default 45 per target; FUZZ_BUILD_DIR, FUZZ_WORK_DIR).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_EACH=${1:-45}
BUILD=${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
WORK=${FUZZ_WORK_DIR:-$BUILD/ci}
"$ROOT/fuzz/build.sh" "$BUILD" >/dev/null
rm -rf "$WORK"
mkdir -p "$WORK/artifacts"

# An import may render every tile of a large picture that its file only
# claims (tiles its table cannot reach are greyed, not refused): under the
# sanitizers that takes seconds, so its inputs get a longer time than a tile's.
run() {
    target=$1 corpus=$2 maxlen=$3 timeout=${4:-10}
    mkdir -p "$WORK/$target"
    cp "$ROOT/fuzz/corpus/$corpus"/* "$WORK/$target/"
    "$BUILD/$target" "$WORK/$target" -dict="$BUILD/$target.dict" -max_total_time="$SECONDS_EACH" \
        -max_len="$maxlen" -timeout="$timeout" -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$WORK/artifacts/$target-" >"$WORK/$target.log" 2>&1
}

pids=()
run import_fuzz import 131072 30 & pids+=($!)
run jpeg_tile_fuzz jpeg_tile 16384 & pids+=($!)
run jpeg_differential_fuzz jpeg_tile 16384 & pids+=($!)
failed=0
for i in 0 1 2; do
    wait "${pids[$i]}" || failed=1
done
for target in import_fuzz jpeg_tile_fuzz jpeg_differential_fuzz; do
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$WORK/$target.log")
    echo "fuzz/ci.sh: $target: ${runs:-?} inputs in ${SECONDS_EACH} s"
done
if [ "$failed" -ne 0 ] || [ -n "$(ls -A "$WORK/artifacts")" ]; then
    echo "fuzz/ci.sh: a finding; the inputs are in $WORK/artifacts:" >&2
    ls "$WORK/artifacts" >&2
    grep -h -A30 -E "ERROR|SUMMARY|deadly" "$WORK"/*.log | head -80 >&2
    exit 1
fi

#!/bin/sh
# Tile packs (bsbchart tiles) on the sample portfolio: a Release tree of its
# own in build-bench-packs (the command and its pack formats), the steps of
# an export timed apart by pack_bench, then the command itself with one and
# two jobs and its peak memory.
set -e
cd "$(dirname "$0")/.."
BUILD=${BENCH_PACKS_BUILD:-build-bench-packs}
mkdir -p "$BUILD"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBSBCHART_BENCH=ON -DBSBCHART_TESTS=OFF \
      -DBSBCHART_TOOLS=ON -DBSBCHART_FUZZ=OFF > "$BUILD/configure.log" 2>&1 ||
    { cat "$BUILD/configure.log"; exit 1; }
cmake --build "$BUILD" -j "${JOBS:-2}" --target pack_bench bsbchart_command bsbchart_samples \
      > "$BUILD/build.log" 2>&1 || { cat "$BUILD/build.log"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$BUILD/tools/samples/bsbchart-samples" "$WORK/charts" > /dev/null
echo "Tile packs: the sample portfolio"
"$BUILD/bench/pack_bench" "$WORK/charts" "$WORK"
for jobs in 1 2; do
  "$BUILD/tools/bsbchart/bsbchart" tiles "$WORK/charts" -o "$WORK/jobs$jobs.mbtiles" --jobs $jobs --quiet --timing
done

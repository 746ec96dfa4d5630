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
# An export of the portfolio lasts under a second, so one job and two take
# turns five times and the medians are set side by side; beside them, two
# exports of one job each running at once show what the two cores give
# work that shares nothing.
for round in 1 2 3 4 5; do
  for jobs in 1 2; do
    rm -f "$WORK/jobs$jobs.mbtiles"
    "$BUILD/tools/bsbchart/bsbchart" tiles "$WORK/charts" -o "$WORK/jobs$jobs.mbtiles" --jobs $jobs --quiet \
      --timing 2>&1 | tee -a "$WORK/timing.txt"
  done
  for k in 1 2; do
    rm -f "$WORK/apart$k.mbtiles"
    "$BUILD/tools/bsbchart/bsbchart" tiles "$WORK/charts" -o "$WORK/apart$k.mbtiles" --jobs 1 --quiet \
      --timing > "$WORK/apart$k.txt" 2>&1 &
  done
  wait
  cat "$WORK/apart1.txt" "$WORK/apart2.txt" | sed 's/^timing:/apart:/' >> "$WORK/timing.txt"
done
awk 'function rate_of(line) { sub(/.*\(/, "", line); sub(/ tiles.*/, "", line); return line }
     /^timing:/ { for (i = 1; i <= NF; ++i) if ($i == "with") jobs = $(i + 1); rates[jobs] = rates[jobs] " " rate_of($0) }
     /^apart:/ { sum += rate_of($0); if (++seen % 2 == 0) { apart = apart " " sum; sum = 0 } }
     function median(list,   n, v, i, j, t) {
       n = split(list, v, " ");
       for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
       return v[int((n + 1) / 2)]
     }
     END { one = median(rates[1]); two = median(rates[2]);
           printf "the command, medians of 5: 1 job %.1f tiles/s, 2 jobs %.1f tiles/s: %.2fx (target >= 1.8x: %s)\n",
                  one, two, two / one, (two / one >= 1.8 ? "met" : "not met");
           both = median(apart);
           printf "two exports of 1 job at once, median of 5: %.1f tiles/s together, %.2fx 1 job\n", both, both / one }' \
    "$WORK/timing.txt"

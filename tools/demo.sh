#!/bin/sh
# make demo: writes the sample chart portfolio, prints what it holds, and
# cuts a pixel window of the harbour plan and a world window of the skewed
# approach chart into BUILD/demo/, then quilts the whole folder into an
# offline tile pack, BUILD/demo/carreg.mbtiles.
#   sh tools/demo.sh BUILD
set -eu

build=${1:-build}
command="$build/tools/bsbchart/bsbchart"
generator="$build/tools/samples/bsbchart-samples"
for program in "$command" "$generator"; do
  if [ ! -x "$program" ]; then
    echo "demo: $program is missing; build first (make build)" >&2
    exit 1
  fi
done

samples="$build/samples"
demo="$build/demo"
mkdir -p "$samples" "$demo"
rm -f "$samples"/*.kap "$samples/charts.json"
echo "== The portfolio in $samples/: chart, name, scale, size in pixels, skew in degrees"
"$generator" "$samples"
echo

# The harbour entrance in chart pixels, and the channel's middle in
# longitude and latitude: the skewed approach chart's world window comes
# back upright.
pixels=500,300,1099,749
world=-7.5146,49.6393,-7.4951,49.6303
world_name=world-7.5146W-49.6393N-7.4951W-49.6303N
echo "== Windows"
"$command" window "$samples/carreg-harbour.kap" --pixels "$pixels" \
  -o "$demo/carreg-harbour.px-$(echo "$pixels" | tr , -).bmp"
"$command" window "$samples/carreg-approach.kap" --world "$world" -o "$demo/carreg-approach.$world_name.bmp"
echo
echo "== The folder quilted into an offline tile pack (Web Mercator, most detailed chart on top)"
rm -f "$demo/carreg.mbtiles"
"$command" tiles "$samples" -o "$demo/carreg.mbtiles" --quiet
echo "$demo/carreg.mbtiles"
echo
if "$command" serve --help >/dev/null 2>&1; then
  echo "To look at the charts on the map in a browser: $command serve $samples"
  echo "and at the pack: $command serve $demo/carreg.mbtiles"
fi
echo "Charts in $samples/, windows and the tile pack in $demo/"

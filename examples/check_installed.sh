#!/bin/sh
# Installs a built tree into a temporary prefix and uses it as an outside
# project would: the example host through find_package and through
# pkg-config, and the installed command, each on a sample chart.
#   sh examples/check_installed.sh BUILD
set -eu

build=$(cd "${1:?usage: check_installed.sh BUILD}" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libbsbchart.so.1 | head -n 1)")
for link in libbsbchart.so libbsbchart.so.1; do
  [ -L "$libdir/$link" ] || { echo "check_installed: $libdir/$link is not a symbolic link" >&2; exit 1; }
done
readelf -d "$libdir/libbsbchart.so" | grep -q 'SONAME.*libbsbchart\.so\.1' ||
  { echo "check_installed: the library's SONAME is not libbsbchart.so.1" >&2; exit 1; }
cmp -s "$source/LICENSE" "$prefix/share/doc/bsbchart/LICENSE" ||
  { echo "check_installed: share/doc/bsbchart/LICENSE is not the project's LICENSE" >&2; exit 1; }
for header in bsbchart.h bsbchart_host.h bsbchart_c.h bsbchart_version.h; do
  [ -f "$prefix/include/$header" ] || { echo "check_installed: include/$header is missing" >&2; exit 1; }
done
# One version everywhere: the header's, the library's file name, pkg-config,
# the CMake package and the command's --version.
version=$(sed -n 's/^#define BSBCHART_VERSION_STRING "\(.*\)"$/\1/p' "$prefix/include/bsbchart_version.h")
[ -f "$libdir/libbsbchart.so.$version" ] ||
  { echo "check_installed: no libbsbchart.so.$version beside the header of version $version" >&2; exit 1; }
[ "$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --modversion bsbchart)" = "$version" ] ||
  { echo "check_installed: pkg-config's version is not $version" >&2; exit 1; }
grep -q "PACKAGE_VERSION \"$version\"" "$libdir/cmake/bsbchart/bsbchartConfigVersion.cmake" ||
  { echo "check_installed: the CMake package's version is not $version" >&2; exit 1; }
[ "$("$prefix/bin/bsbchart" --version)" = "bsbchart $version" ] ||
  { echo "check_installed: bsbchart --version does not say $version" >&2; exit 1; }

"$build/tools/samples/bsbchart-samples" "$work/charts" >/dev/null

echo "== find_package(bsbchart)"
cmake -S "$source/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/example" >/dev/null
"$work/example/host" "$work/charts/carreg-harbour.kap"
"$work/example/host" "$work/charts/carreg-approach.kap"

echo "== pkg-config bsbchart"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
echo "version $(pkg-config --modversion bsbchart)"
# The README's command: the rpath lets the program find libbsbchart.so.1.
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/host-pc" "$source/examples/host.cpp" $(pkg-config --cflags --libs bsbchart) \
  -Wl,-rpath,$(pkg-config --variable=libdir bsbchart)
"$work/host-pc" "$work/charts/carreg-west.kap"
# Without it the program only runs with LD_LIBRARY_PATH, as the README says.
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/host-plain" "$source/examples/host.cpp" $(pkg-config --cflags --libs bsbchart)
if "$work/host-plain" "$work/charts/carreg-harbour.kap" >/dev/null 2>&1; then
  echo "check_installed: a program built without the rpath found the library on its own" >&2
  exit 1
fi
LD_LIBRARY_PATH="$(pkg-config --variable=libdir bsbchart)" "$work/host-plain" "$work/charts/carreg-harbour.kap"

echo "== installed command"
"$prefix/bin/bsbchart" --version
"$prefix/bin/bsbchart" info "$work/charts/carreg-overview.kap" --json
# The viewer, where it is built: its page and Leaflet installed beside the
# command, found there when it starts (within 10 s), then stopped.
if [ -f "$build/tools/bsbchart/viewer/index.html" ]; then
  for file in index.html viewer.js viewer.css leaflet/leaflet.js leaflet/leaflet.css leaflet/images/marker-icon.png; do
    [ -f "$prefix/share/bsbchart/viewer/$file" ] ||
      { echo "check_installed: share/bsbchart/viewer/$file is missing" >&2; exit 1; }
  done
  "$prefix/bin/bsbchart" serve "$work/charts/carreg-harbour.kap" >"$work/serve.out" 2>&1 &
  serve=$!
  tries=0
  while [ $tries -lt 100 ] && ! grep -q '^Serving 1 chart at http://127.0.0.1:' "$work/serve.out"; do
    kill -0 $serve 2>/dev/null || break
    sleep 0.1
    tries=$((tries + 1))
  done
  kill $serve 2>/dev/null || true
  wait $serve || true
  grep -q '^Serving 1 chart at' "$work/serve.out" ||
    { echo "check_installed: the installed bsbchart serve did not start:" >&2; cat "$work/serve.out" >&2; exit 1; }
  head -n 1 "$work/serve.out"
fi
echo "check_installed: ok"

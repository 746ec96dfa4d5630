#!/bin/sh
# Cross-builds the library and the whole test suite for Windows with
# mingw-w64 and runs it under Wine: bsbchart.dll on the real Win32 file, heap
# and message calls.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_WINDOWS:-build-windows}
started=$(date +%s)

cmake -S . -B "$build" -DBSBCHART_WERROR=ON -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64.cmake"
cmake --build "$build" -j2

# A Wine of our own in the build directory, without the Mono and Gecko
# installers. One persistent wineserver serves the whole run, and Wine's
# background processes start before the tests, away from ctest's pipes,
# which they would otherwise hold open.
WINEPREFIX="$root/$build/wine-prefix"
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
wineserver=/usr/lib/wine/wineserver64
trap '"$wineserver" -k 2>/dev/null || true' EXIT
# Sets the prefix up afresh. A prefix left half made (an earlier run stopped
# while Wine was creating it) fails with "could not load kernel32.dll": the
# second attempt starts from an empty one.
boot_wine() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  mkdir -p "$WINEPREFIX"
  "$wineserver" -p
  /usr/lib/wine/wine64 wineboot --init </dev/null >"$root/$build/wineboot.log" 2>&1
}
if ! boot_wine; then
  echo "check-windows: wineboot failed; retrying with a new prefix" >&2
  tail -5 "$root/$build/wineboot.log" >&2 || true
  rm -rf "$WINEPREFIX"
  boot_wine
fi

(cd "$build" && ctest --output-on-failure -j2)
echo "check-windows passed in $(($(date +%s) - started)) s"

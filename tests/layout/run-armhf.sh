#!/usr/bin/env bash
# Proves that the binding records have the same layout on 32-bit ARM as on this
# host: builds layout_report.cpp with the ARM cross compiler (a layout error is
# already a static_assert failure there), runs it under qemu-arm, builds and
# runs it natively, and compares the two reports. Exit 0 only when both built
# and the reports are identical.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
cxx_arm=${CXX_ARM:-arm-linux-gnueabihf-g++}
cxx_host=${CXX_HOST:-g++}
qemu=${QEMU_ARM:-qemu-arm}
for tool in "$cxx_arm" "$cxx_host" "$qemu"; do
  command -v "$tool" >/dev/null || { echo "layout_armhf: $tool not found (packages g++-arm-linux-gnueabihf qemu-user)"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
src="$root/tests/layout/layout_report.cpp"
flags=(-std=c++20 -O1 -Wall -Wextra -I "$root/camera/include" -I "$root/camera/streamer/media" -I "$root/camera/platform/codec"
       -I "$root/camera/web/pages")

"$cxx_arm" "${flags[@]}" -static "$src" -o "$tmp/report-arm" || { echo "layout_armhf: the ARM build failed"; exit 1; }
"$cxx_host" "${flags[@]}" "$src" -o "$tmp/report-host" || { echo "layout_armhf: the host build failed"; exit 1; }
"$qemu" "$tmp/report-arm" >"$tmp/arm.txt" || { echo "layout_armhf: the ARM report did not run"; exit 1; }
"$tmp/report-host" >"$tmp/host.txt" || { echo "layout_armhf: the host report did not run"; exit 1; }
[ -s "$tmp/host.txt" ] || { echo "layout_armhf: empty report"; exit 1; }
if ! diff -u "$tmp/host.txt" "$tmp/arm.txt"; then
  echo "layout_armhf: the layouts differ between the host and 32-bit ARM"
  exit 1
fi
echo "layout_armhf: $(wc -l <"$tmp/host.txt") lines identical on the host and 32-bit ARM"

#!/bin/sh
# libDomeCtl.so exports only CPTZInterface, CDomeCtl and CDomeCtl2 members
# (and their vtables and type information); ptzctl prints the packet.
set -e
lib=$1
extra=$(nm -DC --defined-only "$lib" | awk '{ $1 = ""; $2 = ""; print }' | sed 's/^ *//' |
  grep -v -E '^(CPTZInterface|CDomeCtl|CDomeCtl2)::|^(vtable|typeinfo|typeinfo name) for (CPTZInterface|CDomeCtl|CDomeCtl2)$' || true)
if [ -n "$extra" ]; then echo "unexpected exports:"; echo "$extra"; exit 1; fi
nm -DC --defined-only "$lib" | grep -q 'CDomeCtl::InitializePtz(CDomeCtl::_connect_info\*)'
nm -DC --defined-only "$lib" | grep -q 'vtable for CDomeCtl2'
out=$("$2" packet 100 22 --pan-speed 3)
[ "$out" = "FF 01 00 02 21 00 24" ] || { echo "ptzctl packet printed: $out"; exit 1; }
echo ok

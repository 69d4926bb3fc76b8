#!/bin/sh
# The boundary records' header compiled for 32-bit ARM (compile only): its
# static_asserts pin the 32-bit layout there (FrameDescriptor 144,
# _LiveConnectionT 60, _AVMEDIA_INFO 20, _GR_HEADER_T 12,
# _GR_SENDSTREAM_INFO_T 16).
set -u
cxx=${CXX_ARM:-arm-linux-gnueabihf-g++}
command -v "$cxx" >/dev/null || { echo "layout: $cxx not found (package g++-arm-linux-gnueabihf)"; exit 1; }
dir=$(cd "$(dirname "$0")/.." && pwd)
printf '#include "live_types.h"\nstatic_assert(sizeof(void*) == 4);\n' |
  "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I "$dir" -x c++ - || exit 1
echo "layout: the 32-bit ARM layout holds"

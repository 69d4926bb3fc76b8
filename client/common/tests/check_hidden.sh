#!/bin/sh
# The library passed as $1 links the client common library: none of its names
# may be among the library's dynamic symbols.
set -u
lib=$1
syms=$(nm -DC --defined-only "$lib") || exit 1
echo "$syms" | grep -q clientcommon_probe || { echo "probe symbol missing"; exit 1; }
leaks=$(echo "$syms" | grep -E 'CByteBuffer|CTextTokenizer|Stops|FindString|FindBytes|Base64|MD5|CKeyValueMap|WorkerPool|SplitString|ReplaceAll|FormatString|Utf8ToWide|WideToUtf8|AnsiToWide|WideToAnsi|DebugTrace|DebugOutput|CodeSet')
if [ -n "$leaks" ]; then
  echo "exported from the common library:"
  echo "$leaks"
  exit 1
fi
exit 0

// Small file helpers. Paths are camera paths ("/mnt/user/conf.d/language"):
// each helper resolves its path with host_path() itself, so callers pass the
// camera's own path and never a host-prefixed one.
#pragma once
#include <cstdint>

// Reads the file's text into buffer (at most size - 1 bytes, always
// terminated) and drops the line end(s) at its end. The text length, or -1
// when the file cannot be read (buffer then holds "").
int ReadFile(char* buffer, const char* path, int size);
// Creates (or replaces) the file as size zero bytes. The file is sparse where
// the file system allows it: it reads as zeros without writing them. 0 / -1.
int sys_makefile(const char* path, int64_t size);
// Creates the file empty when missing, else only touches its time. 0 / -1.
int sys_touch(const char* path);
// Value of key in a key=value file: lines "key=value"; blanks around key and
// value are dropped, lines starting with "#" and lines without "=" are
// skipped, the first matching line wins; lines longer than 1023 characters
// are skipped whole. Copies at most size - 1 characters. 0 when found, -1 when
// the file or the key is missing (value then holds "").
int sys_parse(const char* path, const char* key, char* value, int size);

// Writer type "dump" for tests (see dumpwriter.cpp for its open text).
#pragma once

// Adds "dump" to the write streamer's type table, once per process; true when
// the type is there. Call it before any test opens a dump writer (a
// namespace-scope initialiser does, so that the table is not full yet).
bool dumpWriter_Register();

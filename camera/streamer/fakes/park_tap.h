// Park tap of the command-layer tests. A test executable that uses it links
// with -Wl,--wrap=_Z12ea_park_waitv (the streamer_park_tap target gives it),
// so that a fail-stop park comes here instead of sleeping for good: the
// installed hook records the park and returns when the test wants the thread
// released, and the command then ends with its failure. The daemon has
// neither the tap nor a place for one.
#pragma once

using ParkTapHook = void (*)(void* context);
// Null restores the real park (sleeping for good).
void parkTap_Set(ParkTapHook hook, void* context);

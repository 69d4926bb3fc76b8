// What the stream, window, live-view and audio pages share: the model, the
// lock while the codec is stopped, the stream limits that follow a change,
// and the motion-region rectangles of a stream's new size.
#pragma once
#include <cstdint>

#include "kandor.h"
#include "web.h"

// The model description (read again for each call: the model file is small
// and the pages then follow a model change without a restart).
const ModelParam* webVideo_Model();
int webVideo_SensorType();

// True while a stream or audio SET must wait: the codec is stopped, or the
// e-focus aid is on and its time has not run out.
bool webVideo_Locked();

// Decimal integer of a value: blanks, an optional sign, digits up to the
// first other character; no digits read as 0; kept inside the int range.
int webVideo_Int(const char* value);

// The window of stream index i (1-3) after a size change: its own size
// centred in stream 1's picture when cropped, stream 1's whole picture when
// scaled. 0, or -1 for an index of 4 or more.
int VideoResetROI(int index);
// Derives and stores the maximum frame rate of stream index i; returns it, or -1.
int VideoUpdateMaxFps(int index);
// True when this request changed stream 1's size so that all four streams
// must be sent again.
bool VideoNeedAllStreams();

// Recomputes the stream rectangles of the motion regions of stream index i
// for the stream's current size (in g_currset). 1, or -1 for an unknown
// camera-module type.
int RefreshVmdRegionRects(int index);  // pages/motion.cpp

// The front end's "/snapshot.jpg": the newest picture of the streamer's
// snapshot segments, as the camera's outside JPEG push hands it out.
#pragma once
#include <string>

// Copies the newest picture into *out; false when the segments are not
// there, hold no picture, or the picture changed under the copy three times.
bool frontend_NewestSnapshot(std::string* out);

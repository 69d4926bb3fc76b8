// Factory setting of the simulated camera: the GlobalSetting image the
// stand-in system manager puts into shared memory 238 when no image file is
// given. The values are listed in default_setting.cpp.
#pragma once
#include "global_setting.h"

// Overwrites all 19208 bytes of *gs with the default camera (a 1080p camera
// with the generic sensor module). Unused bytes and every password are zero.
void gs_default_image(GlobalSetting* gs);

// Marks every privacy-mask entry of the module's layout free (id 254) with
// masking off; CAM_MODULE_FCB or CAM_MODULE_ZKR, other types leave the section
// zero (they do not use it). gs_default_image does not call it: the generic
// sensor has no privacy-mask section.
void gs_default_privacy_masks(GlobalSetting* gs, int module_type);

// The factory setting of a camera module on top of gs_default_image: the
// privacy-mask section of the module's layout (gs_default_privacy_masks) and,
// for the FCB block, full-auto exposure (AE mode code 1), which the FCB
// exposure page needs while day/night is Auto. Other module types are left
// as gs_default_image made them.
void gs_default_module(GlobalSetting* gs, int module_type);

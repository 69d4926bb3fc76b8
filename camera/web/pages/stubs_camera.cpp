// The camera and dome pages as stubs until their own files replace them:
// section pages accept their keys and store nothing; dome pages ask the PTZ
// thread to read (selector 1, no key) or to apply (selector 2, every key) and
// print the answer areas. See stub_page.h.
#include "pages/stub_page.h"

CGI_STUB_SECTION(Image_FCB, "Image_FCB")
CGI_STUB_SECTION(Image_ZKR, "Image_ZKR")
CGI_STUB_SECTION(AeAwb_FCB, "AE_AWB_FCB")
CGI_STUB_SECTION(AeAwb_ZKR, "AE_AWB_ZKR")
CGI_STUB_SECTION(DayNight_ZKR, "DAY_NIGHT_ZKR")
CGI_STUB_SECTION(Privacymask_FCB, "PRIVACY_MASK_FCB")
CGI_STUB_DOME(Masking_Dome_FCB, "MASKING_DOME_FCB", CGI_DOME_AREA(masking_dome_fcb), CGI_DOME_AREA(masking_dome_fcb))
CGI_STUB_SECTION(Privacymask_ZKR, "PRIVACY_MASK_ZKR")
CGI_STUB_DOME(AutoScan, "AUTOSCAN", CGI_DOME_AREA(autoscan_values), CGI_DOME_AREA(autoscan_list), CGI_DOME_AREA(autoscan_values), CGI_DOME_AREA(autoscan_extra_a), CGI_DOME_AREA(autoscan_extra_b))
CGI_STUB_DOME(Preset, "PRESET", CGI_DOME_AREA(preset_values), CGI_DOME_AREA(preset_list), CGI_DOME_AREA(preset_values), CGI_DOME_AREA(preset_extra))
CGI_STUB_DOME(Preset_FCB, "PRESET_FCB", CGI_DOME_AREA(preset_fcb_values), CGI_DOME_AREA(preset_fcb_list), CGI_DOME_AREA(preset_fcb_values), CGI_DOME_AREA(preset_fcb_extra))
CGI_STUB_DOME(Preset_ZKR, "PRESET_ZKR", CGI_DOME_AREA(preset_zkr_values), CGI_DOME_AREA(preset_zkr_list), CGI_DOME_AREA(preset_zkr_values), CGI_DOME_AREA(preset_zkr_extra))
CGI_STUB_DOME(Tour, "TOUR", CGI_DOME_AREA(tour_values), CGI_DOME_AREA(tour_list), CGI_DOME_AREA(tour_values), CGI_DOME_AREA(tour_extra), CGI_DOME_AREA(tour_extra_word))
CGI_STUB_DOME(Pattern, "PATTERN", CGI_DOME_AREA(pattern_titles), CGI_DOME_AREA(pattern_number), CGI_DOME_AREA(pattern_flags), CGI_DOME_AREA(pattern_titles), CGI_DOME_AREA(pattern_times))
CGI_STUB_DOME(Home, "HOME", CGI_DOME_AREA(home), CGI_DOME_AREA(home), CGI_DOME_AREA(home_list))

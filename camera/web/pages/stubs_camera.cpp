// The dome pages as stubs until their own files replace them: they ask the
// PTZ thread to read (selector 1, no key) or to apply (selector 2, every key) and
// print the answer areas. See stub_page.h.
#include "pages/stub_page.h"

CGI_STUB_DOME(AutoScan, "AUTOSCAN", CGI_DOME_AREA(autoscan_values), CGI_DOME_AREA(autoscan_list), CGI_DOME_AREA(autoscan_values), CGI_DOME_AREA(autoscan_extra_a), CGI_DOME_AREA(autoscan_extra_b))
CGI_STUB_DOME(Preset, "PRESET", CGI_DOME_AREA(preset_values), CGI_DOME_AREA(preset_list), CGI_DOME_AREA(preset_values), CGI_DOME_AREA(preset_extra))
CGI_STUB_DOME(Preset_FCB, "PRESET_FCB", CGI_DOME_AREA(preset_fcb_values), CGI_DOME_AREA(preset_fcb_list), CGI_DOME_AREA(preset_fcb_values), CGI_DOME_AREA(preset_fcb_extra))
CGI_STUB_DOME(Preset_ZKR, "PRESET_ZKR", CGI_DOME_AREA(preset_zkr_values), CGI_DOME_AREA(preset_zkr_list), CGI_DOME_AREA(preset_zkr_values), CGI_DOME_AREA(preset_zkr_extra))
CGI_STUB_DOME(Tour, "TOUR", CGI_DOME_AREA(tour_values), CGI_DOME_AREA(tour_list), CGI_DOME_AREA(tour_values), CGI_DOME_AREA(tour_extra), CGI_DOME_AREA(tour_extra_word))
CGI_STUB_DOME(Pattern, "PATTERN", CGI_DOME_AREA(pattern_titles), CGI_DOME_AREA(pattern_number), CGI_DOME_AREA(pattern_flags), CGI_DOME_AREA(pattern_titles), CGI_DOME_AREA(pattern_times))
CGI_STUB_DOME(Home, "HOME", CGI_DOME_AREA(home), CGI_DOME_AREA(home), CGI_DOME_AREA(home_list))

// The general pages that are still stubs: they accept their keys, store
// nothing and answer "res=" with their result word. See stub_page.h.
#include "pages/stub_page.h"


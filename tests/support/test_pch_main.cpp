// Owner of the test sources' precompiled header: an executable, so that the
// header is compiled as position-independent executable code, as the test
// executables that reuse it are.
#include "test_pch.h"

TEST(TestPch, Builds) { SUCCEED(); }

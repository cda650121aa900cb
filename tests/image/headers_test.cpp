/*
 * Checks that a new ParamStack holds no values and no pending result kind.
 */
#include <gtest/gtest.h>

#include "image/emu_plc_list.h"
#include "image/station_host.h"

using namespace image;

TEST(ImageHeaders, ParamStackStartsEmpty) {
    ParamStack s;
    EXPECT_EQ(s.m_stackdepth, 0);
    EXPECT_EQ(s.m_resultkind, KIND_NONE);
}

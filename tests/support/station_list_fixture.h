// A station list over the recording station world, for the tests of loading and opening it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/emu_plc_list.h"
#include "support/station_recorder.h"

class StationListTest : public ::testing::Test {
protected:
    StationWorld world;
    image::CEmuPlcList list;

    // The stations' paths in list order.
    std::vector<std::string> Paths() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < list.GetCount(); ++i) out.push_back(list.GetAt(i)->GetPathName());
        return out;
    }
};

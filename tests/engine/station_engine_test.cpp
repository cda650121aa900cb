// A program that links the engine scans its stations without a start-up call. This program
// names no function of the engine, so only the engine's own link option keeps it connected.
#include <gtest/gtest.h>

#include <typeinfo>

#include "image/station_hooks.h"

namespace {

bool EngineConnected() {
    const image::IStationEngine& engine = image::StationEngine();
    return typeid(engine) != typeid(image::IStationEngine);
}

TEST(StationEngine, LinkingTheEngineConnectsItBeforeMain) {
    EXPECT_TRUE(EngineConnected());
    image::IStationEngine& engine = image::StationEngine();
    image::SetStationEngine(nullptr);  // the image's own placeholder again
    EXPECT_FALSE(EngineConnected());
    image::SetStationEngine(&engine);
}

}  // namespace

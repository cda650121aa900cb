// A small station image for the processor's tests and its fuzzer (no test framework here).
#pragma once

#include <cstdint>
#include <memory>

#include "comm/command_processor.h"
#include "image/emu_plc.h"
#include "image/file_types.h"
#include "image/io_config.h"
#include "support/station_builder.h"

using comm::CCommandProcessor;
using image::CEmuPlc;
using image::FT_BINARY;
using image::FT_FLOAT;
using image::FT_INPUT;
using image::FT_INTEGER;
using image::FT_LONG;
using image::FT_OUTPUT;
using image::FT_STATUS;
using image::FT_STRING;
using image::FT_TIMER;
using image::IIoConfig;

inline constexpr uint16_t kTestStation = 5;

// Counts the replies, so that a test sees every request answered exactly once.
class CountingProcessor : public CCommandProcessor {
public:
    void Reply(int32_t n, uint16_t status) override {
        ++replies;
        CCommandProcessor::Reply(n, status);
    }
    int replies = 0;
};

// Slot 0: 16 outputs at word 0, 32 inputs at word 0; slot 1: 32 outputs at word 1.
class FakeIoConfig : public IIoConfig {
public:
    int IsSlotUsed(int slot) const override { return slot == 0 || slot == 1; }
    int GetInputOffset(int slot) const override { return slot == 0 ? 0 : 2; }
    int GetOutputOffset(int slot) const override { return slot == 0 ? 0 : 1; }
    int GetInputPoints(int slot, int) const override { return slot == 0 ? 32 : 0; }
    int GetOutputPoints(int slot, int) const override { return slot == 0 ? 16 : 32; }
};

// Station 5, open, processor code 27: status file 2 (83 words), B3 (4 words), N7 (10 words),
// F8 (4 elements), force tables of 8 pairs each at flat words 400 (output) and 500 (input).
inline bool FillTestStation(CEmuPlc& p) {
    if (!olvtest::StationBuilder(p)
             .Station(kTestStation)
             .Open()
             .ProcType(27)
             .DataFile(2, FT_STATUS, 83, 0)
             .DataFile(3, FT_BINARY, 4, 100)
             .DataFile(7, FT_INTEGER, 10, 200)
             .DataFile(8, FT_FLOAT, 4, 300)
             .Ok())
        return false;
    p.m_outforce.assign(16, 0);
    p.m_inforce.assign(16, 0);
    for (size_t i = 1; i < 16; i += 2) p.m_outforce[i] = p.m_inforce[i] = 0xFFFF;
    p.m_outforcelen = p.m_inforcelen = 32;
    p.m_dOutForceImageOffset = 400;
    p.m_dInForceImageOffset = 500;
    return true;
}

// More of everything a request can reach: I/O images and slots, timers, longs, strings, two
// function files, the compiled-record buffer and two ladder files of 5 rungs.
inline bool FillWideStation(CEmuPlc& p) {
    if (!FillTestStation(p) || !olvtest::StationBuilder(p)
                                    .DataFile(0, FT_OUTPUT, 3, 600)
                                    .DataFile(1, FT_INPUT, 2, 610)
                                    .DataFile(4, FT_TIMER, 3, 620)
                                    .DataFile(9, FT_LONG, 2, 700)
                                    .DataFile(10, FT_STRING, 1, 710)
                                    .ProgramFile(2, 1, 5)
                                    .ProgramFile(3, 1, 5)
                                    .Ok())
        return false;
    p.m_rtc.assign(8, 0x2222);
    p.m_cs0.assign(71, 0x3333);
    p.m_comprec.assign(120, 0x44);
    p.m_comprecsize = 120;
    p.m_ioconfig = std::make_unique<FakeIoConfig>();
    return true;
}

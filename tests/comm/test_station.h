// A small station image for the processor's tests and its fuzzer (no test framework here).
#pragma once

#include <cstdint>
#include <memory>

#include "comm/command_processor.h"
#include "image/emu_plc.h"
#include "image/io_config.h"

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

inline bool AddDataFile(CEmuPlc& p, uint32_t n, int32_t type, uint16_t elements, int32_t imofs, int words) {
    FileTableEntry& f = p.GetDataFile(n);
    if (!f.AllocData(elements * words * 2)) return false;
    f.m_type = type;
    f.m_esize = elements;
    f.m_imofs = imofs;
    return true;
}

// Station 5, open, processor code 27: status file 2 (83 words), B3 (4 words), N7 (10 words),
// F8 (4 elements), force tables of 8 pairs each at flat words 400 (output) and 500 (input).
inline bool FillTestStation(CEmuPlc& p) {
    p.m_station = kTestStation;
    p.m_open = 1;
    p.m_plctype.proctype = 27;
    if (!AddDataFile(p, 2, 2, 83, 0, 1) || !AddDataFile(p, 3, 3, 4, 100, 1) ||
        !AddDataFile(p, 7, 7, 10, 200, 1) || !AddDataFile(p, 8, 8, 4, 300, 2))
        return false;
    p.m_status = p.GetDataFile(2).m_start.get();
    p.m_dfilecount = 8;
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
    if (!FillTestStation(p) || !AddDataFile(p, 0, 0, 3, 600, 1) || !AddDataFile(p, 1, 1, 2, 610, 1) ||
        !AddDataFile(p, 4, 4, 3, 620, 3) || !AddDataFile(p, 9, 16, 2, 700, 2) ||
        !AddDataFile(p, 10, 14, 1, 710, 42))
        return false;
    p.m_dfilecount = 10;
    p.m_rtc.assign(8, 0x2222);
    p.m_cs0.assign(71, 0x3333);
    p.m_comprec.assign(120, 0x44);
    p.m_comprecsize = 120;
    p.m_ioconfig = std::make_unique<FakeIoConfig>();
    for (uint32_t n : {2u, 3u}) {
        FileTableEntry& f = p.GetProgramFile(n);
        if (!f.AllocRungs(5)) return false;
        f.m_type = 1;
    }
    p.m_pfilecount = 3;
    return true;
}

// A station with a small data table, and a processor that counts its replies.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "comm/command_processor.h"
#include "comm/mode_request.h"
#include "image/emu_plc.h"
#include "image/io_config.h"
#include "platform/ini/profile.h"

class CountingProcessor : public CCommandProcessor {
public:
    void Reply(int32_t n, uint16_t status) override
    {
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

class RecordingModeSink : public IModeRequestSink {
public:
    void PostModeRequest(int32_t modeCode, int32_t station) override { posted.emplace_back(modeCode, station); }
    std::vector<std::pair<int32_t, int32_t>> posted;
};

// Station 5: status file 2 (83 words), B3 (4 words), N7 (10 words), F8 (4 elements),
// force tables of 8 pairs each, processor code 27 unless a test changes it.
class StationTest : public ::testing::Test {
protected:
    static constexpr uint16_t kStation = 5;
    static constexpr uint16_t kNode = 1;

    void SetUp() override
    {
        platform::SetProfile(&m_ini);
        SetModeRequestSink(&m_modes);
        m_plc = std::make_unique<CEmuPlc>("C:\\WORK\\LINE2.KWD(05)");
        CEmuPlc& p = *m_plc;
        p.m_station = kStation;
        p.m_open = 1;
        p.m_plctype.proctype = 27;
        AddFile(2, 2, 83, 0, 1);
        p.m_status = p.GetDataFile(2).m_start.get();
        AddFile(3, 3, 4, 100, 1);
        AddFile(7, 7, 10, 200, 1);
        AddFile(8, 8, 4, 300, 2);
        p.m_dfilecount = 8;
        p.m_outforce.assign(16, 0);
        p.m_inforce.assign(16, 0);
        for (size_t i = 1; i < 16; i += 2)
            p.m_outforce[i] = p.m_inforce[i] = 0xFFFF;
        p.m_outforcelen = p.m_inforcelen = 32;
        p.m_dOutForceImageOffset = 400;
        p.m_dInForceImageOffset = 500;
    }
    void TearDown() override
    {
        m_plc.reset();
        SetModeRequestSink(nullptr);
        platform::SetProfile(nullptr);
    }

    void AddFile(uint32_t n, int32_t type, uint16_t elements, int32_t imofs, int words)
    {
        FileTableEntry& f = m_plc->GetDataFile(n);
        ASSERT_TRUE(f.AllocData(elements * words * 2));
        f.m_type = type;
        f.m_esize = elements;
        f.m_imofs = imofs;
    }
    uint16_t* Words(uint32_t file) { return m_plc->GetDataFile(file).m_start.get(); }
    uint16_t& S(int n) { return m_plc->m_status[n]; }

    // Sends cmd with data (function code first) from node `src`; returns the reply data.
    std::vector<uint8_t> Request(uint16_t cmd, std::initializer_list<uint8_t> data, uint16_t src = kNode)
    {
        return Request(cmd, std::vector<uint8_t>(data), src);
    }
    std::vector<uint8_t> Request(uint16_t cmd, const std::vector<uint8_t>& data, uint16_t src = kNode)
    {
        CommandPacket& pk = m_cp.m_packet;
        pk = CommandPacket{};
        pk.src = src;
        pk.dst = kStation;
        pk.tns = 0x1234;
        pk.cmd = cmd;
        if (!data.empty())
            std::memcpy(pk.data, data.data(), std::min<size_t>(data.size(), 256));
        pk.len = uint16_t(data.size());
        m_cp.replies = 0;
        m_cp.Dispatch(m_plc.get());
        EXPECT_EQ(m_cp.replies, 1);
        return std::vector<uint8_t>(pk.data, pk.data + std::min<size_t>(pk.len, 256));
    }
    uint16_t Status() const { return m_cp.m_packet.sts; }

    platform::MemoryProfile m_ini;
    RecordingModeSink m_modes;
    std::unique_ptr<CEmuPlc> m_plc;
    CountingProcessor m_cp;
};

using Bytes = std::vector<uint8_t>;

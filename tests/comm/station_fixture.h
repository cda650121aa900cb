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
#include "platform/ini/profile.h"
#include "test_station.h"

using comm::CommandPacket;
using comm::IModeRequestSink;
using comm::SetModeRequestSink;
using image::CEmuPlc;

// Implements the mode-request sink by appending each (mode code, station) pair to posted in call
// order, so a test can check what a command asked for.
class RecordingModeSink : public IModeRequestSink {
public:
    void PostModeRequest(int32_t modeCode, int32_t station) override {
        posted.emplace_back(modeCode, station);
    }
    std::vector<std::pair<int32_t, int32_t>> posted;
};

// The station of test_station.h, processor code 27 unless a test changes it.
class StationTest : public ::testing::Test {
protected:
    static constexpr uint16_t kStation = kTestStation;
    static constexpr uint16_t kNode = 1;

    // Installs the in-memory profile and the recording sink before the station is built and
    // filled. A failing fill stops SetUp with a fatal failure, and the test body does not run.
    void SetUp() override {
        platform::SetProfile(&m_ini);
        SetModeRequestSink(&m_modes);
        m_plc = std::make_unique<CEmuPlc>("C:\\WORK\\LINE2.KWD(05)");
        ASSERT_TRUE(FillTestStation(*m_plc));
    }
    // Undoes SetUp in reverse order. The station is destroyed while the profile and sink are still
    // installed, then both global hooks are cleared so no later test keeps pointers into this
    // fixture.
    void TearDown() override {
        m_plc.reset();
        SetModeRequestSink(nullptr);
        platform::SetProfile(nullptr);
    }

    // Adds one more data file to the already filled station; imofs is passed on like the flat
    // offsets 100, 200 and 300 that FillTestStation uses.
    void AddFile(uint32_t n, int32_t type, uint16_t elements, int32_t imofs) {
        ASSERT_TRUE(olvtest::StationBuilder(*m_plc).DataFile(n, type, elements, imofs).Ok());
    }
    // Points at the file's first word; it is only valid while that file and m_plc exist.
    uint16_t* Words(uint32_t file) { return m_plc->GetDataFile(file).m_start.get(); }
    uint16_t& S(int n) { return m_plc->m_status[n]; }

    // Sends cmd with data (function code first) from node `src`; returns the reply data.
    std::vector<uint8_t> Request(uint16_t cmd, std::initializer_list<uint8_t> data, uint16_t src = kNode) {
        return Request(cmd, std::vector<uint8_t>(data), src);
    }
    // Reuses the processor's own packet: it is reset, addressed from src to kStation, and given a
    // fixed transaction number and at most 256 data bytes. Dispatch then overwrites the same
    // packet with the reply. len keeps the full size even when more than 256 bytes were given.
    std::vector<uint8_t> Request(uint16_t cmd, const std::vector<uint8_t>& data, uint16_t src = kNode) {
        CommandPacket& pk = m_cp.m_packet;
        pk = CommandPacket{};
        pk.src = src;
        pk.dst = kStation;
        pk.tns = 0x1234;
        pk.cmd = cmd;
        if (!data.empty()) std::memcpy(pk.data, data.data(), std::min<size_t>(data.size(), 256));
        pk.len = uint16_t(data.size());
        m_cp.replies = 0;
        m_cp.Dispatch(m_plc.get());
        // Checks each request gets exactly one reply. A miss is non-fatal, so the reply bytes are
        // still returned, capped at 256.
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

#include <random>

#include "station_fixture.h"

using namespace comm;

namespace {

class DispatchFuzzTest : public StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        ASSERT_TRUE(FillWideStation(*m_plc));
    }

    // Requests that reach every handler, to mutate from.
    std::vector<Bytes> Seeds() const {
        return {
            {0x00, 1, 2, 3},
            {0x01},
            {0x03},
            {0x07},
            {0x09},
            {0x40},
            {0x63},
            {0x80, 9, 2, 0, 0, 0, 1, 0, 2},
            {0x81, 0x00, 0x00, 0x00, 0x02},
            {0x82},
            {0xA1, 0x04, 0x07, 0x89, 0x03},
            {0xA2, 0x02, 0x00, 0xC0, 0x00, 0x05},
            {0xA2, 0x02, 0x00, 0x8B, 0x01, 0x01},
            {0xA1, 0x04, 0x00, 0xA1, 0x02},
            {0xA1, 0x04, 0x00, 0x60, 0x00},
            {0xA1, 0x2C, 0x00, 0x00, 0x02},
            {0xA1, 0x10, 0x00, 0xA5, 0x00},
            {0xA1, 0x00, 0x00, 0x63, 0x00},
            {0xA1, 0x00, 0x00, 0x64, 0x00},
            {0xA1, 0x02, 0x00, 0xE4, 0x00},
            {0xA9, 0x02, 0x07, 0x89, 0x03, 0x34, 0x12},
            {0xAA, 0x02, 0x00, 0x8C, 0x00, 0x01, 0x34, 0x12},
            {0xA9, 0x04, 0x00, 0xA2, 0x01, 1, 2, 3, 4},
            {0xAB, 0x02, 0x07, 0x89, 0x03, 0x00, 0xFF, 0x00, 0x34, 0x12},
            {0xA3, 0xFF, 0xCB, 0x00, 0x16, 0x07, 0x89, 0x03, 0x0E, 0x07, 0x89, 0xFF, 0xC8, 0x00,
             0x00, 0x56, 0x09, 0x91, 0x01, 0x01, 0x15, 0x16, 0x03, 0x85, 0x03, 0x89, 0x01},
            {0xA7, 0x06, 0x00, 0x02, 0x00, 0x00},
            {0xAF, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0xCB, 0x00, 0x2D, 0x01},
        };
    }
};

TEST_F(DispatchFuzzTest, EveryPacketIsAnsweredExactlyOnce) {
    std::mt19937 rng(20261214);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    const std::vector<Bytes> seeds = Seeds();
    const uint16_t cmds[] = {0x06, 0x0F, 0x0F, 0x0F, 0x46, 0x106, 0x08};
    const uint8_t processors[] = {27, 62, 60, 45, 158, 38, 5};
    CommandPacket& pk = m_cp.m_packet;
    int answered = 0;
    int byStatus[256] = {};
    for (int iter = 0; iter < 100000; ++iter) {
        pk = CommandPacket{};
        const bool mutated = pick(4) != 0;
        if (mutated) {
            const Bytes& seed = seeds[pick(uint32_t(seeds.size()))];
            std::memcpy(pk.data, seed.data(), seed.size());
            pk.len = uint16_t(seed.size());
            pk.cmd = seed[0] <= 0x09 && seed.size() <= 4 && seed[0] != 0x07 ? 0x06 : 0x0F;
            if (seed[0] == 0x07) pk.cmd = 0x06;
            for (uint32_t k = pick(4); k > 0; --k) {
                switch (pick(6)) {
                    case 0:
                        pk.data[pick(256)] = uint8_t(rng());
                        break;  // any byte
                    case 1:
                        pk.data[1 + pick(15)] = uint8_t(rng());
                        break;  // a field near the front
                    case 2:
                        pk.data[1 + pick(15)] = 0xFF;
                        break;  // the long form of a field
                    case 3:
                        pk.len = uint16_t(pick(258));
                        break;  // cut or stretched
                    case 4:
                        pk.len = uint16_t(pk.len + pick(8));
                        break;
                    case 5:
                        pk.data[pick(uint32_t(seed.size()))] ^= uint8_t(1u << pick(8));
                        break;
                }
            }
        } else {
            for (auto& b : pk.data) b = uint8_t(rng());
            pk.cmd = pick(8) ? cmds[pick(7)] : uint16_t(rng());
            pk.len = uint16_t(pick(10) ? pick(257) : rng());
        }
        pk.src = uint16_t(pick(8) ? pick(4) : rng());
        pk.dst = kStation;
        pk.tns = uint16_t(iter);
        m_plc->m_plctype.proctype = processors[pick(7)];
        const uint16_t src = pk.src, cmd = pk.cmd;
        m_cp.replies = 0;
        m_cp.Dispatch(pick(50) ? m_plc.get() : nullptr);
        ASSERT_EQ(m_cp.replies, 1) << "iteration " << iter;
        ASSERT_LE(pk.len, 256) << "iteration " << iter;
        ASSERT_EQ(pk.cmd, cmd | 0x40);
        ASSERT_EQ(pk.dst, src);
        ASSERT_EQ(pk.src, kStation);
        ASSERT_EQ(pk.tns, uint16_t(iter));
        if (pk.sts == 0xF0) {
            ASSERT_GE(pk.len, 1);
        }
        ++answered;
        ++byStatus[pk.sts & 0xFF];
    }
    EXPECT_EQ(answered, 100000);
    // The mutations reach the handlers, not only the dispatcher's refusals.
    EXPECT_GT(byStatus[0x00], 20000);
    EXPECT_GT(byStatus[0x50], 5000);
    EXPECT_GT(byStatus[0x02], 1000);
}

}  // namespace

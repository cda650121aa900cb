// Every data instruction over awkward operands (extreme integers, NaN, infinities,
// denormals, constants where addresses belong, the parameter stack) on both processor
// groups and every S:2 bit 14 / S:34 bit 2 setting: each must step over exactly its
// operands and stay defined (the sanitizers stop the test on any undefined conversion).
#include <limits>
#include <random>

#include "data_fixture.h"
#include "engine/opcode_info.h"

using namespace image;

namespace olvane::data_test {
namespace {

const uint8_t kDataOpcodes[] = {0x14, 0x17, 0x18, 0x1B, 0x1C, 0x1D, 0x1E, 0x20, 0x21, 0x22, 0x23, 0x24,
                                0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x32, 0x33,
                                0x34, 0x35, 0x36, 0x37, 0x38, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45,
                                0x46, 0x52, 0x53, 0x64, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x91, 0x92, 0x93,
                                0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0xAE, 0xDF};

std::vector<COperand> Pool() {
    const float inf = std::numeric_limits<float>::infinity();
    return {W(0),         W(-32768),    W(32767),
            K(INT32_MIN), K(INT32_MAX), X(std::numeric_limits<float>::quiet_NaN()),
            X(inf),       X(-inf),      X(3.0e38f),
            X(-1.0e-40f), X(-2.5f),     N(19),
            F(9),         L(9),         Stack(),
            R(3),         S(13),        B(3, 15),
            Indexed(N(0))};
}

using DataSweepTest = DataStation;

TEST_F(DataSweepTest, AwkwardOperandsStayDefined) {
    const std::vector<COperand> pool = Pool();
    std::mt19937 rng(12345);
    std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
    const uint8_t groups[] = {kOtherType, kFunctionType};
    for (uint8_t group : groups) {
        for (int config = 0; config < 4; ++config) {
            MakeStation(group);
            for (uint8_t op : kDataOpcodes) {
                SCOPED_TRACE(testing::Message()
                             << "opcode " << int(op) << " group " << int(group) << " config " << config);
                const int n = engine::OpcodeOperandCount(op);
                ASSERT_GT(n, 0);
                for (int round = 0; round < 150; ++round) {
                    SetWrap(config & 1);
                    SetSuppress(config & 2);
                    Status(24) = static_cast<uint16_t>(round % 4);
                    std::vector<COperand> args;
                    for (int i = 0; i < n; ++i) args.push_back(pool[pick(rng)]);
                    // Keep the control and data words small so that the stacks do not walk the
                    // whole dummy element on every round.
                    for (int w = 0; w < 12; ++w) Raw(6, w) = static_cast<uint16_t>(w % 5);
                    Run(op, std::move(args), round % 3 != 0, round % 7 == 0);
                }
            }
        }
    }
}

}  // namespace
}  // namespace olvane::data_test

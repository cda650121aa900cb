// Fill, copy, word-block copy, bit shifts, sequencers and stacks.
#include "data_fixture.h"

using namespace image;

namespace olvane::data_test {
namespace {

constexpr uint8_t kFll = 0x21, kCop = 0x22, kBsr = 0x2B, kBsl = 0x2C, kSqo = 0x2D, kSqc = 0x2E, kSql = 0x40,
                  kFfl = 0x41, kFfu = 0x42, kLfl = 0x43, kLfu = 0x44, kCpw = 0xAE;

constexpr uint16_t kEN = 0x8000, kEU = 0x4000, kDN = 0x2000, kEM = 0x1000, kER = 0x0800, kUL = 0x0400,
                   kFD = 0x0100;

class FileOpsTest : public DataStation {
protected:
    uint16_t& Ctl(int element, int word) { return Raw(6, element * 3 + word); }
    bool Bit(int element, uint16_t b) { return (Ctl(element, 0) & b) != 0; }
};

TEST_F(FileOpsTest, FillTruncatesAndTakesLowBits) {
    Nw(5) = 77;
    Run(kFll, {W(5), X(2.9f), N(0)});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Nw(i), 2) << i;
    EXPECT_EQ(Nw(5), 77);
    Run(kFll, {W(3), K(74565), N(0)});
    EXPECT_EQ(Nw(0), 0x2345);
    EXPECT_EQ(Nw(2), 0x2345);
    Run(kFll, {W(2), K(-5), L(0)});
    EXPECT_EQ(Lv(0), -5);
    EXPECT_EQ(Lv(1), -5);
    EXPECT_EQ(Lv(2), 0);
}

TEST_F(FileOpsTest, CopyBetweenFloatAndIntegerSwapsHalves) {
    SetBits32(8, 0, 0x11112222);
    SetBits32(8, 1, 0x33334444);
    Run(kCop, {W(4), F(0), N(0)});
    EXPECT_EQ(static_cast<uint16_t>(Nw(0)), 0x1111);
    EXPECT_EQ(static_cast<uint16_t>(Nw(1)), 0x2222);
    EXPECT_EQ(static_cast<uint16_t>(Nw(2)), 0x3333);
    EXPECT_EQ(static_cast<uint16_t>(Nw(3)), 0x4444);
}

// An odd count of words between a long file and a word file touches neither the word after
// the destination block nor anything past the source block.
TEST_F(FileOpsTest, CopyOddWordCountStaysInsideBothBlocks) {
    SetBits32(8, 8, 0x11112222);
    SetBits32(8, 9, 0x33334444);
    Nw(3) = 0x5A5A;
    Run(kCop, {W(3), F(8), N(0)});
    EXPECT_EQ(static_cast<uint16_t>(Nw(0)), 0x1111);
    EXPECT_EQ(static_cast<uint16_t>(Nw(1)), 0x2222);
    EXPECT_EQ(static_cast<uint16_t>(Nw(2)), 0x3333);
    EXPECT_EQ(static_cast<uint16_t>(Nw(3)), 0x5A5A);
    EXPECT_TRUE(recorder.faults.empty());
}

// The source of a copy between element sizes is checked for the whole elements it reads.
TEST_F(FileOpsTest, CopySourceBlockIsCheckedInWholeElements) {
    Nw(3) = 0x5A5A;
    Run(kCop, {W(3), F(9), N(0)});  // needs F8:9 and F8:10; the file has ten elements
    ASSERT_EQ(recorder.faults.size(), 1u);
    EXPECT_EQ(recorder.faults[0], FAULT_LEN_RANGE);
    EXPECT_EQ(Nw(3), 0x5A5A);
}

// Between files of one element size the source is checked for n elements as well.
TEST_F(FileOpsTest, CopySourcePastItsFileFaults) {
    Run(kCop, {W(5), N(2, 10), N(0)});  // N10 has four elements
    ASSERT_EQ(recorder.faults.size(), 1u);
    EXPECT_EQ(recorder.faults[0], FAULT_LEN_RANGE);
}

// A source element outside its file is one fault, raised once.
TEST_F(FileOpsTest, CopySourceOutsideItsFileFaultsOnce) {
    Run(kCop, {W(1), N(9, 10), N(0)});
    EXPECT_EQ(recorder.faults, std::vector<int>{FAULT_INDEX_RANGE});
}

TEST_F(FileOpsTest, CopyOverlapPropagatesButWordBlockCopyDoesNot) {
    for (int i = 0; i < 6; ++i) Nw(i) = static_cast<int16_t>(i + 1);
    Run(kCop, {W(4), N(0), N(1)});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Nw(i), 1) << i;
    EXPECT_EQ(Nw(5), 6);

    for (int i = 0; i < 6; ++i) Nw(i) = static_cast<int16_t>(i + 1);
    Run(kCpw, {W(4), N(0), N(1)});
    EXPECT_EQ(Nw(0), 1);
    EXPECT_EQ(Nw(1), 1);
    EXPECT_EQ(Nw(2), 2);
    EXPECT_EQ(Nw(4), 4);
    EXPECT_EQ(Nw(5), 6);
}

TEST_F(FileOpsTest, WordBlockCopyChecksTheWordsItCopies) {
    // 0x8003 copies three words: the top bit is not part of the count.
    Nw(0) = 9;
    Nw(1) = 8;
    Nw(2) = 7;
    Run(kCpw, {W(static_cast<int16_t>(0x8003)), N(0), N(10)});
    EXPECT_EQ(Nw(10), 9);
    EXPECT_EQ(Nw(12), 7);
    EXPECT_TRUE(recorder.faults.empty());
    // Five words from N7:18 run past the file: refused, nothing written past it.
    Raw(8, 0) = 0;
    Run(kCpw, {W(5), N(0), N(18)});
    ASSERT_FALSE(recorder.faults.empty());
    EXPECT_EQ(recorder.faults[0], FAULT_LEN_RANGE);
    EXPECT_EQ(Raw(8, 0), 0);
}

TEST_F(FileOpsTest, BitShiftLeftAcrossAPartialWord) {
    Ctl(0, 1) = 20;  // LEN: two words, the last using bits 0-3
    Raw(3, 0) = 0x8000;
    Raw(3, 1) = 0x0008;
    Raw(3, 2) = 0x0001;  // B3:0/32 is the source bit
    Run(kBsl, {R(0), B(2, 0), B(0, 0)});
    EXPECT_EQ(Raw(3, 0), 0x0001);
    EXPECT_EQ(Raw(3, 1), 0x0011);
    EXPECT_TRUE(Bit(0, kUL)) << "bit 3 of the second word left";
    EXPECT_TRUE(Bit(0, kEN));
    EXPECT_TRUE(Bit(0, kDN));
    // No second shift until the rung has gone false.
    Run(kBsl, {R(0), B(2, 0), B(0, 0)});
    EXPECT_EQ(Raw(3, 0), 0x0001);
    Run(kBsl, {R(0), B(2, 0), B(0, 0)}, 0);
    EXPECT_FALSE(Bit(0, kEN));
    EXPECT_FALSE(Bit(0, kDN));
}

TEST_F(FileOpsTest, BitShiftRight) {
    Ctl(0, 1) = 20;
    Raw(3, 0) = 0x0001;
    Raw(3, 1) = 0x0001;
    Raw(3, 2) = 0x0001;
    Run(kBsr, {R(0), B(2, 0), B(0, 0)});
    EXPECT_EQ(Raw(3, 1), 0x0008) << "the incoming bit enters at bit 3 of the last word";
    EXPECT_EQ(Raw(3, 0), 0x8000);
    EXPECT_TRUE(Bit(0, kUL));
}

TEST_F(FileOpsTest, ShiftOfLengthZeroKeepsTheUnloadBit) {
    Ctl(0, 1) = 0;
    Ctl(0, 0) = kUL;
    Run(kBsl, {R(0), B(2, 0), B(0, 0)});
    EXPECT_TRUE(Bit(0, kUL));
    Ctl(0, 0) = 0;
    Run(kBsr, {R(0), B(2, 0), B(0, 0)});
    EXPECT_FALSE(Bit(0, kUL));
}

TEST_F(FileOpsTest, SequencerOutputPositions) {
    Ctl(0, 1) = 4;
    for (int i = 0; i <= 4; ++i) Nw(i) = static_cast<int16_t>(0x10 * i);
    const uint16_t positions[] = {1, 2, 3, 4, 1};
    for (uint16_t expected : positions) {
        Run(kSqo, {R(0), W(0x00FF), Indexed(N(0)), N(10)});
        EXPECT_EQ(Ctl(0, 2), expected);
        EXPECT_EQ(Bit(0, kDN), expected == 4);
        EXPECT_EQ(Nw(10), 0x10 * expected);
        EXPECT_EQ(Status(24), expected);
        Run(kSqo, {R(0), W(0x00FF), Indexed(N(0)), N(10)}, 0);
    }
}

// A long mask with a word file and a word destination: the step is the word at POS and only
// the destination word changes.
TEST_F(FileOpsTest, SequencerOutputLongMaskKeepsEachOperandsWidth) {
    Ctl(0, 1) = 2;
    Nw(1) = 0x00AB;
    Nw(19) = 0x1200;
    Raw(10, 0) = 0x5A5A;
    Run(kSqo, {R(0), K(-1), N(0), N(19)});
    EXPECT_EQ(Nw(19), 0x00AB);
    EXPECT_EQ(Raw(10, 0), 0x5A5A);
    EXPECT_TRUE(recorder.faults.empty());
}

TEST_F(FileOpsTest, SequencerCompareFindsTheStep) {
    Ctl(0, 1) = 3;
    Nw(1) = 0x0F;
    Nw(10) = 0x1F;
    Run(kSqc, {R(0), W(0x000F), N(0), N(10)});
    EXPECT_EQ(Ctl(0, 2), 1);
    EXPECT_TRUE(Bit(0, kFD));
    Run(kSqc, {R(0), W(0x000F), N(0), N(10)}, 0);
    EXPECT_FALSE(Bit(0, kFD));
}

TEST_F(FileOpsTest, SequencerLoadRestartsAfterDone) {
    Ctl(0, 1) = 3;
    Ctl(0, 2) = 3;
    Ctl(0, 0) = kDN;
    Run(kSql, {R(0), Indexed(N(0)), W(42)});
    EXPECT_EQ(Ctl(0, 2), 1);
    EXPECT_EQ(Nw(1), 42);
    EXPECT_FALSE(Bit(0, kDN));
    // Beyond LEN: an error, nothing stored.
    Ctl(0, 0) = 0;
    Ctl(0, 2) = 5;
    Nw(5) = 0;
    Run(kSql, {R(0), Indexed(N(0)), W(43)});
    EXPECT_TRUE(Bit(0, kER));
    EXPECT_NE(Status(5) & engine::kControlError, 0);
    EXPECT_EQ(Nw(5), 0);
}

TEST_F(FileOpsTest, FifoLoadsAndUnloads) {
    Ctl(0, 1) = 3;
    const int16_t values[] = {11, 22, 33, 44};
    for (int16_t v : values) {
        Run(kFfl, {R(0), Indexed(N(0)), W(v)});
        Run(kFfl, {R(0), Indexed(N(0)), W(v)}, 0);
    }
    EXPECT_EQ(Ctl(0, 2), 3);
    EXPECT_TRUE(Bit(0, kDN));
    EXPECT_EQ(Nw(0), 11);
    EXPECT_EQ(Nw(2), 33);
    EXPECT_EQ(Nw(3), 0) << "the fourth load did nothing";
    Run(kFfu, {R(0), Indexed(N(0)), N(10)});
    EXPECT_EQ(Nw(10), 11);
    EXPECT_EQ(Nw(0), 22);
    EXPECT_EQ(Nw(1), 33);
    EXPECT_EQ(Nw(2), 0);
    EXPECT_EQ(Ctl(0, 2), 2);
    EXPECT_FALSE(Bit(0, kDN));
    EXPECT_TRUE(Bit(0, kEU));
}

TEST_F(FileOpsTest, LifoUnloadReturnsTheLastValue) {
    Ctl(0, 1) = 3;
    Run(kLfl, {R(0), Indexed(N(0)), W(5)});
    Run(kLfl, {R(0), Indexed(N(0)), W(5)}, 0);
    Run(kLfl, {R(0), Indexed(N(0)), W(6)});
    Run(kLfu, {R(0), Indexed(N(0)), N(10)});
    EXPECT_EQ(Nw(10), 6);
    EXPECT_EQ(Ctl(0, 2), 1);
    EXPECT_EQ(Nw(1), 6) << "a LIFO unload leaves the element";
}

TEST_F(FileOpsTest, StackPrescanStatus) {
    Ctl(0, 1) = 0;
    Run(kFfl, {R(0), Indexed(N(0)), W(1)}, 0, true);
    EXPECT_TRUE(Bit(0, kEN));
    EXPECT_TRUE(Bit(0, kDN));
    EXPECT_TRUE(Bit(0, kEM));
    Ctl(0, 0) = 0;
    Ctl(0, 1) = 3;
    Ctl(0, 2) = 1;
    Run(kFfu, {R(0), Indexed(N(0)), N(10)}, 0, true);
    EXPECT_TRUE(Bit(0, kEU));
    EXPECT_FALSE(Bit(0, kDN));
    EXPECT_FALSE(Bit(0, kEM));
}

TEST_F(FileOpsTest, LongStackFromAWordSourceWritesWholeLongs) {
    Ctl(0, 1) = 2;
    Run(kFfl, {R(0), Indexed(L(0)), W(-3)});
    EXPECT_EQ(Lv(0), -3);
    Run(kFfl, {R(0), Indexed(L(0)), W(-3)}, 0);
    Run(kFfl, {R(0), Indexed(N(0)), K(0x12345)});
    EXPECT_EQ(Nw(1), 0x2345) << "a long source into a word stack writes one word";
    EXPECT_EQ(Nw(2), 0);
}

}  // namespace
}  // namespace olvane::data_test

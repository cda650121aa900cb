/*
 * Checks project::Explode, which decodes a compressed byte stream into an output vector under a
 * size cap and returns an ExplodeStatus. It is tried on a known vector, on fixture streams, on bad
 * headers, on truncated input, at the output cap and with corrupted bytes.
 */
#include "project/explode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using project::Explode;
using project::ExplodeStatus;

namespace {

// A missing fixture records only a non-fatal failure and returns an empty vector, so the caller
// fails at its own comparison instead of stopping.
std::vector<uint8_t> ReadFixture(const std::string& name) {
    std::ifstream f(std::string(OLVANE_TEST_DIR) + "/fixtures/implode/" + name, std::ios::binary);
    EXPECT_TRUE(f.good()) << name;
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(Explode, PublicVector) {
    const std::vector<uint8_t> in = {0x00, 0x04, 0x82, 0x24, 0x25, 0x8f, 0x80, 0x7f};
    std::vector<uint8_t> out;
    ASSERT_EQ(Explode(in, out, 1000), ExplodeStatus::Ok);
    EXPECT_EQ(std::string(out.begin(), out.end()), "AIAIAIAIAIAIA");
}

// Streams made once by an independent encoder, one per literal mode and dictionary size.
TEST(Explode, IndependentEncoderFixtures) {
    // Each plain file must come back from six streams, two literal modes times three dictionary
    // sizes, which makes twelve in all.
    for (const char* plain : {"text", "binary"}) {
        const auto expected = ReadFixture(std::string(plain) + ".plain");
        for (const char* mode : {"ascii", "binary"}) {
            for (const char* dict : {"1k", "2k", "4k"}) {
                const std::string name = std::string(plain) + "-" + mode + "-" + dict + ".imploded";
                std::vector<uint8_t> out;
                EXPECT_EQ(Explode(ReadFixture(name), out, 1 << 20), ExplodeStatus::Ok) << name;
                EXPECT_EQ(out, expected) << name;
            }
        }
    }
}

TEST(Explode, HeaderErrors) {
    struct Row {
        std::vector<uint8_t> in;
        const char* label;
        ExplodeStatus expected;
    };
    // A first byte of 2 is rejected as a literal mode, and a second byte of 3 or 7 as a
    // dictionary. The header 0x00 0x04 is accepted and then fails only because no coded data
    // follows.
    const Row rows[] = {
        {{}, "empty", ExplodeStatus::TruncatedInput},
        {{0x00}, "no dictionary byte", ExplodeStatus::TruncatedInput},
        {{0x02, 0x04, 0x00}, "literal mode 2", ExplodeStatus::BadLiteralMode},
        {{0x00, 0x03, 0x00}, "dictionary 3", ExplodeStatus::BadDictionary},
        {{0x00, 0x07, 0x00}, "dictionary 7", ExplodeStatus::BadDictionary},
        {{0x00, 0x04}, "no bits at all", ExplodeStatus::TruncatedInput},
        // A literal 'A', then a copy of length 11 from two bytes back: only one byte exists.
        {{0x00, 0x04, 0x82, 0x6c, 0x3e, 0x02, 0xfe, 0x01},
         "copy before start",
         ExplodeStatus::DistanceTooFar},
    };
    for (const auto& row : rows) {
        std::vector<uint8_t> out;
        EXPECT_EQ(Explode(row.in, out, 1000), row.expected) << row.label;
    }
}

// Every cut of a valid stream fails cleanly as truncated; none decodes and none overruns.
TEST(Explode, EveryTruncationFails) {
    const auto in = ReadFixture("text-ascii-4k.imploded");
    // Every cut below 64 is tried, then one every 97 bytes (64, 161, 258, ...). Since cut stays at
    // most size - 2, each input lacks at least its last two bytes.
    for (size_t cut = 0; cut + 1 < in.size(); cut += (cut < 64 ? 1 : 97)) {
        std::vector<uint8_t> out;
        const auto status = Explode(std::span(in).first(cut), out, 1 << 20);
        EXPECT_EQ(status, ExplodeStatus::TruncatedInput) << "cut at " << cut;
    }
}

TEST(Explode, OutputLimit) {
    const std::vector<uint8_t> in = {0x00, 0x04, 0x82, 0x24, 0x25, 0x8f, 0x80, 0x7f};
    std::vector<uint8_t> out;
    // The stream decodes to exactly 13 bytes, so a cap of 13 passes while 12 and 1 fail, and
    // partial output never exceeds the cap.
    EXPECT_EQ(Explode(in, out, 13), ExplodeStatus::Ok);
    EXPECT_EQ(Explode(in, out, 12), ExplodeStatus::OutputTooLarge);
    EXPECT_LE(out.size(), 12u);
    EXPECT_EQ(Explode(in, out, 1), ExplodeStatus::OutputTooLarge);
    EXPECT_LE(out.size(), 1u);
}

// Single flipped bytes give either a clean error or some output, never a fault.
TEST(Explode, FlippedBytesStayInBounds) {
    const auto good = ReadFixture("binary-binary-2k.imploded");
    // Starting at index 2 leaves the two header bytes intact. The status is ignored because an
    // error and some output are both allowed, so only the bound is checked.
    for (size_t i = 2; i < good.size(); i += 13) {
        auto in = good;
        in[i] ^= 0x5a;
        std::vector<uint8_t> out;
        Explode(in, out, 20000);
        EXPECT_LE(out.size(), 20000u);
    }
}

}  // namespace

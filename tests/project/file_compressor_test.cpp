// The zlib file compressor: round trips over several blocks, corrupt and cut streams, failed
// writes, aborts and progress.
#include "project/file_compressor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <span>
#include <string>
#include <vector>

using namespace project;

namespace {

// Compresses through the memory input and output at `level`, and requires both a zero result and
// the "Success" status text.
std::string Deflate(const std::string& data, int level = 6) {
    MemoryCompressorInput in(reinterpret_cast<const uint8_t*>(data.data()),
                             static_cast<uint32_t>(data.size()));
    MemoryCompressorOutput out;
    CFileCompressor c;
    EXPECT_EQ(c.Compress(in, out, level), 0);
    EXPECT_EQ(c.LastStatus(), "Success");
    return out.data;
}

// The result is copied out even when decompression fails, so callers can inspect partial output. A
// `limit` of 0 sets no cap here, as the round-trip cases that pass with it show.
int32_t Inflate(const std::string& z, std::string* result, std::size_t limit = 0) {
    MemoryCompressorInput in(reinterpret_cast<const uint8_t*>(z.data()), static_cast<uint32_t>(z.size()));
    MemoryCompressorOutput out;
    out.limit = limit;
    CFileCompressor c;
    int32_t r = c.Decompress(in, out);
    *result = out.data;
    return r;
}

// The same seed always gives the same bytes, each taken from the low 8 bits of one mt19937 draw.
std::string Random(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& ch : s) ch = static_cast<char>(rng() & 0xFF);
    return s;
}

TEST(FileCompressor, RoundTripsOverBlockBoundaries) {
    // The sizes 4096 and 4097 end exactly on and one byte past the block edge named in the labels.
    // A megabyte of zeros makes the output far larger than its compressed input.
    struct Case {
        const char* label;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"one byte", "A"},
        {"exactly one block", Random(4096, 1)},
        {"one block and one byte", Random(4097, 2)},
        {"random, many blocks", Random(70000, 3)},
        {"a megabyte of zeros (output far larger than input)", std::string(1 << 20, '\0')},
        {"text", std::string(30000, 'x') + Random(5000, 4) + std::string(9000, 'y')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string z = Deflate(c.data);
        // The stream is a standard zlib stream.
        std::string viaZlib(c.data.size() + 1, '\0');
        uLongf len = static_cast<uLongf>(viaZlib.size());
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(viaZlib.data()), &len,
                             reinterpret_cast<const Bytef*>(z.data()), static_cast<uLong>(z.size())),
                  Z_OK);
        EXPECT_EQ(viaZlib.substr(0, len), c.data);
        std::string back;
        EXPECT_EQ(Inflate(z, &back), 0);
        EXPECT_EQ(back, c.data);
    }
}

TEST(FileCompressor, CorruptStreamsFailWithTheZlibError) {
    std::string data = Random(20000, 5) + std::string(20000, 'q');
    std::string z = Deflate(data);
    // Cut streams give Z_BUF_ERROR because zlib runs out of input, while a flipped check value or
    // malformed header gives Z_DATA_ERROR. The header "\x78\x9a" fails zlib's rule that the first
    // two bytes, read as a number, are a multiple of 31.
    struct Case {
        const char* label;
        std::string stream;
        int32_t result;
    } cases[] = {
        {"not zlib at all", "this is not a zlib stream", Z_DATA_ERROR},
        {"header only", z.substr(0, 2), Z_BUF_ERROR},
        {"cut in the middle", z.substr(0, z.size() / 2), Z_BUF_ERROR},
        {"cut before the check value", z.substr(0, z.size() - 2), Z_BUF_ERROR},
        {"empty input", "", Z_BUF_ERROR},
        {"check value flipped", z.substr(0, z.size() - 1) + static_cast<char>(z.back() ^ 0x01), Z_DATA_ERROR},
        {"bad header check", std::string("\x78\x9a") + z.substr(2), Z_DATA_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string out;
        EXPECT_EQ(Inflate(c.stream, &out), c.result);
    }
    // Every single-byte flip in the body either fails or (rarely) decodes to something else; it
    // never crashes and never reports success with the wrong bytes.
    for (std::size_t i = 2; i < z.size(); i += 97) {
        std::string bad = z;
        bad[i] = static_cast<char>(bad[i] ^ 0x5A);
        std::string out;
        int32_t r = Inflate(bad, &out);
        if (r == 0) {
            EXPECT_EQ(out, data) << i;
        }
    }
}

TEST(FileCompressor, FailedWriteIsNotReportedAsSuccess) {
    std::string data = Random(50000, 6);
    std::string z = Deflate(data);
    // Every limit is below the 50000 output bytes (1, 4096, 40000, 49999), so each decompression
    // must hit a refused write.
    for (std::size_t limit : {std::size_t{1}, std::size_t{4096}, std::size_t{40000}, data.size() - 1}) {
        std::string out;
        EXPECT_EQ(Inflate(z, &out, limit), CFileCompressor::kWriteFailed) << limit;
    }
    MemoryCompressorInput in(reinterpret_cast<const uint8_t*>(data.data()),
                             static_cast<uint32_t>(data.size()));
    MemoryCompressorOutput out;
    // Random bytes barely compress, so 100 bytes of room cannot hold the stream. The status text
    // then reads "Zlib Error" even though it was the write that failed.
    out.limit = 100;
    CFileCompressor c;
    EXPECT_EQ(c.Compress(in, out, 6), CFileCompressor::kWriteFailed);
    EXPECT_EQ(c.LastStatus(), "Zlib Error");
}

TEST(FileCompressor, AbortEndsWithMinusSeven) {
    std::string data = Random(10000, 7);
    MemoryCompressorInput in(reinterpret_cast<const uint8_t*>(data.data()),
                             static_cast<uint32_t>(data.size()));
    MemoryCompressorOutput out;
    CFileCompressor c;
    // Abort is called before Compress starts, and no input is consumed yet when the call ends with
    // kAborted.
    c.Abort();
    EXPECT_EQ(c.Compress(in, out, 6), CFileCompressor::kAborted);
    EXPECT_EQ(c.LastStatus(), "User Abort");
}

TEST(FileCompressor, HelpersUseLevelSix) {
    std::string data(10000, 'z');
    MemoryCompressorInput in(reinterpret_cast<const uint8_t*>(data.data()),
                             static_cast<uint32_t>(data.size()));
    MemoryCompressorOutput z;
    EXPECT_EQ(CompressFile(in, z), 0);
    // Byte-for-byte equality with Deflate at level 6 shows that CompressFile uses level 6.
    EXPECT_EQ(z.data, Deflate(data, 6));
    MemoryCompressorInput zin(reinterpret_cast<const uint8_t*>(z.data.data()),
                              static_cast<uint32_t>(z.data.size()));
    MemoryCompressorOutput back;
    EXPECT_EQ(DecompressFile(zin, back), 0);
    EXPECT_EQ(back.data, data);
}

// Decompressing from memory to memory gives the block path's result and output for every kind of
// input, whatever the size hint says.
TEST(FileCompressor, MemoryDecompressionMatchesTheBlockPath) {
    const std::string data = std::string(20000, 'q') + Random(30000, 8);
    const std::string z = Deflate(data);
    std::string corrupt = z;
    corrupt[z.size() / 2] = static_cast<char>(corrupt[z.size() / 2] ^ 0x55);
    // The last byte belongs to the stream's trailing check value, so this flip leaves the
    // compressed body intact and fails only the check.
    std::string badSum = z;
    badSum.back() = static_cast<char>(badSum.back() ^ 1);
    struct Case {
        const char* label;
        std::string input;
        std::size_t limit;
    } cases[] = {
        {"whole stream", z, 0},
        {"trailing bytes after the stream", z + "garbage", 0},
        {"cut short", z.substr(0, z.size() / 3), 0},
        {"cut before the check value", z.substr(0, z.size() - 2), 0},
        {"empty input", "", 0},
        {"not a zlib stream", "plain text, not compressed", 0},
        {"corrupt middle", corrupt, 0},
        {"wrong check value", badSum, 0},
        {"output exactly at the limit", z, data.size()},
        {"output one past the limit", z, data.size() - 1},
        {"tiny limit", z, 1},
        {"empty data", Deflate(""), 0},
    };
    for (const Case& c : cases) {
        std::string viaBlocks;
        const int32_t expect = Inflate(c.input, &viaBlocks, c.limit);
        // A case limit of 0 is turned into 1 << 30 for DecompressMemory, which takes its cap as an
        // argument. "Output one past the limit" allows data.size() - 1 bytes, so the last byte
        // does not fit.
        const std::size_t limit = c.limit ? c.limit : std::size_t{1} << 30;
        // Hints of 0, too small, exact and three times too large must all give the same result, so
        // the hint can only change how memory is reserved.
        for (std::size_t hint : {std::size_t{0}, std::size_t{100}, data.size(), data.size() * 3}) {
            // The sentinel bytes {1, 2, 3} show two rules. A success replaces `out` entirely
            // rather than appending, since it must equal viaBlocks, and a failure leaves it
            // untouched.
            const std::vector<uint8_t> before = {1, 2, 3};
            std::vector<uint8_t> out = before;
            CFileCompressor inflater;
            const std::span<const uint8_t> in(reinterpret_cast<const uint8_t*>(c.input.data()),
                                              c.input.size());
            EXPECT_EQ(inflater.DecompressMemory(in, out, limit, hint), expect) << c.label << " hint " << hint;
            if (expect == 0) {
                EXPECT_EQ(std::string(out.begin(), out.end()), viaBlocks) << c.label << " hint " << hint;
                EXPECT_EQ(inflater.LastStatus(), "Success") << c.label;
            } else {
                EXPECT_EQ(out, before) << c.label << ": a failure leaves the output alone";
                EXPECT_EQ(inflater.LastStatus(), "Zlib Error") << c.label;
            }
        }
    }
}

TEST(FileCompressor, Percent) {
    struct Case {
        uint32_t consumed, length;
        int32_t percent;
    } cases[] = {
        {0, 0, 100},
        {1000000, 4000000, 25},
        {4096, 8192, 50},
        {10000000, 10000000, 100},
        {5000000, 20000000, 25},
        {4000000000u, 4000000000u, 100},
        {1, 3, 33},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFileCompressor::Percent(c.consumed, c.length), c.percent) << c.consumed << "/" << c.length;
}

}  // namespace

/*
 * Tests the bitmap reader CDIB and the palette builder CDIBPal. The Bmp helper assembles a bitmap
 * file byte by byte from chosen header fields, and each case feeds it to Read. Accepted files are
 * checked for size, depth, colour count and image, and refused ones for leaving the default 16 x
 * 16, 8-bit picture untouched. Further tests check that the sign of the height decides row order,
 * and that the built-in splash resources and the palette built from them have the expected sizes.
 */
#include "aboutserver/dib.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstring>
#include <string>

#include "aboutserver/artwork.h"

namespace aboutserver {
namespace {

// Writes v little-endian, low byte first: 0x1234 appends 0x34, then 0x12.
void Put16(std::string& s, uint16_t v) { s.append({char(v & 0xFF), char(v >> 8)}); }
// Four bytes, low byte first: 40 becomes 0x28, 0, 0, 0.
void Put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i) & 0xFF));
}

// A bitmap file with the given header fields; the pixels are a counting pattern.
struct Bmp {
    // The first two bytes of the file; setting either to something else makes the bad type case.
    char type[2] = {'B', 'M'};
    uint32_t headerSize = 40;
    int32_t width = 3, height = 2;
    uint16_t bits = 8;
    uint32_t compression = 0, used = 0, colours = 0;  // colours written to the table
    int32_t offsetDelta = 0;                          // added to the true bits offset
    int32_t cut = 0;                                  // bytes cut from the end

    std::string Make() const {
        // A 12-byte header is the core form, with 16-bit width and height and three-byte colour
        // table entries instead of four.
        const bool core = headerSize == 12;
        const std::size_t entry = core ? 3 : 4;
        // A negative height still stores |height| rows of bits.
        const int64_t rows = height < 0 ? -int64_t(height) : height;
        // Each row is padded to a multiple of 4 bytes: width 3 at 8 bits gives (24 + 31) / 32 * 4
        // = 4 bytes, and width 9 at 1 bit gives (9 + 31) / 32 * 4 = 4.
        const std::size_t stride = (std::size_t(width) * bits + 31) / 32 * 4;
        // The bits start after the 14-byte file header, the info header and the table: for the
        // default 40-byte header and 256 four-byte colours this is 14 + 40 + 1024 = 1078.
        const uint32_t offset = 14 + headerSize + static_cast<uint32_t>(colours * entry);
        std::string h;
        if (core) {
            Put32(h, 12);
            Put16(h, static_cast<uint16_t>(width));
            Put16(h, static_cast<uint16_t>(height));
            Put16(h, 1);
            Put16(h, bits);
        } else {
            Put32(h, headerSize);
            Put32(h, static_cast<uint32_t>(width));
            Put32(h, static_cast<uint32_t>(height));
            Put16(h, 1);
            Put16(h, bits);
            Put32(h, compression);
            Put32(h, 0);
            Put32(h, 2835);
            Put32(h, 2835);
            Put32(h, used);
            Put32(h, 0);
            // Pads with zeros up to headerSize, so the 108 and 124 byte forms carry zeroed extra
            // fields, and 64 gives a header size the reader must refuse.
            h.resize(headerSize, '\0');
        }
        std::string s(type, 2);
        // File size and the reserved field are left zero; only the bits offset after them carries
        // a value.
        Put32(s, 0);
        Put32(s, 0);
        // offsetDelta moves the stored offset: -4 points into the last table entry, and 100000
        // points past the end of the file.
        Put32(s, static_cast<uint32_t>(int64_t(offset) + offsetDelta));
        s += h;
        // Entries are blue, green, red, plus a fourth zero byte unless the header is core; colours
        // can differ from used, which makes the mismatch cases.
        for (uint32_t i = 0; i < colours; ++i) {
            s.push_back(char(i));        // blue
            s.push_back(char(255 - i));  // green
            s.push_back(char(i * 3));    // red
            if (!core) s.push_back(0);
        }
        // Pixel bytes alternate 0 and 1, so the indices stay inside even a two-colour table.
        for (std::size_t i = 0; i < stride * std::size_t(rows); ++i) s.push_back(char(i % 2));
        // For the default 3 x 2 file the bits are 4 * 2 = 8 bytes, so a cut of 8 + 1000 removes
        // all of them and 1000 of the 1024 table bytes.
        if (cut) s.resize(s.size() - static_cast<std::size_t>(cut));
        return s;
    }
};

TEST(Dib, ReadsOnlyWellFormedFiles) {
    // Every case starts from a well-formed 8-bit, 3 x 2 file with a full 256-colour table, and
    // then applies its one change.
    const auto with = [](auto change) {
        Bmp b;
        b.colours = 256;
        change(b);
        return b;
    };
    // Refused rows carry zeros for the expected values; they are only compared when Read succeeds.
    const struct {
        const char* name;
        Bmp bmp;
        bool ok;
        int32_t w, h;
        uint16_t bits;
        int colours;
    } rows[] = {
        {"1 bit", with([](Bmp& b) { b.bits = 1, b.colours = 2, b.width = 9; }), true, 9, 2, 1, 2},
        {"4 bits", with([](Bmp& b) { b.bits = 4, b.colours = 16; }), true, 3, 2, 4, 16},
        {"8 bits", with([](Bmp&) {}), true, 3, 2, 8, 256},
        {"8 bits, 5 used", with([](Bmp& b) { b.used = 5, b.colours = 5; }), true, 3, 2, 8, 5},
        {"24 bits", with([](Bmp& b) { b.bits = 24, b.colours = 0; }), true, 3, 2, 24, 0},
        {"32 bits", with([](Bmp& b) { b.bits = 32, b.colours = 0; }), true, 3, 2, 32, 0},
        {"core header", with([](Bmp& b) { b.headerSize = 12; }), true, 3, 2, 8, 256},
        {"V4 header", with([](Bmp& b) { b.headerSize = 108, b.bits = 24, b.colours = 0; }), true, 3, 2, 24,
         0},
        {"V5 header", with([](Bmp& b) { b.headerSize = 124, b.bits = 4, b.colours = 16; }), true, 3, 2, 4,
         16},
        {"negative height", with([](Bmp& b) { b.height = -2; }), true, 3, 2, 8, 256},
        {"bad type", with([](Bmp& b) { b.type[0] = 'X'; }), false, 0, 0, 0, 0},
        {"truncated bits", with([](Bmp& b) { b.cut = 1; }), false, 0, 0, 0, 0},
        {"truncated colours", with([](Bmp& b) { b.cut = 8 + 1000; }), false, 0, 0, 0, 0},
        {"huge colour count", with([](Bmp& b) { b.used = 0x40000000; }), false, 0, 0, 0, 0},
        {"more colours than bits", with([](Bmp& b) { b.bits = 4, b.used = 17, b.colours = 17; }), false, 0, 0,
         0, 0},
        {"offset past the end", with([](Bmp& b) { b.offsetDelta = 100000; }), false, 0, 0, 0, 0},
        {"offset inside the table", with([](Bmp& b) { b.offsetDelta = -4; }), false, 0, 0, 0, 0},
        {"compressed", with([](Bmp& b) { b.compression = 1; }), false, 0, 0, 0, 0},
        {"bit fields", with([](Bmp& b) { b.compression = 3, b.bits = 32, b.colours = 0; }), false, 0, 0, 0,
         0},
        {"zero width", with([](Bmp& b) { b.width = 0; }), false, 0, 0, 0, 0},
        {"width over 16384", with([](Bmp& b) { b.width = 16385, b.height = 1; }), false, 0, 0, 0, 0},
        {"height over 16384", with([](Bmp& b) { b.height = -16385, b.width = 1; }), false, 0, 0, 0, 0},
        {"odd header", with([](Bmp& b) { b.headerSize = 64; }), false, 0, 0, 0, 0},
        {"2 bits", with([](Bmp& b) { b.bits = 2, b.colours = 4; }), false, 0, 0, 0, 0},
    };
    for (const auto& r : rows) {
        // Each row builds its file anew and reads it into a fresh CDIB, so no case sees the state
        // of another.
        const std::string data = r.bmp.Make();
        CDIB dib;
        const bool ok = dib.Read(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        EXPECT_EQ(ok, r.ok) << r.name;
        if (ok) {
            EXPECT_EQ(dib.GetWidth(), r.w) << r.name;
            EXPECT_EQ(dib.GetHeight(), r.h) << r.name;
            EXPECT_EQ(dib.BitCount(), r.bits) << r.name;
            EXPECT_EQ(dib.Colours().size(), r.colours) << r.name;
            // The image must match the header's size, so the negative height case also gives an
            // image 2 rows tall.
            EXPECT_EQ(dib.ToImage().size(), QSize(r.w, r.h)) << r.name;
        } else {
            // A failed read leaves the picture as it was: the empty 16 x 16 one.
            EXPECT_EQ(dib.GetWidth(), 16) << r.name;
            EXPECT_EQ(dib.GetHeight(), 16) << r.name;
            EXPECT_EQ(dib.BitCount(), 8) << r.name;
        }
    }
    // Every prefix of a good file is refused without reading past it.
    const std::string good = with([](Bmp&) {}).Make();
    // Lengths 0 to size - 1, so the empty input is included and the full file is not.
    for (std::size_t n = 0; n < good.size(); ++n) {
        CDIB dib;
        EXPECT_FALSE(dib.Read(reinterpret_cast<const uint8_t*>(good.data()), n)) << n;
    }
}

TEST(Dib, RowsRunBottomUpUnlessHeightIsNegative) {
    QVector<QRgb> colours{qRgb(0, 0, 0), qRgb(255, 255, 255)};
    // The callback gives index 1 (white) to row y 0 and 0 (black) to the other row.
    const std::string up = MakeBmp(2, 2, 1, colours, [](int32_t, int32_t y) { return y == 0 ? 1u : 0u; });
    CDIB dib;
    ASSERT_TRUE(dib.Read(reinterpret_cast<const uint8_t*>(up.data()), up.size()));
    // Read back, image row 0 is white, so the rows come out in the order the callback numbered
    // them.
    EXPECT_EQ(dib.ToImage().pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(dib.ToImage().pixel(0, 1), qRgb(0, 0, 0));
    // The same rows marked top-down show the other way round.
    std::string down = up;
    const int32_t h = -2;
    // The height field sits at byte 22: the 14-byte file header, the 4-byte header size and the
    // 4-byte width come before it.
    std::memcpy(down.data() + 22, &h, 4);
    ASSERT_TRUE(dib.Read(reinterpret_cast<const uint8_t*>(down.data()), down.size()));
    // With the same bytes marked top-down, the black row is now the top one.
    EXPECT_EQ(dib.ToImage().pixel(0, 0), qRgb(0, 0, 0));
}

// A new CDIB is the empty 16 x 16 picture, with a grey palette where entry i is (i, i, i).
TEST(Dib, CreateBuiltInsAndPalette) {
    CDIB dib;
    EXPECT_EQ(dib.GetWidth(), 16);
    EXPECT_EQ(dib.Colours().size(), 256);
    EXPECT_EQ(dib.Colours()[200], qRgb(200, 200, 200));
    // Create refuses a zero width and a height over 16384, the same bounds Read keeps.
    EXPECT_FALSE(dib.Create(0, 5));
    EXPECT_FALSE(dib.Create(5, 16385));
    // Both built-in splash pictures are 495 x 285; CDIBPal gets one entry per table colour, 256 or
    // 16.
    for (int id : {kSplash256, kSplash16}) {
        ASSERT_TRUE(dib.LoadResource(id));
        EXPECT_EQ(dib.GetWidth(), 495);
        EXPECT_EQ(dib.GetHeight(), 285);
        EXPECT_EQ(dib.BitCount(), id == kSplash256 ? 8 : 4);
        CDIBPal pal;
        ASSERT_TRUE(pal.Create(dib));
        EXPECT_EQ(pal.Entries().size(), id == kSplash256 ? 256 : 16);
    }
    // An id that is not a built-in resource is refused.
    EXPECT_FALSE(dib.LoadResource(7229));
    // A 24-bit file has no colour table, so CDIBPal::Create refuses it, while ToImage splits the
    // pixel value 0x102030 into red 0x10, green 0x20 and blue 0x30.
    const std::string rgb = MakeBmp(4, 4, 24, {}, [](int32_t, int32_t) { return 0x102030u; });
    ASSERT_TRUE(dib.Read(reinterpret_cast<const uint8_t*>(rgb.data()), rgb.size()));
    CDIBPal pal;
    EXPECT_FALSE(pal.Create(dib));
    EXPECT_EQ(dib.ToImage().pixel(1, 1), qRgb(0x10, 0x20, 0x30));
}

}  // namespace
}  // namespace aboutserver

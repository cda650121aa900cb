// The .bmp reader is our own, not Qt's: Qt's reader takes files this class refuses (run-length and
// bit-field pictures, cut-off pixel data and prefixes of good files, a bits offset inside the colour
// table or past the end, more colours than the bits address, odd header sizes, sides over 16384),
// reports 4 and 24 bits as 8 and 32, and scales 16-bit colours to 248 where we give 255. Keeping the
// checks by hand would leave Qt only the few lines of pixel decoding in ToImage.
#include "aboutserver/dib.h"

#include <QPainter>
#include <cstring>

#include "aboutserver/artwork.h"
#include "aboutserver/resources.h"
#include "platform/bytes/little_endian.h"
#include "platform/fs/atomic_file.h"

namespace aboutserver {

using platform::LoadU16;
using platform::LoadU32;

namespace {

// The 14-byte file header comes first; the core header (12) has 16-bit sides and 3-byte colour
// entries, the info header (40) and the 108 and 124 forms have signed 32-bit sides.
constexpr std::size_t kFileHeader = 14;
constexpr uint32_t kCoreHeader = 12;
constexpr uint32_t kInfoHeader = 40;
// The largest file a valid picture needs: headers, 256 colours, 16384 rows of 16384 32-bit pixels.
constexpr std::size_t kMaxFileBytes =
    kFileHeader + 124 + 256 * 4 + std::size_t(CDIB::kMaxSide) * CDIB::kMaxSide * 4;

int32_t LoadI32(const uint8_t* p) { return static_cast<int32_t>(LoadU32(p)); }

// Rows are padded to whole 4-byte words, e.g. 495 pixels at 4 bits is 1980 bits, giving (1980 +
// 31) / 32 * 4 = 248 bytes.
std::size_t Stride(int32_t w, uint16_t bits) { return (std::size_t(w) * bits + 31) / 32 * 4; }

void Put16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

}  // namespace

// A fresh object is a drawable 16 x 16 8-bit picture of index 0 with a grey-ramp palette.
CDIB::CDIB() { Create(16, 16); }

bool CDIB::Create(int32_t w, int32_t h) {
    // Out-of-range sides return false before any member changes.
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return false;
    m_width = w;
    m_height = h;
    m_topDown = false;
    m_bits = 8;
    m_stride = Stride(w, 8);
    m_colours.resize(256);
    for (int i = 0; i < 256; ++i) m_colours[i] = qRgb(i, i, i);
    m_pixels.assign(m_stride * std::size_t(h), 0);
    return true;
}

bool CDIB::Read(const std::string& path) {
    std::string data;
    // Files past kMaxFileBytes or not regular fail here without being parsed.
    if (!platform::ReadRegularFile(path, kMaxFileBytes, data)) return false;
    return Read(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// Every check runs before a member is written, so a refused file leaves the previous picture
// intact; 18 bytes are the least that hold the header-size field.
bool CDIB::Read(const uint8_t* d, std::size_t size) {
    if (size < kFileHeader + 4 || d[0] != 'B' || d[1] != 'M') return false;
    const uint32_t offBits = LoadU32(d + 10);
    const uint8_t* h = d + kFileHeader;
    const uint32_t headerSize = LoadU32(h);
    if (headerSize != kCoreHeader && headerSize != kInfoHeader && headerSize != 108 && headerSize != 124)
        return false;
    if (size - kFileHeader < headerSize) return false;

    int32_t width, height;
    uint16_t bits;
    uint32_t used = 0;
    std::size_t entrySize = 4;
    if (headerSize == kCoreHeader) {
        width = LoadU16(h + 4);
        height = LoadU16(h + 6);
        bits = LoadU16(h + 10);
        entrySize = 3;
    } else {
        width = LoadI32(h + 4);
        height = LoadI32(h + 8);
        bits = LoadU16(h + 14);
        if (LoadU32(h + 16) != 0) return false;  // compressed or bit-field pictures are not shown
        used = LoadU32(h + 32);
    }
    const bool topDown = height < 0;
    // Negating in 64 bits keeps a height of INT32_MIN from overflowing.
    const int64_t rows = topDown ? -int64_t(height) : height;
    if (width < 1 || width > kMaxSide || rows < 1 || rows > kMaxSide) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;

    // Up to 8 bits the table defaults to 2^bits entries; above 8 there is none unless the used
    // count asks, capped at 256, e.g. 4 bits with used 20 is refused.
    const uint32_t maxColours = bits <= 8 ? 1u << bits : 256;
    uint32_t colours = bits <= 8 ? maxColours : 0;
    if (used) colours = used;
    if (colours > maxColours) return false;
    const std::size_t tableAt = kFileHeader + headerSize;
    // Dividing instead of multiplying keeps the size check from overflowing; the header check
    // above guarantees size is at least tableAt.
    if ((size - tableAt) / entrySize < colours) return false;

    const std::size_t stride = Stride(width, bits);
    const std::size_t bytes = stride * std::size_t(rows);
    // The pixel data must start past the colour table and fit whole before the end; testing
    // offBits > size first keeps size - offBits from wrapping.
    if (offBits < tableAt + colours * entrySize || offBits > size || size - offBits < bytes) return false;

    m_colours.resize(static_cast<qsizetype>(colours));
    for (uint32_t i = 0; i < colours; ++i) {
        const uint8_t* e = d + tableAt + i * entrySize;
        // Table entries are stored blue, green, red.
        m_colours[i] = qRgb(e[2], e[1], e[0]);
    }
    m_width = width;
    m_height = static_cast<int32_t>(rows);
    m_topDown = topDown;
    m_bits = bits;
    m_stride = stride;
    // The pixels are copied, so the caller's buffer need not outlive the object.
    m_pixels.assign(d + offBits, d + offBits + bytes);
    return true;
}

bool CDIB::LoadResource(int32_t id) {
    const std::string& bmp = BuiltInBitmap(id);
    return !bmp.empty() && Read(reinterpret_cast<const uint8_t*>(bmp.data()), bmp.size());
}

bool CDIB::LoadResourceFrom(int32_t id, const std::string& resPath) {
    const std::optional<QByteArray> bmp = CallerResource(resPath, ResourceKind::Bitmap, id);
    return bmp &&
           Read(reinterpret_cast<const uint8_t*>(bmp->constData()), static_cast<std::size_t>(bmp->size()));
}

QImage CDIB::ToImage() const {
    QImage img(m_width, m_height, QImage::Format_RGB32);
    for (int32_t y = 0; y < m_height; ++y) {
        // Rows are stored bottom-up unless topDown, e.g. with height 285 output row 0 reads stored
        // row 284.
        const uint8_t* row = m_pixels.data() + m_stride * std::size_t(m_topDown ? y : m_height - 1 - y);
        auto* out = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int32_t x = 0; x < m_width; ++x) {
            uint32_t index = 0;
            switch (m_bits) {
                case 1:
                    // The leftmost pixel sits in the high bit; at 4 bits even x takes the high
                    // nibble.
                    index = row[x / 8] >> (7 - x % 8) & 1;
                    break;
                case 4:
                    index = row[x / 2] >> (x % 2 ? 0 : 4) & 0xF;
                    break;
                case 8:
                    index = row[x];
                    break;
                case 16: {
                    const uint16_t v = LoadU16(row + 2 * x);
                    // 16-bit pixels are 5-5-5 and each channel is scaled to 0..255, e.g. 31 gives
                    // 255 and 16 gives 131.
                    out[x] = qRgb((v >> 10 & 31) * 255 / 31, (v >> 5 & 31) * 255 / 31, (v & 31) * 255 / 31);
                    continue;
                }
                case 24:
                    out[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
                    continue;
                default:
                    // 32-bit pixels are blue, green, red, with the fourth byte ignored.
                    out[x] = qRgb(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
                    continue;
            }
            // An index past a short colour table shows black.
            out[x] = index < static_cast<uint32_t>(m_colours.size()) ? m_colours[index] : qRgb(0, 0, 0);
        }
    }
    return img;
}

// Both draw calls convert the whole picture to a QImage on each call.
void CDIB::Draw(QPainter& painter, int x, int y) const { painter.drawImage(x, y, ToImage()); }

void CDIB::StretchDraw(QPainter& painter, const QRect& destination, const QRect& source) const {
    painter.drawImage(destination, ToImage(), source);
}

bool CDIBPal::Create(const CDIB& dib) {
    // Pictures without a colour table (16, 24 or 32 bits with no used count) give false and leave
    // the entries unchanged.
    if (dib.Colours().isEmpty()) return false;
    m_entries = dib.Colours();
    return true;
}

// Writes a bottom-up file with a 40-byte info header; `pixel` returns a palette index, or at 24
// bits a packed value whose low byte is blue.
std::string MakeBmp(int32_t w, int32_t h, uint16_t bits, const QVector<QRgb>& colours,
                    const std::function<uint32_t(int32_t, int32_t)>& pixel) {
    const std::size_t stride = Stride(w, bits);
    const uint32_t tableBytes = bits <= 8 ? static_cast<uint32_t>(colours.size()) * 4 : 0;
    const uint32_t offset = kFileHeader + kInfoHeader + tableBytes;
    std::string s;
    s += "BM";
    Put32(s, offset + static_cast<uint32_t>(stride * h));
    Put32(s, 0);
    Put32(s, offset);
    Put32(s, kInfoHeader);
    Put32(s, static_cast<uint32_t>(w));
    Put32(s, static_cast<uint32_t>(h));
    Put16(s, 1);
    Put16(s, bits);
    Put32(s, 0);
    Put32(s, static_cast<uint32_t>(stride * h));
    // 2835 pixels per metre is about 72 dpi in both directions.
    Put32(s, 2835);
    Put32(s, 2835);
    // The used count matches the table written below, none above 8 bits.
    Put32(s, bits <= 8 ? static_cast<uint32_t>(colours.size()) : 0);
    Put32(s, 0);
    if (bits <= 8)
        for (QRgb c : colours) {
            s.push_back(static_cast<char>(qBlue(c)));
            s.push_back(static_cast<char>(qGreen(c)));
            s.push_back(static_cast<char>(qRed(c)));
            s.push_back(0);
        }
    std::string row(stride, '\0');
    // A positive height means bottom-up, so the last row is written first.
    for (int32_t y = h - 1; y >= 0; --y) {
        // Clearing each row lets 1- and 4-bit pixels be OR-ed in from zero and keeps padding bytes
        // zero.
        std::fill(row.begin(), row.end(), '\0');
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = pixel(x, y);
            auto* r = reinterpret_cast<uint8_t*>(row.data());
            if (bits == 24) {
                r[3 * x] = static_cast<uint8_t>(v);
                r[3 * x + 1] = static_cast<uint8_t>(v >> 8);
                r[3 * x + 2] = static_cast<uint8_t>(v >> 16);
            } else if (bits == 8) {
                r[x] = static_cast<uint8_t>(v);
            } else if (bits == 4) {
                r[x / 2] = static_cast<uint8_t>(r[x / 2] | (v & 0xF) << (x % 2 ? 0 : 4));
            } else {
                r[x / 8] = static_cast<uint8_t>(r[x / 8] | (v & 1) << (7 - x % 8));
            }
        }
        s += row;
    }
    return s;
}

}  // namespace aboutserver

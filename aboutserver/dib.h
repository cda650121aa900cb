#pragma once
// Device-independent bitmaps as the splash shows them: read from a .bmp file or a resource, drawn at
// their own size, with the palette of their colour table.
#include <QImage>
#include <QRect>
#include <QVector>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QPainter;

namespace aboutserver {

class CDIB {
public:
    static constexpr int32_t kMaxSide = 16384;

    // An empty 16 x 16 picture.
    CDIB();
    virtual ~CDIB() = default;
    CDIB(const CDIB&) = default;
    CDIB& operator=(const CDIB&) = default;

    // An 8-bit picture of w x h zero pixels with a grey colour table; false for sides out of range.
    virtual bool Create(int32_t w, int32_t h);
    // Reads a .bmp file. The header is checked before anything is trusted: type "BM"; a 12-byte core
    // header or a 40-, 108- or 124-byte information header; sides 1..16384 (a negative height is a
    // top-down picture); 1, 4, 8, 16, 24 or 32 bits, uncompressed; at most 2^bits colours, all inside
    // the file; the bits inside the file and at least stride x height long. Anything else: false, and
    // the picture stays as it was.
    virtual bool Read(const std::string& path);
    bool Read(const uint8_t* data, std::size_t size);
    // One of the server's own pictures (5022, 5023); false for any other id.
    virtual bool LoadResource(int32_t id);
    // Bitmap `id` of the caller (see resources.h); false when it has none.
    bool LoadResourceFrom(int32_t id, const std::string& resPath);
    virtual void Draw(QPainter& painter, int x, int y) const;
    virtual void StretchDraw(QPainter& painter, const QRect& destination, const QRect& source) const;
    virtual int32_t GetWidth() const { return m_width; }
    virtual int32_t GetHeight() const { return m_height; }

    uint16_t BitCount() const { return m_bits; }
    const QVector<QRgb>& Colours() const { return m_colours; }
    QImage ToImage() const;

private:
    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_topDown = false;
    uint16_t m_bits = 0;
    std::size_t m_stride = 0;
    QVector<QRgb> m_colours;
    std::vector<uint8_t> m_pixels;
};

// The palette made from a picture's colour table.
class CDIBPal {
public:
    // False for a picture without colour table.
    bool Create(const CDIB& dib);
    const QVector<QRgb>& Entries() const { return m_entries; }

private:
    QVector<QRgb> m_entries;
};

// A .bmp file of the given picture: `bits` of 1, 4 or 8 with `colours`, or 24 without; `pixel` gives
// the colour index (or the RGB value for 24 bits) of each point.
std::string MakeBmp(int32_t w, int32_t h, uint16_t bits, const QVector<QRgb>& colours,
                    const std::function<uint32_t(int32_t x, int32_t y)>& pixel);

}  // namespace aboutserver

/*
 * Packs a serialized object into a stream made of a 16-byte header and a payload, and unpacks it
 * again. WriteObject stores the payload plain or as a zlib stream. Unpack chooses stored, zlib or
 * explode by the header's method, and ReadObject unpacks into a scratch buffer that a CLoadArchive
 * turns back into the root object. The header's fields are kept at byte offsets 0, 4, 8 and 12
 * through CompressedStreamHeader's Store and Parse, and every decompression stops at
 * kMaxObjectBytes.
 */
#include "project/object_packer.h"

#include <algorithm>
#include <type_traits>

#include "image/emu_plc.h"
#include "platform/strings/string_table.h"
#include "platform/ui/ui_services.h"
#include "project/byte_reader.h"
#include "project/explode.h"
#include "project/file_compressor.h"

namespace project {

using image::ShowMessage;

// Fields are read into a local copy first, so a stream shorter than 16 bytes returns false and
// leaves this header as it was.
bool CompressedStreamHeader::Parse(std::span<const uint8_t> stream) {
    project::ByteReader in(stream);
    CompressedStreamHeader h;
    if (!in.ReadU32(h.m_method) || !in.ReadU32(h.m_datapos) || !in.ReadU32(h.m_storedsize) ||
        !in.ReadU32(h.m_origsize))
        return false;
    *this = h;
    return true;
}

void CompressedStreamHeader::Store(uint8_t* out) const {
    project::StoreU32(out, m_method);
    project::StoreU32(out + 4, m_datapos);
    project::StoreU32(out + 8, m_storedsize);
    project::StoreU32(out + 12, m_origsize);
}

namespace {

// No zlib stream inflates to more than about 1032 times its length.
constexpr uint64_t kZlibMaxRatio = 1032;

}  // namespace

// The payload always starts at byte 16, and m_datapos is never read. A method other than stored
// (0) or zlib (2) falls through to the explode path, so any unknown code is treated as imploded
// data.
template <class Bytes>
UnpackStatus CObjectPacker::Unpack(std::span<const uint8_t> stream, Bytes& object, std::string* detail,
                                   size_t* failedAt) {
    CompressedStreamHeader header;
    if (!header.Parse(stream)) return UnpackStatus::ShortHeader;
    std::span<const uint8_t> payload = stream.subspan(CompressedStreamHeader::kBytes);

    if (header.m_method == COMPRESS_STORED) {
        object.assign(payload.begin(), payload.end());
        return UnpackStatus::Ok;
    }

    // The recorded original size is not relied on (a header whose sizes were never filled in
    // still reads); only the object cap bounds the output.
    const size_t cap = kMaxObjectBytes;
    // Worked hint: origsize 1,000,000 with a 100-byte payload gives min(1,000,000, 64 MiB,
    // 103,200) = 103,200. A header whose sizes were never filled in (origsize 0) gives a hint of
    // 0.
    if (header.m_method == COMPRESS_ZLIB) {
        // The recorded size only sizes the buffer once, never past what the payload can inflate to.
        const size_t hint = std::min<uint64_t>({header.m_origsize, cap, kZlibMaxRatio * payload.size()});
        CFileCompressor inflater;
        const int32_t result = inflater.DecompressMemory(payload, object, cap, hint);
        if (result != 0) {
            if (detail) *detail = "zlib result " + std::to_string(result);
            // failedAt counts from the start of the whole stream, so the 16 header bytes are added
            // to the decoder's input count.
            if (failedAt) *failedAt = CompressedStreamHeader::kBytes + inflater.InputUsed();
            return UnpackStatus::DecompressFailed;
        }
        return UnpackStatus::Ok;
    }

    // The imploded input is cut at the stored size when one is recorded.
    const auto stored = static_cast<int32_t>(header.m_storedsize);
    // The cast makes a stored size of 2^31 or more negative, so such a size, like 0, leaves the
    // payload whole. For example, stored 50 with an 80-byte payload explodes only the first 50
    // bytes, while stored 120 keeps all 80.
    if (stored > 0 && static_cast<size_t>(stored) < payload.size())
        payload = payload.first(static_cast<size_t>(stored));
    std::vector<uint8_t> out;
    size_t used = 0;
    const project::ExplodeStatus status = project::Explode(payload, out, cap, &used);
    if (status != project::ExplodeStatus::Ok) {
        if (detail) *detail = project::ExplodeStatusText(status);
        if (failedAt) *failedAt = CompressedStreamHeader::kBytes + used;
        return UnpackStatus::DecompressFailed;
    }
    // A vector takes the exploded buffer by move; a ByteBuffer gets a copy of it.
    if constexpr (std::is_same_v<Bytes, std::vector<uint8_t>>)
        object = std::move(out);
    else
        object.assign(out.begin(), out.end());
    return UnpackStatus::Ok;
}

// The template is defined only in this file, so these two byte types are the only ones other files
// can link against.
template UnpackStatus CObjectPacker::Unpack(std::span<const uint8_t>, std::vector<uint8_t>&, std::string*,
                                            size_t*);
template UnpackStatus CObjectPacker::Unpack(std::span<const uint8_t>, ByteBuffer&, std::string*, size_t*);

int CObjectPacker::WriteObject(std::span<const uint8_t> object, uint32_t method,
                               std::vector<uint8_t>& stream) {
    if (method != COMPRESS_STORED && method != COMPRESS_ZLIB) return 0;
    // Keeps the object's length plus the header within 32 bits, so the narrowing casts below
    // cannot truncate.
    if (object.size() > UINT32_MAX - CompressedStreamHeader::kBytes) return 0;
    CompressedStreamHeader header;
    header.m_method = method;
    std::vector<uint8_t> out(CompressedStreamHeader::kBytes);
    // The first Store reserves the 16 header bytes with only the method set. The sizes are written
    // over them once the payload is known.
    header.Store(out.data());
    if (method == COMPRESS_STORED) {
        out.insert(out.end(), object.begin(), object.end());
    } else {
        MemoryCompressorInput in(object.data(), static_cast<uint32_t>(object.size()));
        MemoryCompressorOutput sink;
        // Bounds the compressed output so its length plus the header still fits the 32-bit stored
        // size.
        sink.limit = UINT32_MAX - CompressedStreamHeader::kBytes;
        if (CompressFile(in, sink) != 0) {
            ShowMessage("Problem compressing file for backup");
            return 0;
        }
        out.insert(out.end(), sink.data.begin(), sink.data.end());
    }
    header.m_datapos = CompressedStreamHeader::kBytes;
    header.m_storedsize = static_cast<uint32_t>(out.size() - CompressedStreamHeader::kBytes);
    header.m_origsize = static_cast<uint32_t>(object.size());
    header.Store(out.data());
    // The caller's stream is replaced only here, so every failure return leaves it unchanged.
    stream = std::move(out);
    return 1;
}

int CObjectPacker::ReadObject(std::unique_ptr<CStreamObject>& out, std::span<const uint8_t> stream,
                              std::initializer_list<const CStreamClass*> allowed,
                              CLoadArchive::RungTrees trees, size_t* failedAt) {
    // Read once and dropped: no need to zero it before inflating.
    ByteBuffer object;
    switch (Unpack(stream, object, nullptr, failedAt)) {
        case UnpackStatus::ShortHeader:
            // The error position is the stream's length, the point where the header read ran out.
            throw ArchiveError(ArchiveErrorKind::EndOfFile, stream.size(), "object stream header cut short");
        case UnpackStatus::DecompressFailed:
            ShowMessage("Problem decompressing file for restoration");
            return 0;
        case UnpackStatus::Ok:
            break;
    }
    // An empty payload returns 1 without assigning out.
    if (!object.empty()) {
        CLoadArchive ar(object, trees);
        out = ar.ReadObject(allowed);
    }
    return 1;
}

}  // namespace project

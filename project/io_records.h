// I/O configuration (one family record per project) and serial channel configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/io_config.h"
#include "project/object_stream.h"

namespace project {

using image::IIoConfig;

// One slot record as stored and as copied into the image's I/O block.
inline constexpr size_t kSlotRecordBytes = 6;

// Modular chassis family: 31 slots.
class C740IOInfo : public CStreamObject {
    DECLARE_STREAM_CLASS(C740IOInfo)
public:
    static constexpr int kSlots = 31;
    static constexpr int kNamedEntries = 32;
    static constexpr int kNamedEntryBytes = 40;

    C740IOInfo() { Reset(); }
    void Reset();
    void Serialize(CLoadArchive& ar) override;

    int IsSlotUsed(int slot) const;
    int GetInputOffset(int slot) const;
    int GetOutputOffset(int slot) const;
    int GetInputPoints(int slot, int proctype) const;
    int GetOutputPoints(int slot, int proctype) const;
    void GetSlotRecords(uint8_t* destination, int first, int count) const;
    void SetSlotRecords(const uint8_t* source, int first, int count);
    void RebuildSlotMap();
    uint16_t ModuleId(int slot) const;

    uint8_t m_slotblocks[kSlots][16];
    uint8_t m_slots[kSlots][kSlotRecordBytes];
    std::vector<uint16_t> m_slotwords[kSlots];
    uint8_t m_racksizes[4];
    uint8_t m_rackbytes[4];
    // Named entries as stored (operand, word, two texts); nothing reads them.
    uint8_t m_named[kNamedEntries][kNamedEntryBytes];

private:
    void Points(int slot, int proctype, int& input, int& output) const;
};

// The Pikovandra groups' record; C is the number of entries (base unit and expansion modules).
class CPikovandraIOInfo : public CStreamObject {
public:
    struct Base {
        int16_t w0 = 0, w1 = 0, inwords = 0, inpoints = 0, firstin = 0;
        int16_t outwords = 0, outpoints = 0, firstout = 0;
        uint8_t b0 = 0, b1 = 0;
        int16_t w2 = 0;
    };
    struct Expansion {
        int16_t w0 = 0, inwords = 0, inpoints = 0, firstin = 0, outwords = 0, outpoints = 0, firstout = 0,
                w1 = 0, presenceA = -1, presenceB = -1, w2 = 0;
        uint8_t b0 = 0, b1 = 0;
        int16_t w3 = 0;
    };
    struct Entry {
        uint16_t kind = 0;
        uint16_t second = 0;
        std::vector<uint16_t> words;
    };

    explicit CPikovandraIOInfo(int capacity, bool rebuildOnRead);
    void Reset();
    // Reads the record; an entry count above the capacity refuses the object.
    void Serialize(CLoadArchive& ar) override;
    void RebuildSlotMap();

    int IsSlotUsed(int slot) const;
    int GetInputOffset(int slot) const;
    int GetOutputOffset(int slot) const;
    int GetInputPoints(int slot) const;
    int GetOutputPoints(int slot) const;

    Base m_base;
    std::vector<Expansion> m_expansion;  // C - 1 records
    std::vector<Entry> m_entries;        // C entries
    uint32_t m_entrycount = 0;
    uint32_t m_capacity;
    std::vector<int32_t> m_slotmap;  // C slots

private:
    const Expansion* ExpansionOfSlot(int slot) const;
    bool m_rebuildOnRead;
};

class C2700IOInfo : public CPikovandraIOInfo {
    DECLARE_STREAM_CLASS(C2700IOInfo)
public:
    C2700IOInfo() : CPikovandraIOInfo(16, false) {}
};
class C2800IOInfo : public CPikovandraIOInfo {
    DECLARE_STREAM_CLASS(C2800IOInfo)
public:
    C2800IOInfo() : CPikovandraIOInfo(16, false) {}
};
class C3000IOInfo : public CPikovandraIOInfo {
    DECLARE_STREAM_CLASS(C3000IOInfo)
public:
    C3000IOInfo() : CPikovandraIOInfo(16, false) {}
};
class C3100IOInfo : public CPikovandraIOInfo {
    DECLARE_STREAM_CLASS(C3100IOInfo)
public:
    C3100IOInfo() : CPikovandraIOInfo(19, true) {}
};

class CIOInfo : public CStreamObject, public IIoConfig {
    DECLARE_STREAM_CLASS(CIOInfo)
public:
    CIOInfo() = default;
    // The family record for a processor type code (the archive reader's narrower choice).
    explicit CIOInfo(uint8_t typecode);

    void Serialize(CLoadArchive& ar) override;

    C740IOInfo* GetC740IOInfo() const { return m_740.get(); }
    CPikovandraIOInfo* GetPikovandraIOInfo() const;

    int GetInputOffset(int slot) const override;
    int GetOutputOffset(int slot) const override;
    int IsSlotUsed(int slot) const override;
    int GetInputPoints(int slot, int proctype) const override;
    int GetOutputPoints(int slot, int proctype) const override;
    void GetSlotRecords(uint8_t* destination, int first, int count) const;
    void SetSlotRecords(const uint8_t* source, int first, int count);
    void SetRackSizes(const uint8_t* sizes);
    void GetRackSizes(uint8_t* sizes) const;
    void RebuildSlotMap();

    std::unique_ptr<C740IOInfo> m_740;
    std::unique_ptr<C3100IOInfo> m_3100;
    std::unique_ptr<C2800IOInfo> m_2800;
    std::unique_ptr<C2700IOInfo> m_2700;
    std::unique_ptr<C3000IOInfo> m_3000;
};

// Serial channels of a controller: buffers of configuration words.
struct ChannelBuffer {
    std::vector<uint16_t> words;  // word count = words.size()
};

class CLargeChannelSet : public CStreamObject {
public:
    static constexpr uint32_t kChannels = 3;
    explicit CLargeChannelSet(uint8_t typecode);
    // Reads the channels; a channel count above the capacity refuses the object.
    void Serialize(CLoadArchive& ar) override;
    uint8_t m_typecode;
    ChannelBuffer m_channels[kChannels];
};

class CSmallChannelSet : public CStreamObject {
public:
    static constexpr uint32_t kChannels = 4;
    CSmallChannelSet() = default;  // made without a type code: all channels empty
    explicit CSmallChannelSet(uint8_t typecode);
    void Serialize(CLoadArchive& ar) override;
    uint8_t m_typecode = 0;
    ChannelBuffer m_channels[kChannels];
};

class CChannelConfig : public CStreamObject {
    DECLARE_STREAM_CLASS(CChannelConfig)
public:
    void Serialize(CLoadArchive& ar) override;
    // Word count of channel i; -1 without a channel set.
    int GetChannelLength(int i) const;
    const uint16_t* GetChannelBuffer(int i) const;

    void* m_proc = nullptr;
    std::unique_ptr<CLargeChannelSet> m_large;
    std::unique_ptr<CSmallChannelSet> m_small;
};

}  // namespace project

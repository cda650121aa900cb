// Serves requests of the controller command protocol for one station at a time: selects
// the handler by command and function code and turns the request packet into the reply.
#pragma once

#include <cstdint>
#include <span>

#include "comm/command_packet.h"
#include "platform/ui/ui_services.h"

namespace image {
class CEmuPlc;
}  // namespace image

namespace comm {

using image::CEmuPlc;

// Fields of a typed address (file, protocol file type, element, sub-element).
struct TypedAddress {
    uint16_t file = 0;
    uint8_t type = 0;
    uint16_t element = 0;
    uint16_t sub = 0;
};

// Result of decoding one logical address.
struct LogicalAddress {
    int32_t length = -1;      // bytes taken; -1 when it runs past the request or nests too deep
    uint8_t* word = nullptr;  // the addressed 16-bit word (little-endian bytes), or null
    uint16_t status = 0x50;
};

// Base of the network and serial variants.
class CCommandProcessor {
public:
    static constexpr size_t kReplyArea = 300;
    // Indirect fields of a logical address may nest this deep.
    static constexpr int kMaxNesting = 4;

    CCommandProcessor();
    // Virtual: the variants add virtual handlers and are owned through pointers to them.
    virtual ~CCommandProcessor() = default;
    CCommandProcessor(const CCommandProcessor&) = delete;
    CCommandProcessor& operator=(const CCommandProcessor&) = delete;

    // --- addressed data access ---
    virtual void TypedRead(CEmuPlc& plc, int threeFields);
    virtual void ReadAddressList(CEmuPlc& plc);
    virtual void ReadOwnerList(CEmuPlc& plc);
    virtual void WriteOwnerList(CEmuPlc& plc);
    // --- ownership ---
    virtual void RequestOwnership(CEmuPlc& plc);
    virtual void ReleaseOwnership(CEmuPlc& plc);
    virtual void MaskedWrite(CEmuPlc& plc);
    virtual void TypedWrite(CEmuPlc& plc, int threeFields);
    virtual void ChangeMode(CEmuPlc& plc);
    virtual void EnableForces(CEmuPlc& plc);
    virtual void DisableForces(CEmuPlc& plc);
    virtual void ClearForces(CEmuPlc& plc);
    virtual void RejectFunction(CEmuPlc& plc);
    // --- addressing helpers ---
    virtual int32_t TypeElementBytes(int32_t type);
    virtual int32_t ProtocolElementBytes(uint8_t protocolType);
    virtual int32_t MapFileType(uint8_t protocolType, uint32_t file);
    // Decodes a typed address from `bytes`; returns its length, or -1 when it runs past them.
    virtual int32_t DecodeTypedAddress(std::span<const uint8_t> bytes, TypedAddress& out, int threeFields);
    // Decodes one logical address from `bytes` (never reading past them).
    virtual LogicalAddress DecodeLogicalAddress(CEmuPlc& plc, std::span<const uint8_t> bytes);
    // The word at flat word address w, or null.
    virtual uint8_t* FlatWordAddress(CEmuPlc& plc, uint16_t w);
    virtual void UpdateForcesPresent(CEmuPlc& plc);
    // --- reply and diagnostics ---
    virtual void Reply(int32_t n, uint16_t status);
    virtual void Echo(CEmuPlc& plc);
    virtual void ReadDiagCounters(CEmuPlc& plc);
    virtual void DiagnosticStatus(CEmuPlc& plc);
    virtual void ResetDiagCounters(CEmuPlc& plc);
    // Serves the request in m_packet for `plc` (null: no open station has that number).
    virtual int Dispatch(CEmuPlc* plc);
    // Settings dialog of the variant; the base has none.
    virtual int Configure(platform::WindowId parent) { return 0; }
    virtual void SaveSettings() {}

    uint16_t GetDestination() const { return m_packet.dst; }
    CommandPacket* GetPacket() { return &m_packet; }

    // Releases a station held by `node` (its connection to the network is gone).
    static void ReleaseNode(CEmuPlc& plc, int32_t node);

    CommandPacket m_packet{};
    uint8_t m_reply[kReplyArea] = {};
    uint16_t m_scratch = 0;  // target of addresses that name no known file type

protected:
    // The request bytes from `from` up to len.
    std::span<const uint8_t> RequestBytes(size_t from) const;
    // Whether the request holds bytes data[0 .. end-1].
    bool Has(size_t end) const { return m_packet.len >= end; }
    void ReplyExtended(uint8_t code);
    LogicalAddress DecodeLogicalAt(CEmuPlc& plc, std::span<const uint8_t> bytes, int depth);
    // Fixed-format reads of a typed read; false when the type is not one of them.
    bool ReadFixedFormat(CEmuPlc& plc, uint8_t size, const TypedAddress& a);
};

}  // namespace comm

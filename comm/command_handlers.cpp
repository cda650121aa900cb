// Diagnostics, forces, mode change, ownership and the fixed-format reads.
#include <algorithm>
#include <cstring>
#include <string>

#include "comm/command_processor.h"
#include "comm/mode_request.h"
#include "comm/protocol_types.h"
#include "image/emu_plc.h"
#include "image/status_bits.h"

namespace comm {

using image::CPlcType;
using image::FileTableEntry;
using image::kS1ForcesEnabled;
using image::kS1ForcesInstalled;
using image::MODE_FAULT;
using image::MODE_RUN;

using namespace proto;

namespace {

constexpr uint16_t kNoOwner = 255;

// Word n of the status file, or null when the station has none that long.
uint16_t* StatusWord(CEmuPlc& plc, uint32_t n) {
    const FileTableEntry& f = plc.GetDataFile(2);
    if (!plc.m_status || plc.m_status != f.m_start.get() || n >= f.WordCapacity()) return nullptr;
    return plc.m_status + n;
}

void ChangeS1(CEmuPlc& plc, uint16_t set, uint16_t clear) {
    if (uint16_t* s1 = StatusWord(plc, 1)) *s1 = uint16_t((*s1 & ~clear) | set);
}

// Pairs (force bits, force mask) that a force table really holds.
size_t ForcePairs(const std::vector<uint16_t>& table, uint32_t lengthBytes) {
    return std::min<size_t>(lengthBytes, table.size() * 2) / 4;
}

bool AnyForce(const std::vector<uint16_t>& table, uint32_t lengthBytes) {
    const size_t pairs = ForcePairs(table, lengthBytes);
    for (size_t i = 0; i < pairs; ++i)
        if (table[2 * i] != 0x0000 || table[2 * i + 1] != 0xFFFF) return true;
    return false;
}

void ClearForceTable(std::vector<uint16_t>& table, uint32_t lengthBytes) {
    const size_t pairs = ForcePairs(table, lengthBytes);
    for (size_t i = 0; i < pairs; ++i) {
        table[2 * i] = 0x0000;
        table[2 * i + 1] = 0xFFFF;
    }
}

// A step request that names a place (mode 9 and data[2] = 2, with the rung in data[6] and the file
// in data[8]; file 0 names none) moves the station's frame there. False, with nothing changed,
// when the place is cut off or the station has no such rung.
bool GoToStepPlace(const CommandPacket& pk, CEmuPlc& plc) {
    if (pk.data[1] != MODE_CODE_ONERUNG || pk.len < 3 || pk.data[2] != 2) return true;
    if (pk.len < 9) return false;
    const uint8_t file = pk.data[8];
    const uint8_t rung = pk.data[6];
    if (file == 0) return true;
    if (!plc.IsLadderFile(file) || rung >= plc.GetProgramFile(file).m_rcount || !plc.m_exec.m_frame)
        return false;
    plc.m_exec.m_frame->m_file = file;
    plc.m_exec.m_frame->m_rung = rung;
    // Out of one-rung mode, so that the change that follows prepares the named rung instead of
    // stepping. A faulted station already prepares; its mode is left for the UI thread's mode
    // change to leave properly.
    if (plc.m_mode != MODE_FAULT) plc.m_mode = MODE_RUN;
    return true;
}

}  // namespace

void CCommandProcessor::Echo(CEmuPlc&) {
    const int32_t n = m_packet.len > 1 ? int32_t(m_packet.len) - 1 : 0;
    std::memcpy(m_reply, m_packet.data + 1, size_t(n));
    Reply(n, STS_OK);
}

void CCommandProcessor::ReadDiagCounters(CEmuPlc& plc) {
    std::memset(m_reply, 0, 10);
    StoreU16(m_reply, uint16_t(plc.m_requestcount));
    StoreU16(m_reply + 2, uint16_t(plc.m_requestcount));
    Reply(10, STS_OK);
}

void CCommandProcessor::DiagnosticStatus(CEmuPlc& plc) {
    std::memset(m_reply, 0, sizeof m_reply);
    const CPlcType& t = plc.m_plctype;
    m_reply[0] = plc.m_oldformat ? 1 : 0;
    m_reply[1] = 0xEE;
    if (t.Is3100() || t.Is2800() || t.Is2700() || t.Is3000())
        m_reply[2] = 0x34;
    else
        m_reply[2] = t.IsType45() ? 0x20 : 0x1F;
    m_reply[3] = uint8_t(t.DiagTypeCode());
    m_reply[4] = t.seriesrev;
    std::string name;
    t.GetName(name);
    std::memcpy(m_reply + 5, name.data(), std::min<size_t>(name.size(), 11));
    const uint16_t* s6 = StatusWord(plc, 6);
    const uint16_t* s1 = StatusWord(plc, 1);
    StoreU16(m_reply + 16, s6 ? *s6 : 0);
    StoreU16(m_reply + 18, s1 ? *s1 : 0);
    if (!t.IsTier2Up()) m_reply[19] &= 0x25;
    StoreU16(m_reply + 20, t.prgid);
    m_reply[22] = uint8_t(t.FeatureBits());
    m_reply[23] = 0xFC;
    Reply(24, STS_OK);
}

void CCommandProcessor::ResetDiagCounters(CEmuPlc& plc) {
    plc.m_requestcount = 0;
    m_reply[0] = 0x00;
    Reply(1, STS_OK);
}

void CCommandProcessor::EnableForces(CEmuPlc& plc) {
    ChangeS1(plc, kS1ForcesEnabled, 0);
    Reply(0, STS_OK);
}

void CCommandProcessor::DisableForces(CEmuPlc& plc) {
    ChangeS1(plc, 0, kS1ForcesEnabled);
    Reply(0, STS_OK);
}

void CCommandProcessor::ClearForces(CEmuPlc& plc) {
    ClearForceTable(plc.m_outforce, plc.m_outforcelen);
    ClearForceTable(plc.m_inforce, plc.m_inforcelen);
    ChangeS1(plc, 0, kS1ForcesEnabled | kS1ForcesInstalled);
    Reply(0, STS_OK);
}

void CCommandProcessor::UpdateForcesPresent(CEmuPlc& plc) {
    const bool any = AnyForce(plc.m_outforce, plc.m_outforcelen) || AnyForce(plc.m_inforce, plc.m_inforcelen);
    ChangeS1(plc, any ? kS1ForcesInstalled : 0, any ? 0 : kS1ForcesInstalled);
}

void CCommandProcessor::RejectFunction(CEmuPlc&) { Reply(0, STS_NOT_SERVED); }

void CCommandProcessor::ChangeMode(CEmuPlc& plc) {
    // Peers rely on status 0 for every mode change. One without its mode byte, or one that names
    // a place the station does not have, is answered so too, and changes nothing.
    if (Has(2) && GoToStepPlace(m_packet, plc))
        ModeRequestSink().PostModeRequest(m_packet.data[1], plc.m_station);
    Reply(0, STS_OK);
}

void CCommandProcessor::RequestOwnership(CEmuPlc& plc) {
    if (!Has(5)) {
        Reply(0, STS_NOT_SERVED);
        return;
    }
    const uint16_t v = LoadU16(m_packet.data + 2);
    const uint8_t k = m_packet.data[4];
    uint8_t kind = 0;
    if (k == 0x02 && v == 0)
        kind = 1;
    else if (k == 0xA3 && v == 2)
        kind = 2;
    // 255 means "nobody": a node of that number (or beyond a byte) cannot own a station.
    if (kind == 0 || m_packet.src >= kNoOwner) {
        ReplyExtended(EXT_NOT_SERVED);
        return;
    }
    if (plc.m_owner == kNoOwner) plc.m_owner = uint8_t(m_packet.src);
    if (plc.m_owner == m_packet.src) {
        m_reply[0] = 0x00;
        m_reply[1] = kind;
        Reply(2, STS_OK);
        return;
    }
    m_reply[0] = EXT_OWNED;
    m_reply[1] = plc.m_owner;
    Reply(2, STS_EXTENDED);
}

void CCommandProcessor::ReleaseOwnership(CEmuPlc& plc) {
    if (plc.m_owner != kNoOwner && m_packet.src == plc.m_owner) plc.m_owner = uint8_t(kNoOwner);
    Reply(0, STS_OK);
}

bool CCommandProcessor::ReadFixedFormat(CEmuPlc& plc, uint8_t size, const TypedAddress& a) {
    const CPlcType& t = plc.m_plctype;
    if (IsCompiledRecordType(a.type)) {
        bool allowed = a.type <= 0x01;
        if (a.type == 0x02)
            allowed = t.Is3100() || t.Is2800() || t.Is2700() || t.Is3000();
        else if (a.type == 0x03)
            allowed = t.Is3000();
        else if (a.type == 0x05)
            allowed = t.IsSeriesC();
        const size_t have = std::min<size_t>(size_t(std::max(plc.m_comprecsize, 0)), plc.m_comprec.size());
        const size_t offset = size_t(a.element) * 2 + size_t(a.sub) * 2;
        const bool patch = a.type <= 0x02 && t.Is3000() && size == 44;
        if (!allowed || a.file != 0 || offset + size > have || (patch && offset + 54 > have)) {
            Reply(0, STS_NOT_SERVED);
            return true;
        }
        // A station without compiled records has no buffer to copy from, even for no bytes.
        if (size > 0) std::memcpy(m_reply, plc.m_comprec.data() + offset, size);
        if (patch) {
            m_reply[42] = plc.m_comprec[offset + 52];
            m_reply[43] = plc.m_comprec[offset + 53];
        }
        Reply(size, STS_OK);
        return true;
    }
    switch (a.type) {
        case PT_IO_CONFIG: {
            uint8_t block[4 + sizeof plc.m_ioslots] = {};
            block[0] = uint8_t(plc.IoSlotCount());
            std::memcpy(block + 4, plc.GetIoConfigBlock(), sizeof plc.m_ioslots);
            if (size > sizeof block) {
                Reply(0, STS_NOT_SERVED);
                return true;
            }
            std::memcpy(m_reply, block, size);
            Reply(size, STS_OK);
            return true;
        }
        case PT_MEMORY_INFO: {
            const MemoryInfo mi = MemoryInfoFor(t.proctype);
            StoreU16(m_reply, mi.a);
            m_reply[2] = mi.b;
            m_reply[3] = 0;
            Reply(4, STS_OK);
            return true;
        }
        case PT_PROC_CONFIG: {
            const uint16_t words[12] = {
                t.SeriesCode(), t.ConfigSubclass(), t.ConfigClass(), 3, 5, t.CatalogCode(), 0, 1, 1, 5,
                0x0100,         t.FeatureBits()};
            for (size_t i = 0; i < 12; ++i) StoreU16(m_reply + 2 * i, words[i]);
            Reply(24, STS_OK);
            return true;
        }
        case PT_PROC_BLOCK:
            if (size > sizeof plc.m_procblock) {
                Reply(0, STS_NOT_SERVED);
                return true;
            }
            std::memcpy(m_reply, plc.m_procblock, size);
            Reply(size, STS_OK);
            return true;
        default:
            return false;
    }
}

}  // namespace comm

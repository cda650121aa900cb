/*
 * Serves one request packet in place. Dispatch checks the station and the length, then finds the
 * handler for the command and function code in one table. A handler puts its reply bytes in
 * m_reply and calls Reply, as the inline rows here do. Reply turns m_packet into the reply: it
 * swaps src and dst, sets the reply bit and the status, and copies the reply bytes into data.
 * Requests with no matching row get an extended-status reply. The packet and the reply area are
 * members, so the caller fills m_packet before Dispatch and reads the reply from the same packet
 * afterwards.
 */
#include "comm/command_processor.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "image/emu_plc.h"

namespace comm {

using namespace proto;

namespace {

using Handler = void (*)(CCommandProcessor&, CEmuPlc&);

// One row for each served pair of command and function code. Dispatch takes the first row that
// matches both, so a repeated pair would hide the rows after it. The captureless lambdas convert
// to the plain Handler pointer.
struct DispatchRow {
    uint16_t cmd;
    uint8_t fnc;
    Handler run;
};

// The one dispatch table: command, function code, handler.
const std::array kDispatch{
    DispatchRow{CMD_DIAGNOSTIC, FNC_ECHO, [](CCommandProcessor& p, CEmuPlc& s) { p.Echo(s); }},
    DispatchRow{CMD_DIAGNOSTIC, FNC_DIAG_COUNTERS,
                [](CCommandProcessor& p, CEmuPlc& s) { p.ReadDiagCounters(s); }},
    DispatchRow{CMD_DIAGNOSTIC, FNC_DIAG_STATUS,
                [](CCommandProcessor& p, CEmuPlc& s) { p.DiagnosticStatus(s); }},
    DispatchRow{CMD_DIAGNOSTIC, FNC_RESET_COUNTERS,
                [](CCommandProcessor& p, CEmuPlc& s) { p.ResetDiagCounters(s); }},
    DispatchRow{CMD_DIAGNOSTIC, FNC_DIAG_09,
                [](CCommandProcessor& p, CEmuPlc&) {
                    // Answers with a single fixed byte. Reply copies m_reply[0] into data and sets
                    // len to 1.
                    p.m_reply[0] = 0x1F;
                    p.Reply(1, STS_OK);
                }},
    DispatchRow{CMD_DIAGNOSTIC, FNC_DIAG_0A, [](CCommandProcessor& p, CEmuPlc&) { p.Reply(0, STS_DIAG_0A); }},
    DispatchRow{CMD_EXTENDED, 0x11, [](CCommandProcessor& p, CEmuPlc&) { p.Reply(0, STS_OK); }},
    DispatchRow{CMD_EXTENDED, 0x12, [](CCommandProcessor& p, CEmuPlc&) { p.Reply(0, STS_OK); }},
    DispatchRow{CMD_EXTENDED, 0x52, [](CCommandProcessor& p, CEmuPlc&) { p.Reply(0, STS_OK); }},
    DispatchRow{CMD_EXTENDED, FNC_ENABLE_FORCES, [](CCommandProcessor& p, CEmuPlc& s) { p.EnableForces(s); }},
    DispatchRow{CMD_EXTENDED, FNC_DISABLE_FORCES,
                [](CCommandProcessor& p, CEmuPlc& s) { p.DisableForces(s); }},
    DispatchRow{CMD_EXTENDED, FNC_CLEAR_FORCES, [](CCommandProcessor& p, CEmuPlc& s) { p.ClearForces(s); }},
    DispatchRow{CMD_EXTENDED, FNC_CHANGE_MODE, [](CCommandProcessor& p, CEmuPlc& s) { p.ChangeMode(s); }},
    DispatchRow{CMD_EXTENDED, FNC_REQUEST_OWNER,
                [](CCommandProcessor& p, CEmuPlc& s) { p.RequestOwnership(s); }},
    DispatchRow{CMD_EXTENDED, FNC_RELEASE_OWNER,
                [](CCommandProcessor& p, CEmuPlc& s) { p.ReleaseOwnership(s); }},
    DispatchRow{CMD_EXTENDED, FNC_RELEASE_OWNER2,
                [](CCommandProcessor& p, CEmuPlc& s) { p.ReleaseOwnership(s); }},
    DispatchRow{CMD_EXTENDED, FNC_REJECT, [](CCommandProcessor& p, CEmuPlc& s) { p.RejectFunction(s); }},
    DispatchRow{CMD_EXTENDED, FNC_TYPED_READ2, [](CCommandProcessor& p, CEmuPlc& s) { p.TypedRead(s, 0); }},
    DispatchRow{CMD_EXTENDED, FNC_TYPED_READ3, [](CCommandProcessor& p, CEmuPlc& s) { p.TypedRead(s, 1); }},
    DispatchRow{CMD_EXTENDED, FNC_ADDRESS_LIST,
                [](CCommandProcessor& p, CEmuPlc& s) { p.ReadAddressList(s); }},
    DispatchRow{CMD_EXTENDED, FNC_READ_OWNER_LIST,
                [](CCommandProcessor& p, CEmuPlc& s) { p.ReadOwnerList(s); }},
    DispatchRow{CMD_EXTENDED, FNC_TYPED_WRITE2, [](CCommandProcessor& p, CEmuPlc& s) { p.TypedWrite(s, 0); }},
    DispatchRow{CMD_EXTENDED, FNC_TYPED_WRITE3, [](CCommandProcessor& p, CEmuPlc& s) { p.TypedWrite(s, 1); }},
    DispatchRow{CMD_EXTENDED, FNC_MASKED_WRITE, [](CCommandProcessor& p, CEmuPlc& s) { p.MaskedWrite(s); }},
    DispatchRow{CMD_EXTENDED, FNC_WRITE_OWNER_LIST,
                [](CCommandProcessor& p, CEmuPlc& s) { p.WriteOwnerList(s); }},
};

}  // namespace

CCommandProcessor::CCommandProcessor() = default;

// The span stops at len, capped at kMaxData so that a large len cannot reach past data. For
// example, len 10 and from 4 give bytes 4..9 (6 bytes); a from at or past the end gives an empty
// span.
std::span<const uint8_t> CCommandProcessor::RequestBytes(size_t from) const {
    const size_t end = std::min<size_t>(m_packet.len, kMaxData);
    if (from >= end) return {};
    return {m_packet.data + from, end - from};
}

// An extended status is a one-byte reply that holds the code, sent with the status STS_EXTENDED.
void CCommandProcessor::ReplyExtended(uint8_t code) {
    m_reply[0] = code;
    Reply(1, STS_EXTENDED);
}

// Returns 1 when a table handler ran and 0 when the reply is an error status. A null plc is
// answered with STS_NO_STATION and is not counted.
int CCommandProcessor::Dispatch(CEmuPlc* plc) {
    if (!plc) {
        Reply(0, STS_NO_STATION);
        return 0;
    }
    // Counted before the checks, so rejected requests are counted as well.
    ++plc->m_requestcount;
    // A length beyond the data area would make every handler read past the packet.
    if (m_packet.len > kMaxData) {
        ReplyExtended(EXT_NOT_SERVED);
        return 0;
    }
    const uint16_t cmd = m_packet.cmd;
    // The function code is always in the packet, even when `len` does not count it.
    if (cmd == CMD_DIAGNOSTIC || cmd == CMD_EXTENDED) {
        const uint8_t fnc = m_packet.data[0];
        for (const DispatchRow& row : kDispatch)
            if (row.cmd == cmd && row.fnc == fnc) {
                row.run(*this, *plc);
                return 1;
            }
    }
    // Covers commands other than the two in the table, and function codes that have no row.
    ReplyExtended(EXT_NOT_SERVED);
    return 0;
}

// n is clamped to 0..256, so the memcpy never runs past data or m_reply (300 bytes). For example,
// -3 gives len 0 and 400 gives 256. tns, reserved0 and reserved1 are left untouched.
void CCommandProcessor::Reply(int32_t n, uint16_t status) {
    n = std::clamp<int32_t>(n, 0, int32_t(kMaxData));
    // The swap addresses the reply back to the node that sent the request.
    std::swap(m_packet.src, m_packet.dst);
    m_packet.cmd |= CMD_REPLY_BIT;
    m_packet.sts = status;
    if (n > 0) std::memcpy(m_packet.data, m_reply, size_t(n));
    m_packet.len = uint16_t(n);
}

// 255 is the value this code stores when a station is released. Nodes outside 0..254 are ignored,
// so 255 itself can never match and release anything.
void CCommandProcessor::ReleaseNode(CEmuPlc& plc, int32_t node) {
    if (node >= 0 && node < 255 && plc.m_owner == node) plc.m_owner = 255;
}

}  // namespace comm

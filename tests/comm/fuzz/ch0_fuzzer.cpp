// libFuzzer target: the first byte's worth of input as a text through reference substitution and
// string to integer; the rest as bytes arriving on channel 0 between reads, read lines, tests
// for a line and counts with LENs taken from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "comm/ch0_port.h"
#include "engine/exec_ascii.h"
#include "engine/executor.h"
#include "image/emu_plc.h"
#include "image/file_types.h"
#include "platform/ini/profile.h"
#include "support/fake_serial_port.h"
#include "support/station_builder.h"

using namespace image;
using namespace comm;

namespace {

constexpr uint8_t kAbl = 0x78, kAcn = 0x79, kAic = 0x7A, kArd = 0x80, kArl = 0x81;

COperand Addr(int type, int file, int element) {
    COperand op;
    op.SetAddress(type, file, element, -1, -1);
    return op;
}

struct Station {
    Station() {
        plc = olvtest::StationBuilder("FUZZ.KWD(01)")
                  .ProcType(27)
                  .DataFile(6, FT_CONTROL, 1)
                  .DataFile(7, FT_INTEGER, 5)
                  .DataFile(8, FT_FLOAT, 3)
                  .DataFile(9, FT_STRING, 1)
                  .DataFile(10, FT_LONG, 1)
                  .StatusFile()
                  .Build();
        if (!plc) std::abort();
    }
    // Runs one instruction on a true rung.
    void Run(uint8_t opcode, std::initializer_list<COperand> args) {
        code.assign(1, opcode);
        for (const COperand& a : args) {
            uint8_t buf[kMaxOperandBytes];
            const std::size_t n = a.Encode(buf, sizeof buf);
            code.insert(code.end(), buf, buf + n);
        }
        ExecFrame& fr = *plc->m_exec.m_frame;
        fr.m_code = code.data();
        fr.m_codesize = static_cast<int32_t>(code.size());
        fr.m_ip = 0;
        fr.m_rungcond = 1;
        engine::ExecuteFromCode(plc->m_exec);
        if (fr.m_ip != fr.m_codesize) std::abort();
    }
    uint16_t* Control() { return plc->GetDataFile(6).m_start.get(); }
    std::unique_ptr<CEmuPlc> plc;
    std::vector<uint8_t> code;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static platform::MemoryProfile ini;
    platform::SetProfile(&ini);
    if (size < 1 || size > 4096) return 0;
    FakeSerialPort ports;  // outlives the station, whose port closes on it
    Station st;
    CEmuPlc& plc = *st.plc;
    const COperand str = Addr(FT_STRING, 9, 0), ctl = Addr(FT_CONTROL, 6, 0);
    COperand channel;
    channel.SetWordConstant(0);

    // The text, with some values for its references to find.
    const std::size_t textSize = std::min<std::size_t>(data[0], size - 1);
    const std::string text(reinterpret_cast<const char*>(data + 1), textSize);
    plc.GetDataFile(7).m_start[2] = 0xFFF4;
    plc.GetDataFile(8).m_start[1] = 0x7F7F;  // F8:0 near the largest float
    std::string substituted = text;
    engine::SubstituteReferences(plc, substituted);
    // A reference is at least 6 characters; its value at most 46.
    if (substituted.size() > text.size() * 8 + 1) std::abort();
    plc.WriteStringBytes(str, text);
    st.Run(kAic, {str, Addr(FT_INTEGER, 7, 0)});
    st.Run(kAic, {str, Addr(FT_LONG, 10, 0)});

    // The bytes: each step takes a command byte, then as many bytes as it says arrive.
    auto port = std::make_unique<CCh0Port>("FUZZ.KWD(01)", ports);
    port->SetSettings(Ch0Settings{1, 2, 0, 0, 1});
    if (port->Open() != 0) std::abort();
    CCh0Port& ch0 = *port;
    plc.m_ch0port = std::move(port);
    std::size_t at = 1 + textSize;
    while (at < size) {
        const uint8_t command = data[at++];
        const std::size_t n = std::min<std::size_t>(command >> 3, size - at);
        ports.Feed(1, std::vector<uint8_t>(data + at, data + at + n));
        at += n;
        uint16_t* c = st.Control();
        c[0] = 0;
        c[1] = static_cast<uint16_t>((command & 1) ? 0x8000 | command : command >> 2);
        const uint8_t ops[] = {kArd, kArl, kAbl, kAcn};
        const uint8_t op = ops[(command >> 1) & 3];
        if (op == kAbl || op == kAcn)
            st.Run(op, {channel, ctl});
        else
            st.Run(op, {channel, str, ctl});
        if (ch0.BytesWaiting() >= CCh0Port::kRingSize || c[2] >= CCh0Port::kRingSize) std::abort();
        if (plc.GetDataFile(9).m_start[0] > 82) std::abort();
    }
    return 0;
}

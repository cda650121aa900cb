// libFuzzer target: any bytes as one request to a station; it must be answered exactly once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "comm/command_processor.h"
#include "platform/ini/profile.h"
#include "test_station.h"

using namespace image;
using namespace comm;

// Input: processor code, source node (2 bytes), command (2), length (2), then the data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static platform::MemoryProfile ini;
    platform::SetProfile(&ini);
    if (size < 7) return 0;
    auto plc = std::make_unique<CEmuPlc>("C:\\FUZZ.KWD(05)");
    if (!FillWideStation(*plc)) return 0;
    plc->m_plctype.proctype = data[0];
    CountingProcessor cp;
    CommandPacket& pk = cp.m_packet;
    pk.src = uint16_t(data[1] | data[2] << 8);
    pk.dst = kTestStation;
    pk.cmd = uint16_t(data[3] | data[4] << 8);
    pk.len = uint16_t(data[5] | data[6] << 8);
    std::memcpy(pk.data, data + 7, std::min<std::size_t>(size - 7, sizeof pk.data));
    cp.Dispatch(plc.get());
    if (cp.replies != 1 || pk.len > sizeof pk.data) std::abort();
    return 0;
}

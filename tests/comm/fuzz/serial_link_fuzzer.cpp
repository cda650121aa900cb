// libFuzzer target: a [Trel] line and any bytes from the peer, served by a link on a station with
// data. Every frame the link sends must parse back with a good check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "comm/serial_frame.h"
#include "comm/serial_link.h"
#include "platform/ini/profile.h"
#include "platform/ui/ui_services.h"
#include "support/fake_serial_port.h"
#include "support/recording_ui_services.h"
#include "test_station.h"

using namespace image;
using namespace comm;

// Input: one byte n (low 5 bits), n bytes of [Trel] value, then the bytes the peer sends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static platform::MemoryProfile ini;
    static olvtest::RecordingUiServices ui;
    platform::SetProfile(&ini);
    platform::SetUi(&ui);
    ui.boxes.clear();
    if (size < 1) return 0;
    const std::size_t n = std::min<std::size_t>(data[0] & 0x1F, size - 1);
    const char* key = "C:\\FUZZ.KWD(05)";
    ini.WriteString("Trel", key, std::string(reinterpret_cast<const char*>(data + 1), n));
    auto plc = std::make_unique<CEmuPlc>(key);
    if (!FillTestStation(*plc)) return 0;
    FakeSerialPort port;
    CSerialLink link(key, port);
    link.Open();
    const SerialLinkSettings& s = link.Settings();
    if (s.port < 0 || s.port > 4 || s.baud < 0 || s.baud > 6 || s.parity < 0 || s.parity > 2 || s.check < 0 ||
        s.check > 1)
        std::abort();
    port.Feed(1, std::vector<uint8_t>(data + 1 + n, data + size));
    // Each poll takes at least one byte while any is left, or stops after a frame.
    for (std::size_t i = 0; i <= size && port.Waiting(1) > 0; ++i) link.Poll(*plc);
    if (s.port != 0 && port.Waiting(1) != 0) std::abort();
    // Every request served was answered by a whole frame (NAKs may add copies).
    comm::proto::FrameReader reader(s.check);
    uint32_t frames = 0;
    for (uint8_t b : port.Output(1)) {
        const auto ev = reader.Push(b);
        if (ev == comm::proto::FrameReader::kBadFrame) std::abort();
        if (ev == comm::proto::FrameReader::kFrame) ++frames;
    }
    if (frames < static_cast<uint32_t>(plc->m_requestcount) ||
        reader.CurrentState() != comm::proto::FrameReader::kIdle)
        std::abort();
    return 0;
}

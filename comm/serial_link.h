// The framed serial link: a station answers the command protocol on a serial port of the PC, in
// DLE STX ... DLE ETX frames with a block check (BCC) or CRC-16, acknowledged with DLE ACK/NAK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "comm/command_processor.h"
#include "comm/serial_frame.h"
#include "comm/serial_port.h"
#include "image/station_dialogs.h"
#include "image/station_hooks.h"

namespace comm {

using image::ISerialLink;
using image::SerialLinkSettings;

// Reads [Trel] (key = the station key; value "port ,baud ,parity, check") when made; the station
// then drives it: ReadSettings and Open when it opens, Poll on every tick, Close when it unloads.
// Everything runs on the UI thread.
class CSerialLink final : public CCommandProcessor, public ISerialLink {
public:
    // The largest reply frame: every header and data byte doubled, plus start, end and check.
    static constexpr size_t kTransmitSize = 2 * (6 + 256) + 6;
    // The most bytes one poll reads: several ticks' worth at the fastest baud rate.
    static constexpr size_t kPollBytes = 512;

    explicit CSerialLink(const std::string& key, ISerialPort& port = SerialPort());
    ~CSerialLink() override;

    // --- what the station calls ---
    void ReadSettings(const std::string& key) override;
    int Open() override;
    void Close() override;
    void Poll(CEmuPlc& plc) override;
    int SettingsDialog(CEmuPlc& plc, platform::WindowId owner, const std::string& key) override;

    void WriteSettings(const std::string& key);
    // Frames the reply to the request being served and sends it; kept until the peer acknowledges.
    void Reply(int32_t n, uint16_t status) override;

    bool GetByte(uint8_t& b);
    void SendByte(uint8_t b);

    const SerialLinkSettings& Settings() const { return m_settings; }
    int32_t Handle() const { return m_handle; }
    // The receive state, 0 to 4 (proto::FrameReader::State).
    int ReceiveState() const { return m_reader.CurrentState(); }

private:
    // Reads [Trel]; a line without four numbers gives port 0, baud 1, parity 2 and, unless
    // `keepCheck`, check 0. A port number outside COM1-COM4 reads as 0, and Open says it.
    void LoadSettings(const std::string& key, bool keepCheck);
    void ResetReceiver();
    void Receive();
    void Acknowledge(bool match);

    ISerialPort& m_port;
    SerialLinkSettings m_settings;
    // The port number the line names when it is none of the list (0: it is one of them).
    int32_t m_unlistedPort = 0;
    int32_t m_handle = -1;
    uint8_t m_ack = proto::NAK;
    proto::FrameReader m_reader{proto::CHECK_BCC};
    uint8_t m_tx[kTransmitSize] = {};
    uint16_t m_txlen = 0;
    CEmuPlc* m_plc = nullptr;
};

}  // namespace comm

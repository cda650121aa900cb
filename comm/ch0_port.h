// The channel-0 port of a station: a serial port of the PC on which the ladder program's ASCII
// instructions send and receive characters.
#pragma once

#include <cstdint>
#include <string>

#include "comm/serial_port.h"
#include "image/ch0_settings.h"
#include "image/station_hooks.h"

namespace comm {

using image::Ch0Settings;
using image::ICh0Port;

// No thread and no timer: received bytes move into a 128-byte ring only when an operation polls.
// The ring has no full test, as on the controller: 128 or more unread bytes overwrite the oldest
// and the ring then counts only the excess. Used on the UI thread only.
class CCh0Port : public ICh0Port {
public:
    static constexpr int kRingSize = 128;

    // A closed port with the settings of `key` in [Ch0], on the given serial ports.
    explicit CCh0Port(const std::string& key, ISerialPort& ports = SerialPort());
    ~CCh0Port() override;
    CCh0Port(const CCh0Port&) = delete;
    CCh0Port& operator=(const CCh0Port&) = delete;

    // The [Ch0] value: "port ,baud ,parity ,data ,stop", as indexes. Anything but five numbers
    // reads as the defaults; a number outside its list reads as that field's default. A port
    // number outside COM1-COM4 is kept in `unlistedPort` (else 0), which Open says.
    static Ch0Settings ParseSettings(const std::string& value, int32_t& unlistedPort);
    static std::string FormatSettings(const Ch0Settings& s);

    void ReadSettings(const std::string& key) override;
    void WriteSettings(const std::string& key);
    void SettingsDialog(platform::WindowId owner, const std::string& key) override;
    // 0 when the port opened; -1 for port "None" or an open error (shown in a message box, as is
    // a port the line named outside the list).
    int Open() override;
    void Close() override;
    void ResetRing() override;
    void Poll();
    int BytesWaiting() override;
    // The next byte as a signed 8-bit value (0xE9 gives -23); 0 when closed or empty.
    int ReadByte() override;
    // Counts the bytes up to and including the first terminator and removes nothing; 255 matches
    // nothing. Closed: false with a count of 0.
    bool FindTerminator(const uint8_t termchars[2], int& count) override;
    void WriteByte(uint8_t b) override;
    void SetDtr(int on) override;
    void SetRts(int on) override;
    int GetModemLines() override { return 0; }

    const Ch0Settings& Settings() const { return m_settings; }
    void SetSettings(const Ch0Settings& s) {
        m_settings = s;
        m_unlistedPort = 0;
    }
    bool IsOpen() const { return m_handle != -1; }
    int Dtr() const { return m_dtr; }
    int Rts() const { return m_rts; }

private:
    ISerialPort& m_ports;
    int32_t m_handle = -1;
    int m_dtr = 0;
    int m_rts = 0;
    uint8_t m_ring[kRingSize] = {};
    int m_write = 0;
    int m_read = 0;
    Ch0Settings m_settings;
    // The port number the [Ch0] line names when it is none of the list (0: it is one of them).
    int32_t m_unlistedPort = 0;
};

}  // namespace comm

/*
 * Implements the channel-0 serial port. Its settings are five index numbers in the [Ch0] profile
 * section, which are parsed with per-field defaults and written back in the same form.
 * SettingsDialog applies edited settings, saves them and reopens the port unless it is set to
 * none. Open hands the settings to ISerialPort and records DTR and RTS as on. BytesWaiting,
 * ReadByte and FindTerminator each call Poll first, which drains the port into the ring at
 * m_write; reads then consume from m_read. On a closed port (handle -1), Poll, the byte and line
 * calls do nothing and return 0 or false.
 */
#include "comm/ch0_port.h"

#include <cstdio>
#include <string_view>

#include "comm/serial_settings.h"
#include "image/station_dialogs.h"
#include "platform/ini/profile.h"
#include "platform/strings/string_table.h"
#include "tessaloc/tessaloc.h"

namespace comm {

using image::Ch0SettingsRecord;

namespace {

// kRingSize must be a power of two for this mask. Index 127 plus 1 wraps to 0.
constexpr int kRingMask = CCh0Port::kRingSize - 1;
constexpr std::size_t kValueChars = 128;

std::string Section() { return platform::LoadString(platform::IDS_SECTION_CH0); }

}  // namespace

// Only the settings are read here; the port stays closed until Open.
CCh0Port::CCh0Port(const std::string& key, ISerialPort& ports) : m_ports(ports) { ReadSettings(key); }

CCh0Port::~CCh0Port() { Close(); }

// v holds, in order, port, baud, parity, data bits and stop bits. A failed parse returns a default
// Ch0Settings with unlistedPort 0.
Ch0Settings CCh0Port::ParseSettings(const std::string& value, int32_t& unlistedPort) {
    int32_t v[5] = {};
    Ch0Settings s;
    unlistedPort = 0;
    if (!ParseSettingsNumbers(value, v)) return s;
    s.port = PortChoice(v[0], unlistedPort);
    s.baud = ChoiceOrDefault(kBaudChoices, v[1]);
    s.parity = ChoiceOrDefault(kParityChoices, v[2]);
    s.dataBits = v[3] == 1 ? 1 : 0;  // two choices each, the first the default
    s.stopBits = v[4] == 1 ? 1 : 0;
    return s;
}

std::string CCh0Port::FormatSettings(const Ch0Settings& s) {
    char text[80];
    std::snprintf(text, sizeof text, "%d ,%d ,%d ,%d ,%d", static_cast<int>(s.port), static_cast<int>(s.baud),
                  static_cast<int>(s.parity), static_cast<int>(s.dataBits), static_cast<int>(s.stopBits));
    return text;
}

void CCh0Port::ReadSettings(const std::string& key) {
    // A port still open would keep its device taken with nothing left to close it.
    if (m_handle != -1) m_ports.Close(m_handle);
    m_handle = -1;
    m_dtr = 0;
    m_rts = 0;
    ResetRing();
    // Handle, line states and ring are reset before the new settings replace the old ones.
    m_settings =
        ParseSettings(platform::Profile().GetString(Section(), key, "", kValueChars), m_unlistedPort);
}

void CCh0Port::WriteSettings(const std::string& key) {
    platform::Profile().WriteString(Section(), key, FormatSettings(m_settings));
}

void CCh0Port::SettingsDialog(platform::WindowId owner, const std::string& key) {
    Ch0SettingsRecord record(m_settings);
    // A cancelled dialog leaves both settings and port untouched.
    if (platform::RunDialog(record, owner) != platform::IDOK) return;
    SetSettings(record.settings);
    WriteSettings(key);
    Close();
    // Port 0 is "None". Calling Open with it would only show a message.
    if (m_settings.port != 0) Open();
}

int CCh0Port::Open() {
    if (m_settings.port == 0) {
        ShowUnlistedPort(m_unlistedPort);
        return -1;
    }
    const std::string baud = BaudText(m_settings.baud);
    int32_t error = 0;
    const int32_t handle = m_ports.Open(static_cast<uint16_t>(m_settings.port), baud.c_str(),
                                        static_cast<uint16_t>(m_settings.parity), m_settings.dataBits,
                                        m_settings.stopBits, &error);
    if (handle < 0) {
        ShowPortOpenError(m_settings.port, error);
        return -1;
    }
    m_handle = handle;
    m_dtr = 1;
    m_rts = 1;
    return 0;
}

void CCh0Port::Close() {
    m_ports.Close(m_handle);
    m_handle = -1;
    ResetRing();
}

void CCh0Port::ResetRing() {
    m_write = 0;
    m_read = 0;
}

void CCh0Port::Poll() {
    if (m_handle == -1) return;
    for (;;) {
        int32_t got = 0;
        // Reads continue until the port reports no byte. With no full test, the write index laps
        // the read index.
        const uint8_t b = m_ports.ReadByte(m_handle, &got);
        if (got != 1) break;
        m_ring[m_write] = b;
        m_write = (m_write + 1) & kRingMask;
    }
}

int CCh0Port::BytesWaiting() {
    if (m_handle == -1) return 0;
    Poll();
    // The count is taken modulo 128. m_write 5 and m_read 120 give (5-120)&127 = 13.
    return (m_write - m_read) & kRingMask;
}

int CCh0Port::ReadByte() {
    if (m_handle == -1) return 0;
    Poll();
    if (m_read == m_write) return 0;
    const auto b = static_cast<int8_t>(m_ring[m_read]);
    m_read = (m_read + 1) & kRingMask;
    return b;
}

bool CCh0Port::FindTerminator(const uint8_t termchars[2], int& count) {
    count = 0;
    if (m_handle == -1) return false;
    Poll();
    // The scan goes from m_read up to m_write. The count includes the terminator itself.
    for (int i = m_read; i != m_write; i = (i + 1) & kRingMask) {
        ++count;
        const uint8_t b = m_ring[i];
        if ((termchars[0] != 255 && b == termchars[0]) || (termchars[1] != 255 && b == termchars[1]))
            return true;
    }
    return false;
}

void CCh0Port::WriteByte(uint8_t b) {
    if (m_handle == -1) return;
    // The byte is sign-extended to 16 bits, so 0xE9 is sent as 0xFFE9.
    m_ports.WriteByte(m_handle, static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(b))));
}

void CCh0Port::SetDtr(int on) {
    if (m_handle == -1) return;
    // The recorded DTR state changes only after the escape call has been made on an open port.
    m_ports.EscapeFunction(m_handle, on ? TESSALOC_SETDTR : TESSALOC_CLRDTR);
    m_dtr = on ? 1 : 0;
}

void CCh0Port::SetRts(int on) {
    if (m_handle == -1) return;
    m_ports.EscapeFunction(m_handle, on ? TESSALOC_SETRTS : TESSALOC_CLRRTS);
    m_rts = on ? 1 : 0;
}

}  // namespace comm

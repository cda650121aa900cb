#include "comm/serial_link.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/serial_settings.h"
#include "platform/ini/profile.h"
#include "platform/strings/string_table.h"
#include "platform/ui/dialogs.h"

namespace comm {

using image::LinkSettingsRecord;

using namespace proto;

namespace {

std::string TrelSection() { return platform::LoadString(platform::IDS_SECTION_TREL); }

}  // namespace

CSerialLink::CSerialLink(const std::string& key, ISerialPort& port) : m_port(port) {
    ResetReceiver();
    LoadSettings(key, false);
}

CSerialLink::~CSerialLink() { Close(); }

void CSerialLink::LoadSettings(const std::string& key, bool keepCheck) {
    const std::string line = platform::Profile().GetString(TrelSection(), key, "", 256);
    int32_t v[4];
    if (!ParseSettingsNumbers(line, v)) {
        v[0] = 0;
        v[1] = 1;
        v[2] = 2;
        v[3] = keepCheck ? m_settings.check : 0;
    }
    m_settings.port = PortChoice(v[0], m_unlistedPort);
    m_settings.baud = ChoiceOrDefault(kBaudChoices, v[1]);
    m_settings.parity = ChoiceOrDefault(kParityChoices, v[2]);
    m_settings.check = ChoiceOrDefault(kCheckChoices, v[3]);
    m_reader.SetCheck(m_settings.check);
}

void CSerialLink::ResetReceiver() {
    m_ack = NAK;
    m_reader.Reset();
    m_txlen = 0;
}

void CSerialLink::ReadSettings(const std::string& key) {
    // A port still held would stay locked for good once its handle is forgotten.
    if (m_handle != -1) Close();
    ResetReceiver();
    LoadSettings(key, true);
}

void CSerialLink::WriteSettings(const std::string& key) {
    char value[64];
    std::snprintf(value, sizeof value, "%d ,%d ,%d, %d", static_cast<int>(m_settings.port),
                  static_cast<int>(m_settings.baud), static_cast<int>(m_settings.parity),
                  static_cast<int>(m_settings.check));
    platform::Profile().WriteString(TrelSection(), key, value);
}

int CSerialLink::Open() {
    if (m_settings.port == 0) {
        ShowUnlistedPort(m_unlistedPort);
        return -1;
    }
    int32_t error = 0;
    const std::string baud = BaudText(m_settings.baud);
    const int32_t handle = m_port.Open(static_cast<uint16_t>(m_settings.port), baud.c_str(),
                                       static_cast<uint16_t>(m_settings.parity), 0, 0, &error);
    if (handle == -1) {
        ShowPortOpenError(m_settings.port, error);
        return -1;
    }
    m_handle = handle;
    return 0;
}

void CSerialLink::Close() {
    m_port.Close(m_handle);
    m_handle = -1;
}

int CSerialLink::SettingsDialog(CEmuPlc& plc, platform::WindowId owner, const std::string& key) {
    LinkSettingsRecord record(key, plc);
    record.settings = m_settings;
    const int result = platform::RunDialog(record, owner);
    if (result != platform::IDOK) return result;
    m_settings.port = ChoiceOrDefault(kPortChoices, record.settings.port);
    m_settings.baud = ChoiceOrDefault(kBaudChoices, record.settings.baud);
    m_settings.parity = ChoiceOrDefault(kParityChoices, record.settings.parity);
    m_settings.check = ChoiceOrDefault(kCheckChoices, record.settings.check);
    m_unlistedPort = 0;
    m_reader.SetCheck(m_settings.check);
    WriteSettings(key);
    Close();
    if (m_settings.port != 0) Open();
    return result;
}

void CSerialLink::Poll(CEmuPlc& plc) {
    m_plc = &plc;
    if (m_settings.port != 0) Receive();
}

bool CSerialLink::GetByte(uint8_t& b) {
    if (m_handle == -1) return false;
    int32_t got = 0;
    b = m_port.ReadByte(m_handle, &got);
    return got == 1;
}

void CSerialLink::SendByte(uint8_t b) {
    if (m_handle != -1) m_port.WriteByte(m_handle, b);
}

// Every acknowledgement waiting is answered in the same poll, so that a burst of them delays the
// next request by a few ticks rather than one tick each; the byte budget keeps the tick short. A
// frame ends the poll once its request is served.
void CSerialLink::Receive() {
    bool resent = false;
    uint8_t b = 0;
    for (size_t n = 0; n < kPollBytes && GetByte(b); ++n) {
        const FrameReader::Event ev = m_reader.Push(b);
        switch (ev) {
            case FrameReader::kNone:
                break;
            case FrameReader::kStart:
                m_ack = NAK;
                break;
            case FrameReader::kEnq:
                SendByte(DLE);
                SendByte(m_ack);
                break;
            case FrameReader::kAck:  // the peer took the last reply
                m_txlen = 0;
                break;
            case FrameReader::kNak:
                // NAKs queued behind each other all ask for the same reply: it goes out once a poll.
                if (!resent)
                    for (uint16_t i = 0; i < m_txlen; ++i) SendByte(m_tx[i]);
                resent = true;
                break;
            case FrameReader::kFrame:
            case FrameReader::kBadFrame:
                Acknowledge(ev == FrameReader::kFrame);
                return;
        }
    }
}

void CSerialLink::Acknowledge(bool match) {
    m_ack = match ? ACK : NAK;
    SendByte(DLE);
    SendByte(m_ack);
    const std::vector<uint8_t>& rx = m_reader.Body();
    // A frame shorter than its header carries no request: acknowledged, nothing served.
    if (match && rx.size() >= kFrameHeader) {
        std::memset(&m_packet, 0, sizeof m_packet);
        m_packet.dst = rx[0];
        m_packet.src = rx[1];
        m_packet.cmd = rx[2];
        m_packet.sts = rx[3];
        m_packet.tns = static_cast<uint16_t>(rx[4] | (rx[5] << 8));
        // A length beyond the data area stays as received, so that Dispatch refuses the request.
        m_packet.len = static_cast<uint16_t>(rx.size() - kFrameHeader);
        std::memcpy(m_packet.data, rx.data() + kFrameHeader, std::min<size_t>(m_packet.len, proto::kMaxData));
        Dispatch(m_plc);
    }
    // Nothing of a served frame may be checked or served again.
    m_reader.Reset();
}

void CSerialLink::Reply(int32_t n, uint16_t status) {
    CCommandProcessor::Reply(n, status);
    // The base swapped source and destination and set the reply bit: the header goes back as the
    // request's source, its destination, command | 0x40, status and transaction number.
    uint8_t body[kFrameHeader + proto::kMaxData] = {
        static_cast<uint8_t>(m_packet.dst),        static_cast<uint8_t>(m_packet.src),
        static_cast<uint8_t>(m_packet.cmd),        static_cast<uint8_t>(status),
        static_cast<uint8_t>(m_packet.tns & 0xFF), static_cast<uint8_t>(m_packet.tns >> 8)};
    std::memcpy(body + kFrameHeader, m_packet.data, m_packet.len);
    const std::vector<uint8_t> frame = EncodeFrame({body, kFrameHeader + m_packet.len}, m_settings.check);
    // Kept as sent until the peer acknowledges it, for a NAK.
    std::memcpy(m_tx, frame.data(), frame.size());
    m_txlen = static_cast<uint16_t>(frame.size());
    for (uint8_t b : frame) SendByte(b);
}

}  // namespace comm

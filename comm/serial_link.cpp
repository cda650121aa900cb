#include "comm/serial_link.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/serial_settings.h"
#include "platform/ini/profile.h"
#include "platform/strings/string_table.h"
#include "platform/ui/dialogs.h"

using namespace proto;

namespace {

// Reads "port ,baud ,parity, check": four decimal numbers, each but the last followed by a
// comma, blanks allowed around them. A number beyond 32 bits reads as -1 (outside every list).
bool ScanTrel(const std::string& text, int32_t out[4]) {
    const char* p = text.c_str();
    auto blanks = [&p] {
        while (*p == ' ' || *p == '\t') ++p;
    };
    for (int i = 0; i < 4; ++i) {
        blanks();
        bool negative = false;
        if (*p == '-' || *p == '+') negative = *p++ == '-';
        if (*p < '0' || *p > '9') return false;
        int64_t v = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            if (v <= INT32_MAX) v = v * 10 + (*p - '0');
        if (negative) v = -v;
        out[i] = (v > INT32_MAX || v < INT32_MIN) ? -1 : static_cast<int32_t>(v);
        if (i < 3) {
            blanks();
            if (*p++ != ',') return false;
        }
    }
    return true;
}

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
    if (!ScanTrel(line, v)) {
        v[0] = 0;
        v[1] = 1;
        v[2] = 2;
        v[3] = keepCheck ? m_settings.check : 0;
    }
    m_settings.port = ChoiceOrDefault(kPortChoices, v[0]);
    m_settings.baud = ChoiceOrDefault(kBaudChoices, v[1]);
    m_settings.parity = ChoiceOrDefault(kParityChoices, v[2]);
    m_settings.check = ChoiceOrDefault(kCheckChoices, v[3]);
    m_check.SetKind(m_settings.check);
}

void CSerialLink::ResetReceiver() {
    m_ack = NAK;
    m_check.Reset();
    m_received = 0;
    m_rxlen = 0;
    m_txlen = 0;
    m_state = kIdle;
    m_inFrame = false;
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
    if (m_settings.port == 0) return -1;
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
    m_check.SetKind(m_settings.check);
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

void CSerialLink::Receive() {
    uint8_t b = 0;
    while (GetByte(b)) {
        switch (m_state) {
            case kIdle:
                if (b == DLE) m_state = kAfterDle;
                break;
            case kInFrame:
                if (b == DLE)
                    m_state = kAfterDle;
                else
                    PutFrameByte(b);
                break;
            case kAfterDle:
                switch (b) {
                    case STX:
                        m_ack = NAK;
                        m_check.Reset();
                        m_received = 0;
                        m_rxlen = 0;
                        m_inFrame = true;
                        m_state = kInFrame;
                        break;
                    case ETX:
                        // Outside a frame an end would re-check (and serve again) the last one.
                        if (!m_inFrame) {
                            m_state = kIdle;
                            break;
                        }
                        m_check.AddEtx();
                        m_state = kCheck;
                        break;
                    case DLE:
                        if (!m_inFrame) {
                            m_state = kIdle;
                            break;
                        }
                        PutFrameByte(DLE);
                        if (m_inFrame) m_state = kInFrame;
                        break;
                    case ENQ:
                        SendByte(DLE);
                        SendByte(m_ack);
                        m_inFrame = false;
                        m_state = kIdle;
                        return;
                    case ACK:
                        m_txlen = 0;
                        m_inFrame = false;
                        m_state = kIdle;
                        return;
                    case NAK:
                        for (uint16_t i = 0; i < m_txlen; ++i) SendByte(m_tx[i]);
                        m_inFrame = false;
                        m_state = kIdle;
                        return;
                    default:
                        if (!m_inFrame) m_state = kIdle;
                        break;
                }
                break;
            case kCheck:
                m_received = b;
                if (m_check.Kind() == CHECK_CRC) {
                    m_state = kCheckHigh;
                    break;
                }
                Acknowledge();
                m_state = kIdle;
                return;
            case kCheckHigh:
                m_received = static_cast<uint16_t>(m_received | (b << 8));
                Acknowledge();
                m_state = kIdle;
                return;
        }
    }
}

void CSerialLink::PutFrameByte(uint8_t b) {
    if (m_rxlen >= kReceiveSize) {
        // Too long for any request: dropped, and the receiver waits for the next start.
        m_check.Reset();
        m_rxlen = 0;
        m_inFrame = false;
        m_state = kIdle;
        return;
    }
    m_rx[m_rxlen++] = b;
    m_check.Add(b);
}

void CSerialLink::Acknowledge() {
    const bool match = m_check.Matches(m_received);
    m_ack = match ? ACK : NAK;
    SendByte(DLE);
    SendByte(m_ack);
    // A frame shorter than its header carries no request: acknowledged, nothing served.
    if (match && m_rxlen >= kFrameHeader) {
        std::memset(&m_packet, 0, sizeof m_packet);
        m_packet.dst = m_rx[0];
        m_packet.src = m_rx[1];
        m_packet.cmd = m_rx[2];
        m_packet.sts = m_rx[3];
        m_packet.tns = static_cast<uint16_t>(m_rx[4] | (m_rx[5] << 8));
        // A length beyond the data area stays as received, so that Dispatch refuses the request.
        m_packet.len = static_cast<uint16_t>(m_rxlen - kFrameHeader);
        std::memcpy(m_packet.data, m_rx + kFrameHeader, std::min<size_t>(m_packet.len, proto::kMaxData));
        Dispatch(m_plc);
    }
    // Served once: a stray end must find nothing to check again.
    m_rxlen = 0;
    m_check.Reset();
    m_inFrame = false;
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

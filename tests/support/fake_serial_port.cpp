/*
 * Implements the in-memory serial port with one Port entry per handle in m_ports, holding an open
 * flag, queued input, recorded output and escape codes. Open records the call and takes its result
 * from the queued results, else from the handle counter. ReadByte, WriteByte and EscapeFunction
 * act only on an open port. Feed and TakeOutput create the entry when it is missing, so input can
 * be scripted before the handle is opened.
 */
#include "support/fake_serial_port.h"

void FakeSerialPort::Feed(int32_t handle, const std::vector<uint8_t>& bytes) {
    auto& in = m_ports[handle].in;
    in.insert(in.end(), bytes.begin(), bytes.end());
}

size_t FakeSerialPort::Waiting(int32_t handle) const {
    auto it = m_ports.find(handle);
    return it == m_ports.end() ? 0 : it->second.in.size();
}

std::vector<uint8_t> FakeSerialPort::TakeOutput(int32_t handle) {
    std::vector<uint8_t> out;
    out.swap(m_ports[handle].out);
    return out;
}

bool FakeSerialPort::IsOpen(int32_t handle) const {
    auto it = m_ports.find(handle);
    return it != m_ports.end() && it->second.open;
}

int32_t FakeSerialPort::Open(uint16_t port, const char* baud, uint16_t parity, int32_t dataBits,
                             int32_t stopBits, int32_t* error) {
    opens.push_back({port, baud ? baud : "", parity, dataBits, stopBits});
    Result r{m_nextHandle, 0};
    if (!m_openResults.empty()) {
        r = m_openResults.front();
        m_openResults.pop_front();
    }
    // A queued result equal to the counter's next handle also moves the counter on; e.g. queue
    // handle 1 and open twice: the first Open gives 1 and the second gives 2, not 1 again.
    if (r.handle == m_nextHandle) ++m_nextHandle;
    if (error) *error = r.error;
    if (r.handle != -1) m_ports[r.handle].open = true;
    return r.handle;
}

void FakeSerialPort::Close(int32_t handle) {
    closes.push_back(handle);
    auto it = m_ports.find(handle);
    if (it != m_ports.end()) it->second.open = false;
}

uint8_t FakeSerialPort::ReadByte(int32_t handle, int32_t* got) {
    ++reads;
    *got = 0;
    auto it = m_ports.find(handle);
    // A missing, closed or drained port sets got to 0 and returns 0, but the call still counts in
    // reads.
    if (it == m_ports.end() || !it->second.open || it->second.in.empty()) return 0;
    const uint8_t b = it->second.in.front();
    it->second.in.pop_front();
    *got = 1;
    return b;
}

void FakeSerialPort::WriteByte(int32_t handle, uint16_t value) {
    auto it = m_ports.find(handle);
    if (it != m_ports.end() && it->second.open) it->second.out.push_back(static_cast<uint8_t>(value & 0xFF));
}

int32_t FakeSerialPort::EscapeFunction(int32_t handle, int32_t code) {
    auto it = m_ports.find(handle);
    if (it == m_ports.end() || !it->second.open) return 0;
    it->second.escapes.push_back(code);
    return 1;
}

// An in-memory serial port for tests: scripted input per handle, recorded output, escapes,
// opens and closes, and chosen open results.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "comm/serial_port.h"

using comm::ISerialPort;

class FakeSerialPort : public ISerialPort {
public:
    struct OpenCall {
        uint16_t port;
        std::string baud;
        uint16_t parity;
        int32_t dataBits;
        int32_t stopBits;
    };

    // The next Open calls answer these in order: a handle, or -1 with the error code. With none
    // queued an Open succeeds with a new handle (1, 2, ...).
    void QueueOpenResult(int32_t handle, int32_t error = 0) { m_openResults.push_back({handle, error}); }
    void QueueOpenError(int32_t error) { QueueOpenResult(-1, error); }

    // Bytes that the handle's ReadByte delivers next, after what is already waiting.
    void Feed(int32_t handle, const std::vector<uint8_t>& bytes);
    // Bytes still waiting to be read on the handle.
    size_t Waiting(int32_t handle) const;
    // What was written on the handle since the last TakeOutput.
    std::vector<uint8_t> TakeOutput(int32_t handle);
    const std::vector<uint8_t>& Output(int32_t handle) { return m_ports[handle].out; }
    const std::vector<int32_t>& Escapes(int32_t handle) { return m_ports[handle].escapes; }
    bool IsOpen(int32_t handle) const;

    std::vector<OpenCall> opens;
    std::vector<int32_t> closes;  // every Close call, -1 included
    int32_t reads = 0;            // ReadByte calls, to show that a caller stops reading

    int32_t Open(uint16_t port, const char* baud, uint16_t parity, int32_t dataBits, int32_t stopBits,
                 int32_t* error) override;
    void Close(int32_t handle) override;
    uint8_t ReadByte(int32_t handle, int32_t* got) override;
    void WriteByte(int32_t handle, uint16_t value) override;
    int32_t EscapeFunction(int32_t handle, int32_t code) override;

private:
    struct Port {
        bool open = false;
        std::deque<uint8_t> in;
        std::vector<uint8_t> out;
        std::vector<int32_t> escapes;
    };
    struct Result {
        int32_t handle;
        int32_t error;
    };
    std::map<int32_t, Port> m_ports;
    std::deque<Result> m_openResults;
    int32_t m_nextHandle = 1;
};

// The five port operations of the link library behind one interface, so that the serial link and
// the channel-0 port can be driven by an in-memory port in tests.
#pragma once

#include <cstdint>

namespace comm {

// Contract: the operations of tessaloc/tessaloc.h. Open returns a handle, or -1 with *error set
// to a device error code (-1 no device, -2 in use, -4 no memory, -10 unavailable). Close does
// nothing for -1 and unknown handles. ReadByte never waits: the next received byte with *got = 1,
// or 0 with *got = 0. WriteByte sends the low 8 bits and never blocks. EscapeFunction sets or
// clears RTS (3, 4) or DTR (5, 6) and returns 1 when the line changed. Used on the UI thread.
class ISerialPort {
public:
    virtual ~ISerialPort() = default;
    virtual int32_t Open(uint16_t port, const char* baud, uint16_t parity, int32_t dataBits, int32_t stopBits,
                         int32_t* error) = 0;
    virtual void Close(int32_t handle) = 0;
    virtual uint8_t ReadByte(int32_t handle, int32_t* got) = 0;
    virtual void WriteByte(int32_t handle, uint16_t value) = 0;
    virtual int32_t EscapeFunction(int32_t handle, int32_t code) = 0;
};

// The real ports: devices mapped by the link library ($TESSALOC_COM<n>, else /dev/ttyS<n-1>).
class TessalocSerialPort final : public ISerialPort {
public:
    int32_t Open(uint16_t port, const char* baud, uint16_t parity, int32_t dataBits, int32_t stopBits,
                 int32_t* error) override;
    void Close(int32_t handle) override;
    uint8_t ReadByte(int32_t handle, int32_t* got) override;
    void WriteByte(int32_t handle, uint16_t value) override;
    int32_t EscapeFunction(int32_t handle, int32_t code) override;
};

// The link library's ports, which serial objects use unless they are given others.
ISerialPort& SerialPort();

}  // namespace comm

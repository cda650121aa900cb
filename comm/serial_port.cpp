/*
 * Forwards each ISerialPort operation unchanged to the matching Tessaloc library call. One
 * stateless TessalocSerialPort lives for the whole program, and SerialPort returns it by
 * reference.
 */
#include "comm/serial_port.h"

#include "tessaloc/tessaloc.h"

namespace comm {

int32_t TessalocSerialPort::Open(uint16_t port, const char* baud, uint16_t parity, int32_t dataBits,
                                 int32_t stopBits, int32_t* error) {
    return TessalocOpenPort(port, baud, parity, dataBits, stopBits, error);
}

void TessalocSerialPort::Close(int32_t handle) { TessalocClosePort(handle); }

uint8_t TessalocSerialPort::ReadByte(int32_t handle, int32_t* got) { return TessalocReadByte(handle, got); }

void TessalocSerialPort::WriteByte(int32_t handle, uint16_t value) { TessalocWriteByte(handle, value); }

int32_t TessalocSerialPort::EscapeFunction(int32_t handle, int32_t code) {
    return TessalocEscapeFunction(handle, code);
}

namespace {
// Has no state, so one static instance serves every caller.
TessalocSerialPort g_tessalocPort;
}  // namespace

ISerialPort& SerialPort() { return g_tessalocPort; }

}  // namespace comm

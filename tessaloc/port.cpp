// Serial side of the link library: ports opened exclusively with termios, reads
// that never wait and writes that never block the service tick.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tessaloc/serial_device.h"
#include "tessaloc/tessaloc.h"

namespace tessaloc {

namespace {

// Bytes the device would not take at once wait here; beyond this they are dropped.
constexpr size_t kMaxBacklog = 4096;
// Reads fetch up to this many bytes at once into Port::in. TessalocReadByte then hands them out
// one at a time, so a burst of serial input costs one read call per 256 bytes.
constexpr size_t kReadChunk = 256;

// State kept for each handle. fd comes from OpenSerialDevice. in holds the bytes already read, and
// inPos points to the next one to return. out holds the bytes the device has not yet accepted; it
// grows only while smaller than kMaxBacklog.
struct Port {
    int fd = -1;
    std::vector<uint8_t> in;
    size_t inPos = 0;
    std::vector<uint8_t> out;
};

// Guards g_ports and g_nextHandle. Every entry point holds it for its whole body, so a flush, read
// or write on one port never interleaves with another call.
std::mutex g_mu;
std::map<int32_t, Port> g_ports;
// Handles start at 1, so a valid handle is never -1, the failure value of TessalocOpenPort.
int32_t g_nextHandle = 1;

// When the variable TESSALOC_COM<N> is set and not empty, its value is the device path. Otherwise
// the path is the Nth ttyS device counted from zero; for example, port 3 gives /dev/ttyS2.
std::string DevicePath(uint16_t port) {
    const std::string var = "TESSALOC_COM" + std::to_string(port);
    if (const char* dev = std::getenv(var.c_str()); dev && *dev) return dev;
    return "/dev/ttyS" + std::to_string(port - 1);
}

// Sends what the device takes now; the rest waits for the next call.
void Flush(Port& p) {
    // A write that takes only part of the bytes advances done, and EINTR retries the write. Any
    // other failure stops the loop, such as EAGAIN on this non-blocking descriptor when the device
    // is full. Only the bytes actually sent are erased from the front. For example, with 10 bytes
    // queued, a write that takes 6 and is then refused leaves 4 for the next call.
    size_t done = 0;
    while (done < p.out.size()) {
        const ssize_t n = write(p.fd, p.out.data() + done, p.out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += size_t(n);
    }
    p.out.erase(p.out.begin(), p.out.begin() + long(done));
}

}  // namespace

}  // namespace tessaloc

using namespace tessaloc;

extern "C" {

// The device is opened and checked before the lock is taken. The lock covers only the choice of
// handle and the insertion into the table.
int32_t TessalocOpenPort(uint16_t port, const char* baud, uint16_t parity, int32_t dataBits, int32_t stopBits,
                         int32_t* error) {
    int32_t dummy = 0;
    int32_t& err = error ? *error : dummy;
    // Ports are numbered from 1, so there is no device for 0.
    if (port == 0) {
        err = TESSALOC_ERR_NODEVICE;
        return -1;
    }
    const std::string path = DevicePath(port);
    const int fd = tessaloc::OpenSerialDevice(path.c_str(), baud, parity, dataBits, stopBits, &err);
    if (fd < 0) return -1;
    std::lock_guard lk(g_mu);
    // Once the counter is no longer positive it restarts at 1. The loop that follows skips handles
    // still open, so a restarted counter never gives out a live handle a second time.
    if (g_nextHandle <= 0) g_nextHandle = 1;
    while (g_ports.count(g_nextHandle)) ++g_nextHandle;
    const int32_t handle = g_nextHandle++;
    Port p;
    p.fd = fd;
    g_ports.emplace(handle, std::move(p));
    err = 0;
    return handle;
}

// Closing drops the buffered input and any queued output that was not yet sent.
void TessalocClosePort(int32_t handle) {
    std::lock_guard lk(g_mu);
    auto it = g_ports.find(handle);
    if (it == g_ports.end()) return;
    tessaloc::CloseSerialDevice(it->second.fd);
    g_ports.erase(it);
}

uint8_t TessalocReadByte(int32_t handle, int32_t* got) {
    int32_t dummy = 0;
    int32_t& g = got ? *got : dummy;
    g = 0;
    std::lock_guard lk(g_mu);
    auto it = g_ports.find(handle);
    if (it == g_ports.end()) return 0;
    Port& p = it->second;
    // Queued output is pushed out here too, so a caller that only reads still drains its earlier
    // writes.
    if (!p.out.empty()) Flush(p);
    if (p.inPos >= p.in.size()) {
        p.in.resize(kReadChunk);
        p.inPos = 0;
        const ssize_t n = read(p.fd, p.in.data(), kReadChunk);
        // The buffer is shrunk to the count actually read, so inPos < in.size() means bytes are
        // left. For example, a read of 3 bytes serves this call and the next two before the device
        // is read again. A read that returns 0 or fails leaves the buffer empty, and *got stays 0.
        p.in.resize(n > 0 ? size_t(n) : 0);
        if (n <= 0) return 0;
    }
    g = 1;
    return p.in[p.inPos++];
}

void TessalocWriteByte(int32_t handle, uint16_t value) {
    std::lock_guard lk(g_mu);
    auto it = g_ports.find(handle);
    if (it == g_ports.end()) return;
    Port& p = it->second;
    // Once 4096 bytes are waiting, this byte is dropped. The flush is still tried, so the backlog
    // can shrink.
    if (p.out.size() < kMaxBacklog) p.out.push_back(uint8_t(value & 0xFF));
    Flush(p);
}

int32_t TessalocEscapeFunction(int32_t handle, int32_t code) {
    std::lock_guard lk(g_mu);
    auto it = g_ports.find(handle);
    if (it == g_ports.end()) return 0;
    int bits = 0;
    unsigned long req = 0;
    switch (code) {
        case TESSALOC_SETRTS:
            bits = TIOCM_RTS;
            req = TIOCMBIS;
            break;
        case TESSALOC_CLRRTS:
            bits = TIOCM_RTS;
            req = TIOCMBIC;
            break;
        case TESSALOC_SETDTR:
            bits = TIOCM_DTR;
            req = TIOCMBIS;
            break;
        case TESSALOC_CLRDTR:
            bits = TIOCM_DTR;
            req = TIOCMBIC;
            break;
        default:
            return 0;
    }
    // The result is 1 when the ioctl that sets or clears the modem bit succeeds. Unknown codes and
    // unknown handles return 0 before any ioctl is made.
    return ioctl(it->second.fd, req, &bits) == 0 ? 1 : 0;
}

}  // extern "C"

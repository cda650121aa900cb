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

#include "tessaloc/tessaloc.h"

namespace {

// Bytes the device would not take at once wait here; beyond this they are dropped.
constexpr size_t kMaxBacklog = 4096;
constexpr size_t kReadChunk = 256;

struct Port {
    int fd = -1;
    std::vector<uint8_t> in;
    size_t inPos = 0;
    std::vector<uint8_t> out;
};

std::mutex g_mu;
std::map<int32_t, Port> g_ports;
int32_t g_nextHandle = 1;

int32_t DeviceError(int err) {
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return TESSALOC_ERR_NODEVICE;
        case EBUSY:
        case EAGAIN:
            return TESSALOC_ERR_INUSE;
        case ENOMEM:
            return TESSALOC_ERR_MEMORY;
        default:
            return TESSALOC_ERR_UNAVAILABLE;
    }
}

bool BaudFromText(const char* text, speed_t* speed) {
    static const struct {
        const char* text;
        speed_t speed;
    } kRates[] = {{"19200", B19200}, {"9600", B9600}, {"4800", B4800}, {"2400", B2400},
                  {"1200", B1200},   {"600", B600},   {"300", B300}};
    if (!text) return false;
    for (const auto& r : kRates)
        if (std::strcmp(text, r.text) == 0) {
            *speed = r.speed;
            return true;
        }
    return false;
}

std::string DevicePath(uint16_t port) {
    const std::string var = "TESSALOC_COM" + std::to_string(port);
    if (const char* dev = std::getenv(var.c_str()); dev && *dev) return dev;
    return "/dev/ttyS" + std::to_string(port - 1);
}

// Sends what the device takes now; the rest waits for the next call.
void Flush(Port& p) {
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

extern "C" {

int32_t TessalocOpenPort(uint16_t port, const char* baud, uint16_t parity, int32_t dataBits, int32_t stopBits,
                         int32_t* error) {
    int32_t dummy = 0;
    int32_t& err = error ? *error : dummy;
    speed_t speed = 0;
    if (port == 0) {
        err = TESSALOC_ERR_NODEVICE;
        return -1;
    }
    if (!BaudFromText(baud, &speed) || parity > 2 || dataBits < 0 || dataBits > 1 || stopBits < 0 ||
        stopBits > 1) {
        err = TESSALOC_ERR_UNAVAILABLE;
        return -1;
    }
    const std::string path = DevicePath(port);
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        err = DeviceError(errno);
        return -1;
    }
    // Exclusive mode belongs to the terminal, not to this descriptor: lift it only when we set it.
    bool exclusive = false;
    auto fail = [&](int32_t code) {
        if (exclusive) ioctl(fd, TIOCNXCL);
        close(fd);
        err = code;
        return -1;
    };
    // The advisory lock also keeps a privileged second opener out, which TIOCEXCL does not.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK ? TESSALOC_ERR_INUSE : DeviceError(errno));
    termios t{};
    if (tcgetattr(fd, &t) != 0) return fail(TESSALOC_ERR_UNAVAILABLE);
    exclusive = ioctl(fd, TIOCEXCL) == 0;
    cfmakeraw(&t);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD | (dataBits == 0 ? CS8 : CS7);
    if (parity == 0)
        t.c_cflag |= PARENB;
    else if (parity == 1)
        t.c_cflag |= PARENB | PARODD;
    if (stopBits == 1) t.c_cflag |= CSTOPB;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0 || tcsetattr(fd, TCSANOW, &t) != 0)
        return fail(TESSALOC_ERR_UNAVAILABLE);
    std::lock_guard lk(g_mu);
    if (g_nextHandle <= 0) g_nextHandle = 1;
    while (g_ports.count(g_nextHandle)) ++g_nextHandle;
    const int32_t handle = g_nextHandle++;
    Port p;
    p.fd = fd;
    g_ports.emplace(handle, std::move(p));
    err = 0;
    return handle;
}

void TessalocClosePort(int32_t handle) {
    std::lock_guard lk(g_mu);
    auto it = g_ports.find(handle);
    if (it == g_ports.end()) return;
    ioctl(it->second.fd, TIOCNXCL);
    close(it->second.fd);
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
    if (!p.out.empty()) Flush(p);
    if (p.inPos >= p.in.size()) {
        p.in.resize(kReadChunk);
        p.inPos = 0;
        const ssize_t n = read(p.fd, p.in.data(), kReadChunk);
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
    return ioctl(it->second.fd, req, &bits) == 0 ? 1 : 0;
}

}  // extern "C"

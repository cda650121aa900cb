// Opening a serial device with the link library's settings, shared by the library's ports and
// the command-line client. Header-only so that the library links nothing of ours.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "tessaloc/tessaloc.h"

namespace tessaloc {

inline int32_t DeviceError(int err) {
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

inline bool BaudFromText(const char* text, speed_t* speed) {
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

// Raw bytes with the given speed, parity index (0 even, 1 odd, 2 none), data-bits index (0 eight,
// 1 seven) and stop-bits index (0 one, 1 two); reads never wait.
inline bool SetLineSettings(termios& t, speed_t speed, uint16_t parity, int32_t dataBits, int32_t stopBits) {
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
    return cfsetispeed(&t, speed) == 0 && cfsetospeed(&t, speed) == 0;
}

// True when `fd` is the terminal side of a pseudo-terminal pair (the device numbers the kernel
// gives them: 136-143, and 3 for the old-style pairs).
inline bool IsPseudoTerminal(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned int m = major(st.st_rdev);
    return (m >= 136 && m <= 143) || m == 3;
}

// A pseudo-terminal carries eight data bits without parity: the kernel turns any other data bits
// and parity asked of it into those, so they are what is asked. Asked otherwise, the read-back
// would refuse the terminal; the C library's own check refuses it too whenever nothing else
// changed, which, since the terminal keeps its settings while its other side stays open, is every
// open after the first with the same speed.
inline void PseudoTerminalSettings(termios& t) {
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD);
    t.c_cflag |= CS8;
}

// Sets `t` on the terminal `fd`; false when it is refused or the terminal did not keep the data
// bits and parity asked for (a port that cannot do them). The check is made here on every call:
// the C library's own, where it has one, passes a refused parity when the same call changed
// anything else, such as the speed, and fails it otherwise.
inline bool ApplyLineSettings(int fd, const termios& t) {
    if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
    termios kept{};
    if (tcgetattr(fd, &kept) != 0) return false;
    const tcflag_t mask = CSIZE | PARENB | ((t.c_cflag & PARENB) ? PARODD : 0);
    return (kept.c_cflag & mask) == (t.c_cflag & mask);
}

// Opens `path` non-blocking, exclusively (an advisory lock and, where allowed, the terminal's
// exclusive mode), raw, with the baud text, parity index (0 even, 1 odd, 2 none), data-bits
// index (0 eight, 1 seven) and stop-bits index (0 one, 1 two); a pseudo-terminal gets eight
// data bits without parity, whatever is asked. Returns the descriptor, or -1 with *error set to a
// TESSALOC_ERR_ code.
inline int OpenSerialDevice(const char* path, const char* baud, uint16_t parity, int32_t dataBits,
                            int32_t stopBits, int32_t* error) {
    speed_t speed = 0;
    if (!BaudFromText(baud, &speed) || parity > 2 || dataBits < 0 || dataBits > 1 || stopBits < 0 ||
        stopBits > 1) {
        *error = TESSALOC_ERR_UNAVAILABLE;
        return -1;
    }
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = DeviceError(errno);
        return -1;
    }
    // Exclusive mode belongs to the terminal, not to this descriptor: lift it only when we set it.
    bool exclusive = false;
    auto fail = [&](int32_t code) {
        if (exclusive) ioctl(fd, TIOCNXCL);
        close(fd);
        *error = code;
        return -1;
    };
    // The advisory lock also keeps a privileged second opener out, which TIOCEXCL does not.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK ? TESSALOC_ERR_INUSE : DeviceError(errno));
    termios t{};
    if (tcgetattr(fd, &t) != 0) return fail(TESSALOC_ERR_UNAVAILABLE);
    exclusive = ioctl(fd, TIOCEXCL) == 0;
    if (!SetLineSettings(t, speed, parity, dataBits, stopBits)) return fail(TESSALOC_ERR_UNAVAILABLE);
    if (IsPseudoTerminal(fd)) PseudoTerminalSettings(t);
    if (!ApplyLineSettings(fd, t)) return fail(TESSALOC_ERR_UNAVAILABLE);
    *error = 0;
    return fd;
}

// Gives a device opened by OpenSerialDevice back.
inline void CloseSerialDevice(int fd) {
    if (fd < 0) return;
    ioctl(fd, TIOCNXCL);
    close(fd);
}

}  // namespace tessaloc

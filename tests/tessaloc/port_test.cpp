#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/hang_bound.h"
#include "tessaloc/serial_device.h"
#include "tessaloc/tessaloc.h"

namespace {

const int kSafetyMs = olvtest::HangBoundMs();

// A pseudo-terminal whose slave stands in for COM<port>.
class PtyPort {
public:
    explicit PtyPort(uint16_t port) : m_port(port), m_var("TESSALOC_COM" + std::to_string(port)) {
        char name[128] = {};
        EXPECT_EQ(openpty(&m_master, &m_slave, name, nullptr, nullptr), 0);
        // Keep the slave open only through the library; the master stays with the test.
        close(m_slave);
        m_slave = -1;
        m_name = name;
        setenv(m_var.c_str(), name, 1);
    }
    ~PtyPort() {
        unsetenv(m_var.c_str());
        close(m_master);
    }
    int master() const { return m_master; }
    // Opens the port at 9600 baud, no parity, eight data bits, one stop bit.
    int32_t Open(int32_t* error = nullptr) const {
        int32_t err = 0;
        const int32_t h = TessalocOpenPort(m_port, "9600", 2, 0, 0, error ? error : &err);
        return h;
    }
    const std::string& name() const { return m_name; }

    std::vector<uint8_t> ReadMaster(size_t n) {
        std::vector<uint8_t> got;
        while (got.size() < n) {
            pollfd pf{m_master, POLLIN, 0};
            if (poll(&pf, 1, kSafetyMs) <= 0) break;
            uint8_t b[64];
            const ssize_t r = read(m_master, b, std::min(sizeof b, n - got.size()));
            if (r <= 0) break;
            got.insert(got.end(), b, b + r);
        }
        return got;
    }

private:
    uint16_t m_port;
    std::string m_var;
    std::string m_name;
    int m_master = -1;
    int m_slave = -1;
};

// The descriptor this process holds on the device `name` (the one the library opened).
int OpenedDescriptor(const std::string& name) {
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path(), ec) == name)
            return std::atoi(e.path().filename().c_str());
    }
    return -1;
}

// Reads as the scan slice does until the expected count arrived; between reads it waits for the
// device to have input (the bytes are in flight through the line discipline), so the deadline is
// only a safety net.
std::vector<uint8_t> ReadPort(int32_t h, const std::string& device, size_t n) {
    const int fd = OpenedDescriptor(device);
    EXPECT_GE(fd, 0) << device;
    std::vector<uint8_t> got;
    while (got.size() < n) {
        int32_t ok = 0;
        const uint8_t b = TessalocReadByte(h, &ok);
        if (ok) {
            got.push_back(b);
            continue;
        }
        pollfd pf{fd, POLLIN, 0};
        if (fd < 0 || poll(&pf, 1, kSafetyMs) <= 0) break;
    }
    return got;
}

TEST(Port, BytesTravelBothWays) {
    PtyPort pty(3);
    int32_t err = 99;
    const int32_t h = pty.Open(&err);
    ASSERT_NE(h, -1);
    EXPECT_EQ(err, 0);

    int32_t got = 7;
    EXPECT_EQ(TessalocReadByte(h, &got), 0);
    EXPECT_EQ(got, 0) << "nothing waiting: returns at once";

    const uint8_t out[] = {0x10, 0x02, 0x00, 0xFF, 0x10, 0x03};
    ASSERT_EQ(write(pty.master(), out, sizeof out), ssize_t(sizeof out));
    EXPECT_EQ(ReadPort(h, pty.name(), sizeof out), std::vector<uint8_t>(out, out + sizeof out));

    for (uint16_t v : {0x0141, 0x0042, 0xFF10}) TessalocWriteByte(h, v);
    EXPECT_EQ(pty.ReadMaster(3), (std::vector<uint8_t>{0x41, 0x42, 0x10}));
    TessalocClosePort(h);
}

struct LineRow {
    int32_t stop;
    const char* baud;
    speed_t speed;
};

// A pseudo-terminal keeps speed and stop bits but always reports eight data bits
// without parity, so only those two can be seen here.
TEST(Port, LineSettingsReachTheDevice) {
    const LineRow rows[] = {
        {0, "19200", B19200}, {1, "9600", B9600}, {0, "4800", B4800}, {1, "2400", B2400},
        {0, "1200", B1200},   {1, "600", B600},   {0, "300", B300},
    };
    for (const auto& r : rows) {
        PtyPort pty(4);
        int32_t err = 0;
        const int32_t h = TessalocOpenPort(4, r.baud, 1, 1, r.stop, &err);
        ASSERT_NE(h, -1) << r.baud;
        termios t{};
        ASSERT_EQ(tcgetattr(pty.master(), &t), 0);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, r.stop == 1) << r.baud;
        EXPECT_EQ(cfgetospeed(&t), r.speed) << r.baud;
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << "raw mode";
        TessalocClosePort(h);
    }
}

// The terminal keeps its settings between openers while the other side stays open, so each open
// after the first asks for what the terminal already holds. Every open must succeed whatever
// parity and data bits the settings name.
TEST(Port, PseudoTerminalOpensWithEveryParityTimeAfterTime) {
    struct Row {
        const char* label;
        uint16_t parity;
        int32_t dataBits;
    };
    const Row rows[] = {
        {"none", 2, 0}, {"odd", 1, 0}, {"even", 0, 0}, {"even, seven bits", 0, 1}, {"none", 2, 0}};
    PtyPort pty(9);
    for (const Row& r : rows)
        for (int open = 1; open <= 3; ++open) {
            int32_t err = 0;
            const int32_t h = TessalocOpenPort(9, "9600", r.parity, r.dataBits, 0, &err);
            ASSERT_NE(h, -1) << r.label << ", open " << open << ", error " << err;
            termios t{};
            ASSERT_EQ(tcgetattr(pty.master(), &t), 0);
            EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD), tcflag_t(CS8)) << r.label << ", open " << open;
            TessalocClosePort(h);
        }
}

TEST(SerialDevice, PseudoTerminalsAreToldApart) {
    PtyPort pty(10);
    const int tty = open(pty.name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(tty, 0);
    EXPECT_TRUE(tessaloc::IsPseudoTerminal(tty));
    close(tty);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(null, 0);
    EXPECT_FALSE(tessaloc::IsPseudoTerminal(null));
    close(null);
    EXPECT_FALSE(tessaloc::IsPseudoTerminal(-1));
}

// A port that does not keep the parity asked for is refused on every open: whether the same call
// changed anything else, such as the speed, makes no difference. A pseudo-terminal, which drops
// parity, stands in for such a port.
TEST(SerialDevice, PortThatDropsTheParityIsRefusedEveryTime) {
    PtyPort pty(11);
    const int tty = open(pty.name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(tty, 0);
    struct Row {
        const char* label;
        speed_t speed;
        uint16_t parity;
        int32_t dataBits;
        bool kept;
    };
    const Row rows[] = {
        {"no parity, a new speed", B9600, 2, 0, true},   {"no parity, the same speed", B9600, 2, 0, true},
        {"even, a new speed", B19200, 0, 0, false},      {"even, the same speed", B19200, 0, 0, false},
        {"odd, a new speed", B4800, 1, 0, false},        {"odd, the same speed", B4800, 1, 0, false},
        {"seven bits, a new speed", B2400, 2, 1, false}, {"seven bits, the same speed", B2400, 2, 1, false}};
    for (const Row& r : rows) {
        termios t{};
        ASSERT_EQ(tcgetattr(tty, &t), 0);
        ASSERT_TRUE(tessaloc::SetLineSettings(t, r.speed, r.parity, r.dataBits, 0));
        EXPECT_EQ(tessaloc::ApplyLineSettings(tty, t), r.kept) << r.label;
        // Asked as a pseudo-terminal is, the same settings are kept.
        tessaloc::PseudoTerminalSettings(t);
        EXPECT_TRUE(tessaloc::ApplyLineSettings(tty, t)) << r.label;
    }
    close(tty);
}

TEST(Port, OpenIsExclusive) {
    PtyPort pty(5);
    int32_t err = 0;
    const int32_t h = pty.Open();
    ASSERT_NE(h, -1);
    EXPECT_EQ(pty.Open(&err), -1);
    EXPECT_EQ(err, TESSALOC_ERR_INUSE);
    // A refused opener must not lift the holder's exclusive mode on its way out.
    const int probe = open(pty.name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe >= 0) {
        int exclusive = 0;
        ASSERT_EQ(ioctl(probe, TIOCGEXCL, &exclusive), 0);
        EXPECT_NE(exclusive, 0) << "the holder's port is exclusive still";
        close(probe);
    }
    TessalocClosePort(h);
    const int32_t again = pty.Open();
    EXPECT_NE(again, -1) << "free again after close";
    TessalocClosePort(again);
}

struct OpenErrorRow {
    const char* label;
    uint16_t port;
    const char* device;  // null: no variable set
    const char* baud;
    uint16_t parity;
    int32_t data, stop;
    int32_t error;
};

TEST(Port, OpenFailuresNameTheirCause) {
    std::string name = (std::filesystem::temp_directory_path() / "portXXXXXX").string();
    const int fd = mkstemp(name.data());
    const char* tmpl = name.c_str();
    ASSERT_GE(fd, 0);
    close(fd);
    const OpenErrorRow rows[] = {
        {"missing device", 6, "/nonexistent/tty", "9600", 2, 0, 0, TESSALOC_ERR_NODEVICE},
        {"default device name of a high port", 250, nullptr, "9600", 2, 0, 0, TESSALOC_ERR_NODEVICE},
        {"port 0", 0, nullptr, "9600", 2, 0, 0, TESSALOC_ERR_NODEVICE},
        {"not a terminal", 6, tmpl, "9600", 2, 0, 0, TESSALOC_ERR_UNAVAILABLE},
        {"unknown baud", 6, tmpl, "115200", 2, 0, 0, TESSALOC_ERR_UNAVAILABLE},
        {"no baud", 6, tmpl, nullptr, 2, 0, 0, TESSALOC_ERR_UNAVAILABLE},
        {"parity index", 6, tmpl, "9600", 3, 0, 0, TESSALOC_ERR_UNAVAILABLE},
        {"data-bits index", 6, tmpl, "9600", 2, 2, 0, TESSALOC_ERR_UNAVAILABLE},
        {"stop-bits index", 6, tmpl, "9600", 2, 0, -1, TESSALOC_ERR_UNAVAILABLE},
    };
    for (const auto& r : rows) {
        const std::string var = "TESSALOC_COM" + std::to_string(r.port);
        if (r.device)
            setenv(var.c_str(), r.device, 1);
        else
            unsetenv(var.c_str());
        int32_t err = 0;
        EXPECT_EQ(TessalocOpenPort(r.port, r.baud, r.parity, r.data, r.stop, &err), -1) << r.label;
        EXPECT_EQ(err, r.error) << r.label;
        unsetenv(var.c_str());
    }
    unlink(tmpl);
}

TEST(Port, UnknownHandlesAreIgnored) {
    TessalocClosePort(-1);
    int32_t got = 5;
    EXPECT_EQ(TessalocReadByte(-1, &got), 0);
    EXPECT_EQ(got, 0);
    TessalocWriteByte(12345, 0x41);
    EXPECT_EQ(TessalocEscapeFunction(-1, TESSALOC_SETRTS), 0);
}

TEST(Port, EscapeCodesOutsideTheFourChangeNothing) {
    PtyPort pty(7);
    const int32_t h = pty.Open();
    ASSERT_NE(h, -1);
    for (int32_t code : {0, 1, 2, 7, -3}) EXPECT_EQ(TessalocEscapeFunction(h, code), 0) << code;
    // A pseudo-terminal has no modem lines; the call must still return.
    for (int32_t code : {TESSALOC_SETRTS, TESSALOC_CLRRTS, TESSALOC_SETDTR, TESSALOC_CLRDTR})
        (void)TessalocEscapeFunction(h, code);
    TessalocClosePort(h);
}

TEST(Port, WritesNeverBlockWhenNobodyReads) {
    PtyPort pty(8);
    const int32_t h = pty.Open();
    ASSERT_NE(h, -1);
    // Far more than the terminal buffers: the surplus is dropped, the caller goes on.
    for (int i = 0; i < 200000; ++i) TessalocWriteByte(h, uint16_t(i));
    TessalocClosePort(h);
}

}  // namespace

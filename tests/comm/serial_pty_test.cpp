// The serial link on real pseudo-terminals: the link opens the terminal side through the link
// library ($TESSALOC_COM<n>), the test plays the peer on the other side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "comm/serial_frame.h"
#include "comm/serial_link.h"
#include "image/emu_plc.h"
#include "platform/ini/profile.h"
#include "platform/ui/ui_services.h"
#include "support/recording_ui_services.h"
#include "tessaloc/serial_device.h"
#include "test_station.h"

using namespace image;
using namespace comm;

namespace {

using Bytes = std::vector<uint8_t>;
using comm::proto::FrameReader;

// One pseudo-terminal pair, its terminal side named by $TESSALOC_COM<n>.
class Pty {
public:
    // openpty fills name with the terminal side's path, which goes into $TESSALOC_COM<n> so the
    // link opens that device; on failure m_peer stays -1 and Ok() reports it.
    explicit Pty(int com) : m_com(com) {
        char name[128] = {};
        if (openpty(&m_peer, &m_tty, name, nullptr, nullptr) != 0) return;
        m_path = name;
        setenv(Var().c_str(), name, 1);
    }
    // Removes the variable and closes whichever ends openpty opened.
    ~Pty() {
        unsetenv(Var().c_str());
        if (m_peer >= 0) close(m_peer);
        if (m_tty >= 0) close(m_tty);
    }
    bool Ok() const { return m_peer >= 0; }
    // The test writes as the peer; a short write fails the test.
    void Write(const Bytes& b) const { ASSERT_EQ(write(m_peer, b.data(), b.size()), ssize_t(b.size())); }
    // What the link sent, read until `done` says enough or nothing more comes. `poll` runs the link
    // between reads, since it only serves bytes the terminal already holds.
    template <class Done, class Serve>
    Bytes ReadUntil(Done done, Serve serve) const {
        Bytes got;
        // At most 500 rounds of a 10 ms wait, about five seconds, end the read if the link never
        // answers; serve runs before each wait so that bytes the test wrote get polled in.
        for (int round = 0; round < 500 && !done(got); ++round) {
            serve();
            pollfd p{m_peer, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            uint8_t buf[512];
            const ssize_t n = read(m_peer, buf, sizeof buf);
            if (n > 0) got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    // Reads from the terminal side, where the link set its line settings.
    termios Attributes() const {
        termios t{};
        tcgetattr(m_tty, &t);
        return t;
    }

private:
    std::string Var() const { return "TESSALOC_COM" + std::to_string(m_com); }
    int m_com;
    int m_peer = -1;
    int m_tty = -1;
    std::string m_path;
};

// The acknowledgement and the reply frame's header and data, once both have come.
struct Answer {
    bool acked = false;
    bool replied = false;
    Bytes reply;
};
// Feeds the bytes through a fresh FrameReader: an ACK anywhere sets acked, and each complete frame
// replaces reply, so the last frame wins.
Answer Parse(const Bytes& bytes, int32_t check = comm::proto::CHECK_BCC) {
    Answer a;
    FrameReader reader(check);
    for (uint8_t b : bytes) {
        const auto ev = reader.Push(b);
        if (ev == FrameReader::kAck) a.acked = true;
        if (ev == FrameReader::kFrame) {
            a.replied = true;
            a.reply = reader.Body();
        }
    }
    return a;
}

Bytes Request(uint8_t cmd, const Bytes& data, uint16_t tns = 0x1234) {
    // Two fixed bytes, the command, a zero, then the transaction number low byte first; the
    // default 0x1234 appears as 0x34 0x12 in replies.
    Bytes body = {1, 0, cmd, 0, uint8_t(tns), uint8_t(tns >> 8)};
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

class SerialPtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetProfile(&m_ini);
        platform::SetUi(&m_ui);
    }
    void TearDown() override {
        m_links.clear();
        m_plcs.clear();
        platform::SetUi(nullptr);
        platform::SetProfile(nullptr);
    }
    // A station with N7:0 = n7, whose link has the [Trel] line `trel`, opened.
    std::pair<CEmuPlc*, CSerialLink*> Station(const std::string& key, const std::string& trel, uint16_t n7) {
        // The line is stored before the link is built. Open's result is not checked here, so tests
        // check Handle() or the UI boxes.
        m_ini.WriteString("Trel", key, trel);
        auto plc = std::make_unique<CEmuPlc>(key);
        EXPECT_TRUE(FillTestStation(*plc));
        // Sets the first word of data file 7, the N7:0 value that typed reads return.
        plc->GetDataFile(7).m_start.get()[0] = n7;
        // With no port argument, the link opens the device the link library finds through
        // $TESSALOC_COM<n>.
        auto link = std::make_unique<CSerialLink>(key);
        link->Open();
        // The objects live in unique_ptrs, so the returned raw pointers stay valid as the vectors
        // grow, until TearDown clears the links first.
        m_plcs.push_back(std::move(plc));
        m_links.push_back(std::move(link));
        return {m_plcs.back().get(), m_links.back().get()};
    }
    Answer Exchange(const Pty& pty, CSerialLink& link, CEmuPlc& plc, const Bytes& body,
                    int32_t check = comm::proto::CHECK_BCC) {
        // Writes the whole frame at once, then polls the link between reads until the bytes
        // received parse as a reply frame.
        pty.Write(comm::proto::EncodeFrame(body, check));
        const Bytes got =
            pty.ReadUntil([&](const Bytes& b) { return Parse(b, check).replied; }, [&] { link.Poll(plc); });
        return Parse(got, check);
    }

    platform::MemoryProfile m_ini;
    olvtest::RecordingUiServices m_ui;
    std::vector<std::unique_ptr<CEmuPlc>> m_plcs;
    std::vector<std::unique_ptr<CSerialLink>> m_links;
};

TEST_F(SerialPtyTest, StationAnswersAnEchoAndATypedRead) {
    Pty pty(1);
    ASSERT_TRUE(pty.Ok());
    auto [plc, link] = Station("/WORK/LINE1.KWD(05)", "1 ,0 ,2, 0", 0x1357);
    ASSERT_NE(link->Handle(), -1);
    // The echo data holds 0x10, which is doubled both ways on the real terminal; the reply returns
    // the data unchanged.
    Answer echo = Exchange(pty, *link, *plc, Request(0x06, {0x00, 0x41, 0x10, 0x42}));
    EXPECT_TRUE(echo.acked);
    EXPECT_EQ(echo.reply, (Bytes{0, 1, 0x46, 0, 0x34, 0x12, 0x41, 0x10, 0x42}));
    Answer read = Exchange(pty, *link, *plc, Request(0x0F, {0xA1, 0x02, 0x07, 0x89, 0x00}, 0x0002));
    EXPECT_TRUE(read.acked);
    // The reply carries the requested transaction 0x0002 and then N7:0 = 0x1357, low byte first.
    EXPECT_EQ(read.reply, (Bytes{0, 1, 0x4F, 0, 0x02, 0x00, 0x57, 0x13}));
}

TEST_F(SerialPtyTest, CrcLinkOnAPty) {
    Pty pty(1);
    ASSERT_TRUE(pty.Ok());
    auto [plc, link] = Station("/WORK/LINE1.KWD(05)", "1 ,0 ,2, 1", 0x0042);
    Answer read =
        Exchange(pty, *link, *plc, Request(0x0F, {0xA1, 0x02, 0x07, 0x89, 0x00}), comm::proto::CHECK_CRC);
    EXPECT_TRUE(read.acked);
    // The default transaction 0x1234 and the value 0x0042 come back low byte first in a
    // CRC-checked frame.
    EXPECT_EQ(read.reply, (Bytes{0, 1, 0x4F, 0, 0x34, 0x12, 0x42, 0x00}));
}

TEST_F(SerialPtyTest, TwoStationsOnTwoPortsKeepTheirOwnFrames) {
    Pty com1(1), com2(2);
    ASSERT_TRUE(com1.Ok() && com2.Ok());
    auto [plc1, link1] = Station("/WORK/LINE1.KWD(05)", "1 ,0 ,2, 0", 0x1111);
    auto [plc2, link2] = Station("/WORK/LINE2.KWD(06)", "2 ,0 ,2, 0", 0x2222);
    const Bytes f1 = comm::proto::EncodeFrame(Request(0x0F, {0xA1, 0x02, 0x07, 0x89, 0x00}, 0x0101),
                                              comm::proto::CHECK_BCC);
    const Bytes f2 = comm::proto::EncodeFrame(Request(0x0F, {0xA1, 0x02, 0x07, 0x89, 0x00}, 0x0202),
                                              comm::proto::CHECK_BCC);
    // Byte by byte, in turns, both links polled after every pair.
    for (size_t i = 0; i < std::max(f1.size(), f2.size()); ++i) {
        if (i < f1.size()) com1.Write({f1[i]});
        if (i < f2.size()) com2.Write({f2[i]});
        link1->Poll(*plc1);
        link2->Poll(*plc2);
    }
    // Structured bindings are captured through references of their own (clang 14 refuses them).
    auto serveBoth = [&l1 = link1, &p1 = plc1, &l2 = link2, &p2 = plc2] {
        l1->Poll(*p1);
        l2->Poll(*p2);
    };
    // Each read polls both links, so neither reply waits on the other.
    const Answer a1 = Parse(com1.ReadUntil([](const Bytes& b) { return Parse(b).replied; }, serveBoth));
    const Answer a2 = Parse(com2.ReadUntil([](const Bytes& b) { return Parse(b).replied; }, serveBoth));
    EXPECT_TRUE(a1.acked && a2.acked);
    // Each reply carries its own transaction number and its own station's N7:0.
    EXPECT_EQ(a1.reply, (Bytes{0, 1, 0x4F, 0, 0x01, 0x01, 0x11, 0x11}));
    EXPECT_EQ(a2.reply, (Bytes{0, 1, 0x4F, 0, 0x02, 0x02, 0x22, 0x22}));
}

TEST_F(SerialPtyTest, SecondStationOnTheSameComIsRefused) {
    Pty pty(3);
    ASSERT_TRUE(pty.Ok());
    auto [plc1, link1] = Station("/WORK/LINE1.KWD(05)", "3 ,1 ,2, 0", 0);
    ASSERT_NE(link1->Handle(), -1);
    EXPECT_TRUE(m_ui.boxes.empty());
    // The same port number under a second key, while the first link still holds the terminal.
    auto [plc2, link2] = Station("/WORK/LINE2.KWD(06)", "3 ,1 ,2, 0", 0);
    EXPECT_EQ(link2->Handle(), -1);
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(m_ui.boxes[0].text, "Unable to open COM3, Device is in use by another task.");
    // Once the first gives the port back, the second gets it.
    link1->Close();
    EXPECT_EQ(link2->Open(), 0);
}

TEST_F(SerialPtyTest, MissingDeviceIsReported) {
    // The variable is needed only while Station opens the link, so it is removed right after.
    setenv("TESSALOC_COM4", "/nonexistent/olvane-tty", 1);
    auto [plc, link] = Station("/WORK/LINE1.KWD(05)", "4 ,1 ,2, 0", 0);
    unsetenv("TESSALOC_COM4");
    EXPECT_EQ(link->Handle(), -1);
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(m_ui.boxes[0].text, "Unable to open COM4, Device does not exist");
}

// A pseudo-terminal carries eight data bits without parity, whatever the line says.
TEST_F(SerialPtyTest, TerminalCarriesTheBaudWithoutParity) {
    struct Row {
        const char* trel;
        speed_t speed;
    };
    // Baud indexes 0, 3, 1 and 6 map to 19200, 2400, 9600 and 300.
    const Row rows[] = {
        {"1 ,0 ,1, 0", B19200}, {"1 ,3 ,0, 1", B2400}, {"1 ,1 ,2, 0", B9600}, {"1 ,6 ,0, 0", B300}};
    for (const Row& r : rows) {
        // A fresh terminal is made for each row, and the link is closed before the terminal goes
        // away.
        Pty pty(1);
        ASSERT_TRUE(pty.Ok());
        auto [plc, link] = Station("/WORK/LINE1.KWD(05)", r.trel, 0);
        ASSERT_NE(link->Handle(), -1) << r.trel;
        const termios t = pty.Attributes();
        EXPECT_EQ(cfgetispeed(&t), r.speed) << r.trel;
        EXPECT_EQ(cfgetospeed(&t), r.speed) << r.trel;
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD), tcflag_t(CS8)) << r.trel;
        EXPECT_EQ(t.c_cflag & CSTOPB, 0u) << r.trel;
        link->Close();
    }
}

TEST(SerialLineSettings, ParityDataAndStopBits) {
    struct Row {
        uint16_t parity;
        int32_t dataBits, stopBits;
        tcflag_t set, clear;
    };
    // Parity 0 sets PARENB without PARODD, 1 adds PARODD and 2 clears both; dataBits 1 gives CS7
    // instead of CS8, and stopBits 1 sets CSTOPB.
    const Row rows[] = {{0, 0, 0, PARENB | CS8, PARODD | CSTOPB},
                        {1, 0, 0, PARENB | PARODD | CS8, CSTOPB},
                        {2, 0, 0, CS8, PARENB | PARODD | CSTOPB},
                        {2, 1, 1, CS7 | CSTOPB, PARENB | PARODD}};
    for (const Row& r : rows) {
        termios t{};
        // Every bit a row may clear is set beforehand, and CS6 shows that the size field is
        // replaced rather than added to.
        t.c_cflag = PARENB | PARODD | CSTOPB | CRTSCTS | CS6;
        ASSERT_TRUE(tessaloc::SetLineSettings(t, B4800, r.parity, r.dataBits, r.stopBits));
        // Masking with CSIZE as well checks that the size field holds exactly the expected size.
        EXPECT_EQ(t.c_cflag & (r.set | CSIZE), r.set) << r.parity;
        EXPECT_EQ(t.c_cflag & r.clear, 0u) << r.parity;
        // Hardware flow control is off in every row.
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(cfgetispeed(&t), speed_t(B4800));
        // In non-canonical mode, VMIN and VTIME of 0 make a read return at once with whatever is
        // waiting.
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
}

}  // namespace

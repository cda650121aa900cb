// The ASCII example on a station whose channel 0 is a real pseudo-terminal: a terminal on the
// other side types lines and reads the answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "comm/ch0_port.h"
#include "engine/scan.h"
#include "platform/clock/tick_clock.h"
#include "project/project_loader.h"
#include "support/scan_check.h"
#include "support/station_recorder.h"

using namespace image;
using namespace comm;

namespace {

const std::string kExample = std::string(OLVANE_TEST_DIR) + "/../../examples/ascii.KWD";

// Every station gets the real channel-0 port, over the link library's devices.
struct Ch0Factory : IStationPortFactory {
    std::unique_ptr<ICh0Port> MakeCh0Port(const std::string& key) override {
        return std::make_unique<CCh0Port>(key);
    }
};

class Ch0PtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[256] = {};
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        setenv("TESSALOC_COM1", name, 1);
        setenv("TESSALOC_COM2", name, 1);
        platform::SetTickClock(&clock_);
        engine::InstallEngine();
        project::InstallProjectLoader();
        SetStationPortFactory(&factory_);
    }
    void TearDown() override {
        plc_.reset();
        SetStationPortFactory(nullptr);
        SetStationLoader(&world_.loader);
        platform::SetTickClock(nullptr);
        unsetenv("TESSALOC_COM1");
        unsetenv("TESSALOC_COM2");
        close(master_);
        close(slave_);
    }
    void OpenExample(const char* ch0) {
        const std::string key = kExample + "(01)";
        world_.ini.WriteString("Ch0", key, ch0);
        plc_ = std::make_unique<CEmuPlc>(key);
        plc_->m_station = 1;
        ASSERT_EQ(plc_->Open(0), 1);
        plc_->m_speed = 1000;  // a whole scan per tick
        ASSERT_TRUE(world_.ui.boxes.empty()) << world_.ui.boxes[0].text;
    }
    void Type(const std::string& line) {
        ASSERT_EQ(write(master_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // Scans run until the terminal has read `size` characters of answer (at most 50 rounds: the
    // pseudo-terminal hands bytes over a little later than they were written).
    std::string Answer(std::size_t size) {
        std::string got;
        for (int round = 0; round < 50 && got.size() < size; ++round) {
            olvtest::TickChecked(*plc_, clock_, 50);
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 100) != 1) continue;
            char buf[64];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    int master_ = -1, slave_ = -1;
    StationWorld world_;
    platform::FakeTickClock clock_{1000};
    Ch0Factory factory_;
    std::unique_ptr<CEmuPlc> plc_;
};

TEST_F(Ch0PtyTest, ExampleAnswersATerminal) {
    OpenExample("1 ,1 ,2 ,0 ,0");
    plc_->SetRun();
    ASSERT_EQ(plc_->GetMode(), MODE_RUN);
    Type("12\r");
    EXPECT_EQ(Answer(6), "N=12\r\n");
    Type("99999\r");
    EXPECT_EQ(Answer(9), "N=32767\r\n");
    EXPECT_EQ(plc_->GetMode(), MODE_FAULT);
    EXPECT_EQ(plc_->m_status[6], 0x20);
}

// Speed and stop bits show in the terminal's settings. A pseudo-terminal keeps eight data bits
// without parity whatever is asked (the kernel's pty driver forces them), so those two are shown
// on the way into the link library by the fake-port tests instead.
TEST_F(Ch0PtyTest, SettingsReachTheTerminal) {
    OpenExample("2 ,0 ,0 ,1 ,1");
    termios t{};
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_EQ(cfgetispeed(&t), B19200);
    EXPECT_EQ(t.c_cflag & CSTOPB, static_cast<tcflag_t>(CSTOPB));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);  // raw: the ring sees every byte as sent
}

// A second station on the same device is refused and says why; its port stays closed.
TEST_F(Ch0PtyTest, ASecondStationOnTheSameDeviceIsRefused) {
    OpenExample("1 ,1 ,2 ,0 ,0");
    const std::string key = kExample + "(02)";
    world_.ini.WriteString("Ch0", key, "1 ,1 ,2 ,0 ,0");
    CCh0Port second(key);
    EXPECT_EQ(second.Open(), -1);
    ASSERT_EQ(world_.ui.boxes.size(), 1u);
    EXPECT_EQ(world_.ui.boxes[0].text, "Unable to open COM1, Device is in use by another task.");
    EXPECT_EQ(second.BytesWaiting(), 0);
}

}  // namespace

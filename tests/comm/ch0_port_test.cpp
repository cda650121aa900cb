// The channel-0 port over an in-memory serial port.
#include "comm/ch0_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/station_dialogs.h"
#include "platform/ini/profile.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/ui_services.h"
#include "support/fake_serial_port.h"
#include "support/recording_ui_services.h"

using namespace image;
using namespace comm;

namespace {

constexpr const char* kKey = "C:\\WORK\\ASCII.KWD(01)";
const uint8_t kTerms[2] = {0x0D, 0xFF};

// Keeps the 16-bit values written, which the fake cuts to bytes.
class WideFakePort : public FakeSerialPort {
public:
    void WriteByte(int32_t handle, uint16_t value) override {
        values.push_back(value);
        FakeSerialPort::WriteByte(handle, value);
    }
    std::vector<uint16_t> values;
};

class Ch0PortTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetProfile(&ini);
        platform::SetUi(&ui);
    }
    void TearDown() override {
        platform::SetUi(nullptr);
        platform::SetProfile(nullptr);
    }
    // A port on COM1 with its settings in [Ch0], opened.
    std::unique_ptr<CCh0Port> OpenPort(const char* value = "1 ,1 ,2 ,0 ,0") {
        ini.WriteString("Ch0", kKey, value);
        auto p = std::make_unique<CCh0Port>(kKey, fake);
        EXPECT_EQ(p->Open(), 0);
        return p;
    }

    platform::MemoryProfile ini;
    olvtest::RecordingUiServices ui;
    WideFakePort fake;
};

TEST_F(Ch0PortTest, NoPortReadsNothing) {
    CCh0Port port(kKey, fake);
    EXPECT_EQ(port.Open(), -1);
    EXPECT_TRUE(fake.opens.empty());
    EXPECT_EQ(port.BytesWaiting(), 0);
    EXPECT_EQ(port.ReadByte(), 0);
    int count = 99;
    EXPECT_FALSE(port.FindTerminator(kTerms, count));
    EXPECT_EQ(count, 0);  // a closed port counts nothing, so read line never uses an unset count
    port.WriteByte('x');
    port.SetDtr(1);
    port.SetRts(1);
    EXPECT_EQ(port.Dtr(), 0);
    EXPECT_EQ(port.Rts(), 0);
    EXPECT_EQ(port.GetModemLines(), 0);
    EXPECT_TRUE(fake.values.empty());
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(Ch0PortTest, FindTerminatorCountsAndRemovesNothing) {
    auto port = OpenPort();
    fake.Feed(1, {0x41, 0x42, 0x0D});
    int count = 0;
    EXPECT_TRUE(port->FindTerminator(kTerms, count));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(port->BytesWaiting(), 3);

    // 255 matches nothing, not even a received 0xFF; without a terminator the count is the ring's.
    fake.Feed(1, {0xFF});
    port->ResetRing();
    const uint8_t none[2] = {0xFF, 0xFF};
    EXPECT_FALSE(port->FindTerminator(none, count));
    EXPECT_EQ(count, 1);
    const uint8_t second[2] = {0x0A, 0x42};
    fake.Feed(1, {0x41, 0x42, 0x0D});
    EXPECT_TRUE(port->FindTerminator(second, count));
    EXPECT_EQ(count, 3);  // 0xFF, 0x41, 0x42
}

TEST_F(Ch0PortTest, ReadByteIsSigned) {
    auto port = OpenPort();
    fake.Feed(1, {0xE9, 0x41, 0x80, 0x7F});
    EXPECT_EQ(port->ReadByte(), -23);
    EXPECT_EQ(port->ReadByte(), 0x41);
    EXPECT_EQ(port->ReadByte(), -128);
    EXPECT_EQ(port->ReadByte(), 127);
    EXPECT_EQ(port->ReadByte(), 0);
    EXPECT_EQ(port->BytesWaiting(), 0);
}

TEST_F(Ch0PortTest, LinesAfterOpenAndTheirEscapes) {
    auto port = OpenPort();
    EXPECT_EQ(port->Dtr(), 1);
    EXPECT_EQ(port->Rts(), 1);
    EXPECT_TRUE(fake.Escapes(1).empty());
    port->SetDtr(0);
    port->SetRts(1);
    port->SetDtr(1);
    port->SetRts(0);
    EXPECT_EQ(fake.Escapes(1), (std::vector<int32_t>{6, 3, 5, 4}));
    EXPECT_EQ(port->Dtr(), 1);
    EXPECT_EQ(port->Rts(), 0);
    port->Close();
    EXPECT_EQ(port->Rts(), 0);  // the states stay as they were
    EXPECT_EQ(port->Dtr(), 1);
}

TEST_F(Ch0PortTest, WriteByteSignExtends) {
    auto port = OpenPort();
    port->WriteByte(0x41);
    port->WriteByte(0xE9);
    EXPECT_EQ(fake.values, (std::vector<uint16_t>{0x0041, 0xFFE9}));
    EXPECT_EQ(fake.Output(1), (std::vector<uint8_t>{0x41, 0xE9}));
}

TEST_F(Ch0PortTest, RingOverrunKeepsOnlyTheExcess) {
    auto port = OpenPort();
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 130; ++i) bytes.push_back(static_cast<uint8_t>(i % 100));
    fake.Feed(1, bytes);
    EXPECT_EQ(port->BytesWaiting(), 2);
    EXPECT_EQ(port->ReadByte(), 28);  // byte 128 overwrote byte 0
    EXPECT_EQ(port->ReadByte(), 29);
    EXPECT_EQ(port->BytesWaiting(), 0);

    // 127 unread bytes are the most the ring holds.
    fake.Feed(1, std::vector<uint8_t>(127, 'x'));
    EXPECT_EQ(port->BytesWaiting(), 127);
    port->Close();
    EXPECT_EQ(port->BytesWaiting(), 0);
    ASSERT_EQ(port->Open(), 0);
    EXPECT_EQ(port->BytesWaiting(), 0);
}

TEST_F(Ch0PortTest, SettingsLine) {
    struct Row {
        const char* value;
        int32_t port, baud, parity, data, stop;
        const char* written;
    };
    const Row rows[] = {
        {"2 ,0 ,0 ,1 ,1", 2, 0, 0, 1, 1, "2 ,0 ,0 ,1 ,1"},
        {"4,6,1,0,1 trailing", 4, 6, 1, 0, 1, "4 ,6 ,1 ,0 ,1"},
        {" +1 , 3 , 2 , 0 , 0", 1, 3, 2, 0, 0, "1 ,3 ,2 ,0 ,0"},
        {"", 0, 1, 2, 0, 0, "0 ,1 ,2 ,0 ,0"},
        {"garbage", 0, 1, 2, 0, 0, "0 ,1 ,2 ,0 ,0"},
        {"1 ,2 ,0 ,1", 0, 1, 2, 0, 0, "0 ,1 ,2 ,0 ,0"},
        {"1 2 0 1 1", 0, 1, 2, 0, 0, "0 ,1 ,2 ,0 ,0"},
        // Outside its list a value takes its own default, so the dialog always has a selection.
        {"5 ,7 ,3 ,2 ,-1", 0, 1, 2, 0, 0, "0 ,1 ,2 ,0 ,0"},
        {"-1 ,9 ,1 ,1 ,7", 0, 1, 1, 1, 0, "0 ,1 ,1 ,1 ,0"},
        {"99999999999 ,1 ,2 ,0 ,0", 0, 1, 2, 0, 0, "0 ,1 ,2 ,0 ,0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        ini.WriteString("Ch0", kKey, r.value);
        CCh0Port port(kKey, fake);
        const Ch0Settings& s = port.Settings();
        EXPECT_EQ(s.port, r.port);
        EXPECT_EQ(s.baud, r.baud);
        EXPECT_EQ(s.parity, r.parity);
        EXPECT_EQ(s.dataBits, r.data);
        EXPECT_EQ(s.stopBits, r.stop);
        port.WriteSettings(kKey);
        EXPECT_EQ(ini.GetString("Ch0", kKey, "", 128), r.written);
    }
}

TEST_F(Ch0PortTest, OpenPassesTheSettings) {
    auto port = OpenPort("2 ,0 ,0 ,1 ,1");
    ASSERT_EQ(fake.opens.size(), 1u);
    const FakeSerialPort::OpenCall& call = fake.opens[0];
    EXPECT_EQ(call.port, 2);
    EXPECT_EQ(call.baud, "19200");
    EXPECT_EQ(call.parity, 0);
    EXPECT_EQ(call.dataBits, 1);
    EXPECT_EQ(call.stopBits, 1);
}

TEST_F(Ch0PortTest, OpenErrorIsShownAndThePortStaysClosed) {
    ini.WriteString("Ch0", kKey, "3 ,1 ,2 ,0 ,0");
    CCh0Port port(kKey, fake);
    fake.QueueOpenError(-2);
    EXPECT_EQ(port.Open(), -1);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Unable to open COM3, Device is in use by another task.");
    EXPECT_EQ(ui.boxes[0].caption, "Quarnel Rizuvuv740");
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Dtr(), 0);
    EXPECT_EQ(port.BytesWaiting(), 0);
}

// A [Ch0] line that names a port beyond COM1-COM4 leaves the port closed, and says so each time
// the station opens; a line that does not name one at all says nothing.
TEST_F(Ch0PortTest, PortOutsideTheListIsSaidAtOpen) {
    const struct {
        const char* line;
        const char* text;  // null: nothing said
    } rows[] = {{"5 ,1 ,2 ,0 ,0", "Unable to open COM5, Device does not exist"},
                {"12 ,0 ,0 ,1 ,1", "Unable to open COM12, Device does not exist"},
                {"-1 ,9 ,1 ,1 ,7", "Unable to open COM-1, Device does not exist"},
                {"0 ,1 ,2 ,0 ,0", nullptr},
                {"5 ,1 ,2 ,0", nullptr},
                {"", nullptr}};
    // The box itself is the open error's (serial_settings_test): only its text is looked at.
    auto said = [this] {
        std::vector<std::string> texts;
        for (const auto& box : ui.boxes) texts.push_back(box.text);
        ui.boxes.clear();
        return texts;
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        ini.WriteString("Ch0", kKey, r.line);
        CCh0Port port(kKey, fake);
        for (int open = 0; open < 2; ++open) {
            port.ReadSettings(kKey);
            EXPECT_EQ(port.Open(), -1);
        }
        EXPECT_EQ(port.Settings().port, 0);
        EXPECT_FALSE(port.IsOpen());
        EXPECT_TRUE(fake.opens.empty());
        std::vector<std::string> expected;  // once for each open
        if (r.text) expected.assign(2, r.text);
        EXPECT_EQ(said(), expected);
    }
    // Cancel leaves the line as it was, still said; a line read again without a port, or the
    // dialog's "None", leaves nothing to say.
    ini.WriteString("Ch0", kKey, "5 ,1 ,2 ,0 ,0");
    CCh0Port port(kKey, fake);
    ui.QueueDialogResult(platform::IDCANCEL);
    port.SettingsDialog(0, kKey);
    EXPECT_EQ(port.Open(), -1);
    EXPECT_EQ(said().size(), 1u);
    ini.WriteString("Ch0", kKey, "garbage");
    port.ReadSettings(kKey);
    EXPECT_EQ(port.Open(), -1);
    EXPECT_TRUE(said().empty());
    ini.WriteString("Ch0", kKey, "5 ,1 ,2 ,0 ,0");
    port.ReadSettings(kKey);
    ui.QueueDialogResult(platform::IDOK);
    port.SettingsDialog(0, kKey);
    EXPECT_EQ(ini.GetString("Ch0", kKey, "", 128), "0 ,1 ,2 ,0 ,0");
    EXPECT_EQ(port.Open(), -1);
    EXPECT_TRUE(said().empty());
    EXPECT_TRUE(fake.opens.empty());
}

// Re-reading the settings of an open port lets its device go first.
TEST_F(Ch0PortTest, ReadSettingsClosesAnOpenPort) {
    auto port = OpenPort();
    fake.Feed(1, {'a'});
    port->ReadSettings(kKey);
    EXPECT_FALSE(fake.IsOpen(1));
    EXPECT_FALSE(port->IsOpen());
    EXPECT_EQ(port->Dtr(), 0);
    EXPECT_EQ(port->BytesWaiting(), 0);
}

TEST_F(Ch0PortTest, SettingsDialogStoresAndReopens) {
    auto port = OpenPort("1 ,1 ,2 ,0 ,0");
    // The record arrives in the dialog's order with the port's settings.
    ui.QueueDialogAnswer([](platform::DialogRecord& r) {
        auto& rec = platform::RecordAs<Ch0SettingsRecord>(r);
        EXPECT_EQ(rec.settings.port, 1);
        EXPECT_EQ(rec.settings.baud, 1);
        rec.settings = Ch0Settings{0, 1, 1, 1, 2};  // baud, parity, data, stop, port
        return platform::IDOK;
    });
    port->SettingsDialog(0, kKey);
    EXPECT_EQ(ini.GetString("Ch0", kKey, "", 128), "2 ,0 ,1 ,1 ,1");
    EXPECT_EQ(fake.closes, (std::vector<int32_t>{1}));
    ASSERT_EQ(fake.opens.size(), 2u);
    EXPECT_EQ(fake.opens[1].port, 2);
    EXPECT_EQ(fake.opens[1].baud, "19200");
    EXPECT_TRUE(port->IsOpen());

    // Cancel changes nothing.
    ui.QueueDialogAnswer([](platform::DialogRecord& r) {
        platform::RecordAs<Ch0SettingsRecord>(r).settings.port = 0;
        return platform::IDCANCEL;
    });
    port->SettingsDialog(0, kKey);
    EXPECT_EQ(ini.GetString("Ch0", kKey, "", 128), "2 ,0 ,1 ,1 ,1");
    EXPECT_TRUE(port->IsOpen());

    // "None" closes the port and leaves it closed.
    ui.QueueDialogAnswer([](platform::DialogRecord& r) {
        platform::RecordAs<Ch0SettingsRecord>(r).settings.port = 0;
        return platform::IDOK;
    });
    port->SettingsDialog(0, kKey);
    EXPECT_EQ(ini.GetString("Ch0", kKey, "", 128), "0 ,0 ,1 ,1 ,1");
    EXPECT_FALSE(port->IsOpen());
    EXPECT_EQ(fake.opens.size(), 2u);
    EXPECT_EQ(ui.dialogs.size(), 3u);
    EXPECT_EQ(ui.dialogs[0].dialogId, 405);
}

}  // namespace

// The choice lists and the open-error message shared by the serial link and the channel-0 port.
#include "comm/serial_settings.h"

#include <gtest/gtest.h>

#include "platform/ui/dialogs.h"
#include "platform/ui/ui_services.h"
#include "support/recording_ui_services.h"

using namespace comm;

namespace {

TEST(SerialSettings, OpenErrorTextNamesTheDevice) {
    struct Row {
        int32_t port;
        int32_t error;
        const char* text;
    };
    // Codes without a text of their own, here 7 and 0, read as an unknown error; the port number
    // goes into the text as given.
    const Row rows[] = {
        {1, -1, "Unable to open COM1, Device does not exist"},
        {2, -2, "Unable to open COM2, Device is in use by another task."},
        {3, -4, "Unable to open COM3, Insufficient memory to open device."},
        {4, -10, "Unable to open COM4, Device is unavailable or does not exist."},
        {3, 7, "Unable to open COM3, Unknown error opening device."},
        {1, 0, "Unable to open COM1, Unknown error opening device."},
    };
    for (const Row& r : rows) EXPECT_EQ(PortOpenErrorText(r.port, r.error), r.text) << r.error;
}

TEST(SerialSettings, OpenErrorIsABoxOwnedByTheMainWindow) {
    constexpr platform::WindowId kMainWindow = 0x5150;
    olvtest::RecordingUiServices ui;
    platform::SetUi(&ui);
    // The box takes the default owner set at the time it is shown; owner and UI are reset
    // afterwards so that other tests see neither.
    platform::SetDefaultOwner(kMainWindow);
    ShowPortOpenError(3, -1);
    platform::SetDefaultOwner(0);
    platform::SetUi(nullptr);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].owner, kMainWindow);
    EXPECT_EQ(ui.boxes[0].text, "Unable to open COM3, Device does not exist");
    EXPECT_EQ(ui.boxes[0].caption, "Quarnel Rizuvuv740");
    EXPECT_EQ(ui.boxes[0].flags, platform::MB_OK);
}

TEST(SerialSettings, ListsAndDefaults) {
    EXPECT_EQ(ChoiceText(kPortChoices, 0), "None");
    EXPECT_EQ(ChoiceText(kPortChoices, 4), "COM4");
    EXPECT_EQ(ChoiceText(kParityChoices, 1), "Odd");
    EXPECT_EQ(ChoiceText(kCheckChoices, 1), "CRC");
    // Index 7 lies past the seven baud entries, so its text is empty.
    EXPECT_EQ(ChoiceText(kBaudChoices, 7), "");
    const char* bauds[] = {"19200", "9600", "4800", "2400", "1200", "600", "300"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(BaudText(i), bauds[i]);
    // A stored value outside its list reads as the list's default.
    struct Row {
        const SerialChoices* list;
        int32_t index;
        int32_t expected;
    };
    // Out-of-range indexes give port 0, baud 1, parity 2 and check 0, while each list's last valid
    // index is kept.
    const Row rows[] = {{&kPortChoices, 5, 0},   {&kPortChoices, -1, 0},  {&kPortChoices, 4, 4},
                        {&kBaudChoices, 7, 1},   {&kBaudChoices, -1, 1},  {&kBaudChoices, 6, 6},
                        {&kParityChoices, 3, 2}, {&kParityChoices, 0, 0}, {&kCheckChoices, 2, 0},
                        {&kCheckChoices, -1, 0}, {&kCheckChoices, 1, 1}};
    for (const Row& r : rows) EXPECT_EQ(ChoiceOrDefault(*r.list, r.index), r.expected) << r.index;
    // An index outside the baud list reads as the default index 1, whose text is "9600".
    EXPECT_EQ(BaudText(9), "9600");
}

}  // namespace

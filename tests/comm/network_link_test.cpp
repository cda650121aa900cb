/*
 * Tests how CNetworkLink reads and saves its debug options in the Config section of the profile,
 * and how Configure shows dialog 402. Before each test, the fixture installs an in-memory profile
 * and a recording UI. The tests change the profile and then build a link, so the link's options
 * follow the profile text it is built with. FakeDialog stands in for the dialog's body: it records
 * which file it was given and writes NET.LOG, enabled, back with a chosen result.
 */
#include "comm/network_link.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/ini/profile.h"
#include "platform/ui/ui_services.h"
#include "support/recording_ui_services.h"

using namespace comm;

namespace {

class NetworkLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetProfile(&m_ini);
        platform::SetUi(&m_ui);
    }
    void TearDown() override {
        // The dialog body holds a pointer to a FakeDialog that is destroyed with its test, so the
        // body is cleared before the services are removed.
        platform::SetDialogBody(platform::IDD_NET_DEBUG, {});
        platform::SetUi(nullptr);
        platform::SetProfile(nullptr);
    }
    platform::MemoryProfile m_ini;
    olvtest::RecordingUiServices m_ui;
};

struct SettingsRow {
    const char* label;
    const char* ini;
    const char* file;
    int enable;
};

TEST_F(NetworkLinkTest, ReadsTheDebugOptions) {
    const SettingsRow rows[] = {
        {"missing keys", "", "AUX", 0},
        {"upper case", "[Config]\nNq Debug Enable=TRUE\n", "AUX", 1},
        {"mixed case", "[config]\nnq debug enable=tRuE\n", "AUX", 1},
        {"other text", "[Config]\nNq Debug Enable=YES\n", "AUX", 0},
        {"longer text", "[Config]\nNq Debug Enable=TRUEX\n", "AUX", 0},
        {"empty", "[Config]\nNq Debug Enable=\n", "AUX", 0},
        {"file name", "[Config]\nNq Debug File=LOG.TXT\n", "LOG.TXT", 0},
        {"file name cut to 13", "[Config]\nNq Debug File=ABCDEFGHIJKLMNOP\n", "ABCDEFGHIJKLM", 0},
    };
    for (const auto& r : rows) {
        // Each row gets a new link built after its profile is set. Only an exact TRUE, in any
        // case, enables, and the sixteen-letter name keeps its first 13.
        m_ini = platform::MemoryProfile(r.ini);
        CNetworkLink link;
        EXPECT_STREQ(link.Settings().m_dbgfile, r.file) << r.label;
        EXPECT_EQ(link.Settings().m_dbgenable, r.enable) << r.label;
    }
}

// The body of dialog 402 as a test sets it.
class FakeDialog {
public:
    FakeDialog() {
        platform::SetDialogBody(platform::IDD_NET_DEBUG,
                                [this](platform::DialogRecord& r, platform::WindowId) {
                                    return Run(platform::RecordAs<NetDebugDialogRecord>(r).settings);
                                });
    }
    int Run(NetDebugSettings& record) {
        // The file is kept before the overwrite, to show the dialog was given the link's current
        // options.
        seenFile = record.m_dbgfile;
        std::strcpy(record.m_dbgfile, "NET.LOG");
        record.m_dbgenable = 1;
        return result;
    }
    int result = platform::IDOK;
    std::string seenFile;
};

TEST_F(NetworkLinkTest, ConfigureSavesOnlyOnOk) {
    FakeDialog dialog;
    CNetworkLink link;
    // Cancel comes first: the link and the profile must stay as they were, with no Nq Debug keys
    // written.
    dialog.result = platform::IDCANCEL;
    EXPECT_EQ(link.Configure(0), platform::IDCANCEL);
    EXPECT_EQ(dialog.seenFile, "AUX");
    EXPECT_STREQ(link.Settings().m_dbgfile, "AUX") << "a cancelled dialog changes nothing";
    EXPECT_EQ(m_ini.Text().find("Nq Debug"), std::string::npos);
    ASSERT_EQ(m_ui.dialogs.size(), 1u);
    EXPECT_EQ(m_ui.dialogs[0].dialogId, 402);

    dialog.result = platform::IDOK;
    EXPECT_EQ(link.Configure(0), platform::IDOK);
    EXPECT_STREQ(link.Settings().m_dbgfile, "NET.LOG");
    EXPECT_EQ(m_ini.GetString("Config", "Nq Debug File", "", 64), "NET.LOG");
    EXPECT_EQ(m_ini.GetString("Config", "Nq Debug Enable", "", 64), "TRUE");
    // A second link reads the saved values back from the same profile.
    CNetworkLink again;
    EXPECT_EQ(again.Settings().m_dbgenable, 1);
}

TEST_F(NetworkLinkTest, SaveWritesFalseWhenDisabled) {
    CNetworkLink link;
    // A fresh link holds the defaults, enable 0 and file AUX, and both keys get written.
    link.SaveSettings();
    EXPECT_EQ(m_ini.GetString("Config", "Nq Debug Enable", "", 64), "FALSE");
    EXPECT_EQ(m_ini.GetString("Config", "Nq Debug File", "", 64), "AUX");
}

}  // namespace

#include "shell/emu_app.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QToolBar>
#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/fs/folder.h"
#include "platform/ui/dialogs.h"
#include "shell/registration.h"
#include "support/captured_stderr.h"
#include "support/env_scope.h"
#include "support/station_recorder.h"
#include "tessaloc/link_address.h"
#include "tests/shell/fake_link.h"
#include "tests/shell/qt_test_env.h"

using namespace image;

namespace shell {
namespace {

class EmuAppTest : public RecordedUiTest {
protected:
    void SetUp() override {
        RecordedUiTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
        qputenv("XDG_RUNTIME_DIR", dir_.path().toLocal8Bit());
        platform::SetProfile(&ini_);
        SetStationLoader(&loader_);
    }
    void TearDown() override {
        qunsetenv("OLVANE_PLATFORM");
        SetStationLoader(nullptr);
        platform::SetProfile(nullptr);
        platform::SetDialogBody(platform::IDD_COM_SERVER, {});
        RecordedUiTest::TearDown();
    }
    CEmuApp::Services Services() {
        CEmuApp::Services s;
        s.link = &link_;
        s.dispatcher = &dispatcher_;
        s.tick = [](CEmuPlc&) {};
        s.registration = [this](bool remove) { registrations_.push_back(remove ? "remove" : "write"); };
        s.ddeStart = [this] { dde_.push_back("start"); };
        s.ddeStop = [this] { dde_.push_back("stop"); };
        // No test reaches a session bus: the document only counts.
        s.document = [this](CEmuApp& app) {
            documents_.push_back(app.MainWindow() ? "made after the window" : "made");
            auto doc = std::make_unique<QObject>();
            QObject::connect(doc.get(), &QObject::destroyed, [this] { documents_.push_back("ended"); });
            return doc;
        };
        // Dialog 131 only counts its runs; the choice stays.
        platform::SetDialogBody(platform::IDD_COM_SERVER,
                                [this](platform::DialogRecord&, platform::WindowId) {
                                    ++serverDialogs_;
                                    return int{platform::IDCANCEL};
                                });
        return s;
    }

    QTemporaryDir dir_;
    platform::MemoryProfile ini_;
    FakeStationLoader loader_;
    FakeLink link_;
    FakeDispatcher dispatcher_;
    std::vector<std::string> registrations_;
    std::vector<std::string> dde_;
    std::vector<std::string> documents_;
    int serverDialogs_ = 0;
};

TEST_F(EmuAppTest, ServerChoiceByPlatform) {
    struct Row {
        const char* platform;
        const char* comserver;
        int32_t choice;
        bool link;
        bool thread;
        int dialogs;
        CEmuApp::StartResult result;
    } rows[] = {
        {"nt", "TANDREL", 0, true, true, 0, CEmuApp::StartResult::Run},  // the NT family never reads it
        {"win32s", "", 1, true, false, 0, CEmuApp::StartResult::Run},
        {"95", "Corvex Classic", 0, true, true, 0, CEmuApp::StartResult::Run},
        {"95", "tandrel", 1, true, false, 0, CEmuApp::StartResult::Run},
        {"95", "CORVEX", 2, false, false, 1, CEmuApp::StartResult::Failed},
        {"95", "", 2, false, false, 1, CEmuApp::StartResult::Failed},
    };
    for (const Row& r : rows) {
        const std::string label = std::string(r.platform) + " " + r.comserver;
        ini_.WriteString("Config", "COMSERVER", std::string(r.comserver));
        qputenv("OLVANE_PLATFORM", r.platform);
        serverDialogs_ = 0;
        dde_.clear();
        CEmuApp app(Services());
        EXPECT_EQ(app.InitInstance({}), r.result) << label;
        EXPECT_EQ(app.m_comServer, r.choice) << label;
        ASSERT_NE(app.MainWindow(), nullptr) << label;
        EXPECT_EQ(app.MainWindow()->LinkHandle() != 0, r.link) << label;
        EXPECT_EQ(app.MainWindow()->HasLinkThread(), r.thread) << label;
        EXPECT_EQ(serverDialogs_, r.dialogs) << label;
        EXPECT_EQ(app.ExitInstance(), 0);
        // The DDE server stops only when it was started.
        EXPECT_EQ(dde_, r.link ? (std::vector<std::string>{"start", "stop"}) : std::vector<std::string>{})
            << label;
        EXPECT_EQ(ini_.GetString("Config", "DISCLAIMER", "", 80), "FALSE") << label;
    }
}

TEST_F(EmuAppTest, RegistrationSwitches) {
    struct Row {
        std::vector<std::string> args;
        std::vector<std::string> registrations;
        CEmuApp::StartResult result;
        bool window;
    } rows[] = {
        {{"/REGSERVER"}, {"write"}, CEmuApp::StartResult::EndQuietly, false},
        {{"-UNREGSERVER"}, {"write", "remove"}, CEmuApp::StartResult::EndQuietly, false},
        {{"/UNREGSERVER", "/PARTIALUNREGSERVER"}, {"write"}, CEmuApp::StartResult::Run, true},
        {{}, {"write"}, CEmuApp::StartResult::Run, true},
    };
    for (const Row& r : rows) {
        registrations_.clear();
        CEmuApp app(Services());
        EXPECT_EQ(app.InitInstance(r.args), r.result);
        EXPECT_EQ(registrations_, r.registrations);
        EXPECT_EQ(app.MainWindow() != nullptr, r.window);
        app.ExitInstance();
    }
}

// The automation document is made before the main window, only by a start that runs, and ends
// with ExitInstance after the window.
TEST_F(EmuAppTest, AutomationDocumentLivesFromStartUpToExit) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"/REGSERVER"}, {"-UNREGSERVER"}}) {
        documents_.clear();
        CEmuApp app(Services());
        EXPECT_EQ(app.InitInstance(args), CEmuApp::StartResult::EndQuietly);
        app.ExitInstance();
        EXPECT_TRUE(documents_.empty()) << args[0];
    }
    documents_.clear();
    CEmuApp app(Services());
    ASSERT_EQ(app.InitInstance({"-Automation"}), CEmuApp::StartResult::Run);
    EXPECT_EQ(documents_, std::vector<std::string>{"made"});
    app.ExitInstance();
    EXPECT_EQ(documents_, (std::vector<std::string>{"made", "ended"}));
    EXPECT_EQ(ini_.GetString("Config", "DISCLAIMER", "", 80), "FALSE");
}

TEST_F(EmuAppTest, CommandLineStationIsListedForCommand99) {
    const std::string path = dir_.filePath("Line2.kwd").toStdString();
    std::ofstream(path) << "x";
    CEmuApp app(Services());
    ASSERT_EQ(app.InitInstance({path, "5", "1"}), CEmuApp::StartResult::Run);
    CMainWindow* w = app.MainWindow();
    ASSERT_EQ(w->Stations().GetCount(), 1u);
    QCoreApplication::processEvents();
    EXPECT_EQ(w->Stations().GetAt(0)->GetMode(), MODE_RUN);
    EXPECT_EQ(w->Stations().GetAt(0)->GetStation(), 5);
    app.ExitInstance();
}

TEST_F(EmuAppTest, OnIdleTicksOnlyWithTheServiceFlag) {
    qputenv("OLVANE_PLATFORM", "win32s");
    CEmuApp app(Services());
    EXPECT_FALSE(app.OnIdle(0));  // no window yet
    ASSERT_EQ(app.InitInstance({}), CEmuApp::StartResult::Run);
    EXPECT_TRUE(app.OnIdle(0));  // polling: more idle time wanted
    app.ExitInstance();
    qputenv("OLVANE_PLATFORM", "nt");
    CEmuApp threaded(Services());
    ASSERT_EQ(threaded.InitInstance({}), CEmuApp::StartResult::Run);
    EXPECT_FALSE(threaded.OnIdle(0));  // the link thread serves; the timer paces the scans
    threaded.ExitInstance();
}

TEST_F(EmuAppTest, WindowPlacementFromConfig) {
    struct Row {
        const char* main;
        bool minimized;
        bool placed;
    } rows[] = {
        {"40 ,50 ,440 ,350 ,0 ,1", true, true},  // hidden toolbar is shown again at start
        {"40 ,50 ,440 ,350 ,1 ,0", false, true},
        {"40 ,50 ,440", false, false},  // malformed: the window system's place
    };
    for (const Row& r : rows) {
        ini_.WriteString("Config", "Main", std::string(r.main));
        CEmuApp app(Services());
        ASSERT_EQ(app.InitInstance({}), CEmuApp::StartResult::Run);
        CMainWindow* w = app.MainWindow();
        EXPECT_EQ(w->isMinimized(), r.minimized) << r.main;
        EXPECT_TRUE(w->findChild<QToolBar*>("toolbar104")->isVisibleTo(w)) << r.main;
        // The line holds the client rectangle: left, top, right, bottom.
        if (r.placed) {
            EXPECT_EQ(w->geometry(), QRect(40, 50, 400, 300)) << r.main;
        }
        app.ExitInstance();
    }
}

// A settings file the program could not read survives a start and a stop byte for byte, and the
// person at the screen is told once that the session's settings will not be saved.
TEST_F(EmuAppTest, SettingsFileThatWasNotReadSurvivesAStartAndAStop) {
    const std::string path = dir_.path().toStdString() + "/CORBANE.INI";
    const std::string text = "[Config]\nMain=40 ,50 ,440 ,350 ,0 ,0\n" + std::string(1100000, ';') + "\n";
    std::ofstream(path) << text;
    platform::FileProfile file(path);
    platform::SetProfile(&file);
    platform::TakeUnsavedNotice();
    olvtest::CaptureStderr();
    for (int run = 0; run < 2; ++run) {
        CEmuApp app(Services());
        ASSERT_EQ(app.InitInstance({}), CEmuApp::StartResult::Run);
        app.MainWindow()->OpenStationFile(dir_.path().toStdString() + "/none.kwd");
        app.ExitInstance();
    }
    const std::string err = olvtest::GetCapturedStderr();
    platform::SetProfile(&ini_);
    int told = 0;
    for (const auto& b : ui_.boxes) told += b.text.find(path) != std::string::npos;
    EXPECT_EQ(told, 1);
    EXPECT_NE(err.find(path), std::string::npos) << err;
    std::ifstream in(path);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(after == text) << after.size();
}

// Settings that cannot be written while clients hold every descriptor the process may have, as
// when the link's and DDE's clients have taken them all: each write then fails as a store that
// cannot open its files does.
class SettingsShortOfDescriptors : public platform::MemoryProfile {
public:
    bool clientsHoldAll = false;
    int refused = 0;

protected:
    bool Change(const Edit& edit) override {
        if (!clientsHoldAll) return MemoryProfile::Change(edit);
        ++refused;
        return false;
    }
};

// A link whose clients hold every descriptor until it is closed.
class LinkOfClients : public FakeLink {
public:
    void CloseLink() override {
        FakeLink::CloseLink();
        if (settings) settings->clientsHoldAll = false;
    }
    SettingsShortOfDescriptors* settings = nullptr;
};

// At the end the link's and DDE's clients are let go before the stations and settings are saved,
// so that a save at the end finds the descriptors that the clients held: with every one of them
// held by the clients of either, the stations' lines and the settings are still saved.
TEST_F(EmuAppTest, TheExitSaveComesAfterTheLinksAndDdesClientsAreLetGo) {
    const std::string station = dir_.filePath("Line2.kwd").toStdString();
    std::ofstream(station) << "x";
    const std::string key = QString::fromStdString(station).toUpper().toStdString() + "(05)";
    for (const bool link : {true, false}) {
        const std::string label = link ? "held by the link's clients" : "held by DDE's clients";
        SettingsShortOfDescriptors settings;
        platform::SetProfile(&settings);
        LinkOfClients clientsLink;
        CEmuApp::Services services = Services();
        services.link = &clientsLink;
        if (link)
            clientsLink.settings = &settings;
        else
            services.ddeStop = [&settings] { settings.clientsHoldAll = false; };
        {
            CEmuApp app(services);
            ASSERT_EQ(app.InitInstance({station, "5", "1"}), CEmuApp::StartResult::Run) << label;
            QCoreApplication::processEvents();
            ASSERT_EQ(app.MainWindow()->Stations().GetCount(), 1u) << label;
            settings.clientsHoldAll = true;
            app.ExitInstance();
        }
        platform::SetProfile(&ini_);
        EXPECT_EQ(settings.refused, 0) << label;
        EXPECT_EQ(settings.GetString("Emulation", key, "", 80), "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,1 ,40") << label;
        EXPECT_NE(settings.GetString("Config", "Main", "", 80), "") << label;
        EXPECT_EQ(settings.GetString("Config", "DISCLAIMER", "", 80), "FALSE") << label;
    }
}

// The single-instance socket lies beside the link's default socket, in the runtime folder or
// without one in the user's cache folder, and its path is no longer: wherever the link's fits in
// a socket's address, so does this one.
TEST(InstanceSocket, BesideTheLinksSocketAndNoLonger) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    olvtest::EnvScope scope({"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "TESSALOC_LINK"});
    unsetenv("TESSALOC_LINK");
    const std::string d = tmp.path().toStdString();
    setenv("XDG_RUNTIME_DIR", (d + "/run").c_str(), 1);
    EXPECT_EQ(InstanceSocketPath(), d + "/run/olvane/inst");
    EXPECT_EQ(InstanceSocketPath().size() + 5, tessaloc::DefaultLinkAddress().size());
    unsetenv("XDG_RUNTIME_DIR");
    setenv("XDG_CACHE_HOME", (d + "/cache").c_str(), 1);
    EXPECT_EQ(InstanceSocketPath(), d + "/cache/olvane-run/inst");
    EXPECT_EQ(InstanceSocketPath().size() + 5, tessaloc::DefaultLinkAddress().size());
}

TEST(InstanceSocket, PeersOfTheSameUserOnly) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_TRUE(PeerIsSameUser(pair[0]));
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_FALSE(PeerIsSameUser(-1));
    if (::geteuid() != 0) GTEST_SKIP() << "a peer of another user takes root to make";

    // A process of another user connects to a socket it can reach: one in the abstract namespace,
    // which no folder's permissions keep from it.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    const int nameLength = std::snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "olvane-peer-test-%d",
                                         static_cast<int>(::getpid()));
    const auto addrLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nameLength);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), addrLength), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only calls that are safe after fork: switch user, connect, wait for the close.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), addrLength) != 0) ::_exit(3);
        char byte;
        [[maybe_unused]] ssize_t n = ::read(fd, &byte, 1);
        ::_exit(0);
    }
    // A child that could not connect has ended: do not wait for it in accept.
    pollfd ready = {listener, POLLIN, 0};
    const int peer = ::poll(&ready, 1, 30000) == 1 ? ::accept(listener, nullptr, nullptr) : -1;
    if (peer < 0) ::kill(child, SIGKILL);
    ASSERT_GE(peer, 0);
    EXPECT_FALSE(PeerIsSameUser(peer));
    ::close(peer);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(listener);
}

TEST(Registration, WritesAndRemovesTheAutomationEntries) {
    platform::MemoryRegistryStore store("[Other]\nkeep=1\n");
    ASSERT_TRUE(RegisterAutomation(store, "/opt/olvane/olvane"));
    EXPECT_EQ(store.GetValue("Olvane.Document", ""), "Olvane Document");
    EXPECT_EQ(store.GetValue("Olvane.Document\\CLSID", ""), kAutomationClsid);
    EXPECT_EQ(store.GetValue(std::string("CLSID\\") + kAutomationClsid + "\\LocalServer32", ""),
              "/opt/olvane/olvane /Automation");
    ASSERT_TRUE(UnregisterAutomation(store));
    EXPECT_EQ(store.SubKeys(""), (std::vector<std::string>{"Other"}));
}

}  // namespace
}  // namespace shell

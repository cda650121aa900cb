// Download and Upload of the automation document on the main window, without a bus: the fake
// link, the recorded boxes and a settings file of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QMessageBox>
#include <QTemporaryDir>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <new>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "comm/dde_station.h"
#include "image/station_events.h"
#include "shell/automation/emu_doc.h"
#include "shell/dde_service.h"
#include "shell/dialogs.h"
#include "shell/emu_app.h"
#include "shell/emulation_dialog.h"
#include "shell/ids.h"
#include "shell/link.h"
#include "shell/main_window.h"
#include "shell/path_text.h"
#include "support/captured_stderr.h"
#include "support/dde_pump.h"
#include "support/hang_bound.h"
#include "support/link_wait.h"
#include "support/station_recorder.h"
#include "support/temp_folder.h"
#include "tessaloc/link_client.h"
#include "tessaloc/tessaloc.h"
#include "tests/shell/fake_link.h"
#include "tests/shell/modal_driver.h"
#include "tests/shell/private_bus.h"
#include "tests/shell/qt_test_env.h"

using namespace image;

namespace shell {
namespace {

constexpr const char* kOutOfRange = "Station number out of range (0-31)";
constexpr const char* kDuplicate = "Duplicate node occurred and Emulator object can not be closed.";
constexpr const char* kLoadError = "Error loading emulator object";

// A network on which the numbers our stations announce are present, as on the real link.
class NetworkLink : public FakeLink {
public:
    void SetStation(int32_t station, int32_t present) override {
        FakeLink::SetStation(station, present);
        if (present)
            taken.insert(station);
        else
            taken.erase(station);
    }
};

// What happens to stations, in order: "mode LINE2.03 0", "closed LINE2.03", "opened LINE2.03".
// `onClosed`, when set, runs once at the next close.
class EventLog : public IStationObserver {
public:
    void StationOpened(CEmuPlc& plc) override { lines.push_back("opened " + plc.GetTopic()); }
    void StationClosed(CEmuPlc& plc) override {
        lines.push_back("closed " + plc.GetTopic());
        if (onClosed) std::exchange(onClosed, nullptr)();
    }
    void ModeChanged(CEmuPlc& plc) override {
        lines.push_back("mode " + plc.GetTopic() + " " + std::to_string(plc.GetMode()));
    }
    std::vector<std::string> lines;
    std::function<void()> onClosed;
};

// The test loader, with a step of the test's own run once at the next read of a project
// (`onLoad`) and at the next start of an opening (`onOpen`, where the timer shadow is made); that
// step finds no memory left when `outOfMemory`.
class HookedLoader : public FakeStationLoader {
public:
    int LoadProjectFile(CEmuPlc& plc) override {
        if (onLoad) std::exchange(onLoad, nullptr)();
        return FakeStationLoader::LoadProjectFile(plc);
    }
    void AllocTimerShadow(CEmuPlc& plc) override {
        if (onOpen) std::exchange(onOpen, nullptr)();
        if (outOfMemory) throw std::bad_alloc();
        FakeStationLoader::AllocTimerShadow(plc);
    }
    std::function<void()> onLoad, onOpen;
    bool outOfMemory = false;
};

class DownloadStationTest : public RecordedUiTest {
protected:
    void SetUp() override {
        RecordedUiTest::SetUp();
        SetQtDialogBodies();
        dir_ = std::filesystem::temp_directory_path() / ("olvane_dl_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_ / "Work");
        for (const char* name : {"Work/Line2.kwd", "Work/Mixer.kwd"}) std::ofstream(dir_ / name) << "x";
        ini_ = std::make_unique<platform::FileProfile>((dir_ / "CORBANE.INI").string());
        platform::SetProfile(ini_.get());
        SetStationLoader(&loader_);
        SetScanHooks(&scan_);
        MakeWindow(link_);
        StationEvents().Subscribe(&events_);
    }
    void MakeWindow(ILink& link) {
        window_.reset();
        ShellContext ctx;
        ctx.platform = PlatformFamily::Win32s;  // polling: no link thread
        ctx.comServer = 1;
        ctx.link = &link;
        ctx.dispatcher = &dispatcher_;
        ctx.profile = ini_.get();
        ctx.tick = [](CEmuPlc&) {};
        window_ = std::make_unique<CMainWindow>(std::move(ctx));
        window_->Create();
    }
    void TearDown() override {
        StationEvents().Unsubscribe(&events_);
        window_.reset();
        SetStationLoader(nullptr);
        SetScanHooks(nullptr);
        platform::SetProfile(nullptr);
        ini_.reset();
        std::filesystem::remove_all(dir_);
        ClearQtDialogBodies();
        RecordedUiTest::TearDown();
    }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    // An opened, listed station of a project in Work/.
    CEmuPlc* OpenStation(const char* name, int station) {
        const std::string path = Path(name);
        CEmuPlc* plc = window_->Stations().Add(CEmuPlc::StationKey(UpperPath(path), station));
        plc->SetDiskPath(path);
        plc->SetStation(station);
        EXPECT_EQ(plc->Open(0), 1);
        window_->AddStation(*plc);
        return plc;
    }
    // Station 3 of Line2 in run, with its own settings and a breakpoint saved.
    CEmuPlc* OpenLine2AsStation3() {
        CEmuPlc* plc = OpenStation("Work/Line2.kwd", 3);
        plc->m_speed = 77;
        plc->m_mainfile = 4;
        plc->m_breakpoints[0] = {2, 5, BP_ALWAYS, 1, 1, 1};
        plc->SaveSettings();
        plc->SaveBreakpoints();
        plc->SetRun();
        return plc;
    }
    CEmuPlc* OpenMixerAsStation5() { return OpenStation("Work/Mixer.kwd", 5); }
    std::string Download(const std::string& path, int station) {
        std::string result = "unset";
        window_->DownloadStation(path, station, result);
        return result;
    }
    std::vector<CEmuPlc*> Listed() const {
        std::vector<CEmuPlc*> out;
        for (size_t i = 0; i < window_->Stations().GetCount(); ++i)
            out.push_back(window_->Stations().GetAt(i));
        return out;
    }
    std::string IniText() const {
        std::ifstream in(dir_ / "CORBANE.INI");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path dir_;
    std::unique_ptr<platform::FileProfile> ini_;
    HookedLoader loader_;
    RecordingScanHooks scan_;
    NetworkLink link_;
    FakeDispatcher dispatcher_;
    EventLog events_;
    std::unique_ptr<CMainWindow> window_;
};

TEST_F(DownloadStationTest, StationOutsideZeroToThirtyOneChangesNothing) {
    CEmuPlc* line2 = OpenLine2AsStation3();
    const std::string ini = IniText();
    const size_t loads = loader_.loads.size();
    for (int station : {40, -1, 32}) {
        EXPECT_EQ(Download(Path("Work/Mixer.kwd"), station), kOutOfRange) << station;
    }
    EXPECT_EQ(Listed(), std::vector<CEmuPlc*>{line2});
    EXPECT_EQ(line2->GetMode(), MODE_RUN);
    EXPECT_EQ(loader_.loads.size(), loads);
    EXPECT_EQ(IniText(), ini);
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_TRUE(ui_.dialogs.empty());
}

// Downloading the project station 3 runs to station 3 halts and closes the old station and opens
// the new one halted with the old settings, appended last and current.
TEST_F(DownloadStationTest, SameProjectToItsStationReopensItHaltedWithItsSettings) {
    CEmuPlc* line2 = OpenLine2AsStation3();
    CEmuPlc* mixer = OpenMixerAsStation5();
    events_.lines.clear();
    link_.stationCalls.clear();
    // The key is compared upper-cased; the file is read with the spelling given.
    const std::string path = Path("Work/Line2.kwd");
    EXPECT_EQ(Download(path, 3), "OK");

    const std::vector<CEmuPlc*> listed = Listed();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], mixer);
    CEmuPlc* fresh = listed[1];
    EXPECT_EQ(window_->Current(), fresh);
    EXPECT_TRUE(fresh->IsOpen());
    EXPECT_EQ(fresh->GetMode(), MODE_HALT);
    EXPECT_EQ(fresh->GetStation(), 3);
    EXPECT_EQ(fresh->GetPathName(), UpperPath(path));
    EXPECT_EQ(fresh->m_speed, 77);
    EXPECT_EQ(fresh->m_mainfile, 4);
    EXPECT_EQ(loader_.diskPaths.back(), path);
    EXPECT_EQ(window_->Config().defaultPath, Path("Work"));
    // Halted, then closed (withdrawn from the network), then the new one opened and announced.
    const std::vector<std::string> expected = {"mode LINE2.03 0", "closed LINE2.03", "opened LINE2.03",
                                               "mode LINE2.03 0"};
    std::vector<std::string> lines;
    for (const std::string& l : events_.lines)
        if (l.find("LINE2") != std::string::npos) lines.push_back(l);
    EXPECT_EQ(lines, expected);
    // First the look whether anyone else holds the number (ours withdrawn and put back); then the
    // close leaves it on the network for the new station, which announces it.
    EXPECT_EQ(link_.stationCalls, (std::vector<std::pair<int32_t, int32_t>>{{3, 0}, {3, 1}, {3, 1}}));
    EXPECT_EQ(window_->StationCombo()->count(), 2);
    std::string uploaded;
    window_->UploadStation(3, uploaded);
    EXPECT_EQ(uploaded, UpperPath(path));
    (void)line2;  // deleted by the download
}

// Another project to a number of ours keeps nothing of the old station's settings.
TEST_F(DownloadStationTest, OtherProjectToAStationOfOursStartsFromDefaults) {
    OpenLine2AsStation3();
    EXPECT_EQ(Download(Path("Work/Mixer.kwd"), 3), "OK");
    ASSERT_EQ(Listed().size(), 1u);
    CEmuPlc* fresh = Listed()[0];
    EXPECT_EQ(fresh->GetPathName(), UpperPath(Path("Work/Mixer.kwd")));
    EXPECT_EQ(fresh->m_speed, 40);
    EXPECT_EQ(fresh->GetMode(), MODE_HALT);
    EXPECT_EQ(IniText().find("LINE2"), std::string::npos);  // the old station's entries went
}

// Without a link (no communication server, or one that did not open) no number is on any
// network, yet the station of ours that has the number is still the one replaced: the number ends
// with one station, the new one, and Upload names its project.
TEST_F(DownloadStationTest, WithoutALinkTheStationOfTheNumberIsStillReplaced) {
    link_.handle = 0;
    MakeWindow(link_);
    ASSERT_EQ(window_->LinkHandle(), 0);
    CEmuPlc* mixer = OpenMixerAsStation5();
    OpenLine2AsStation3();
    for (const char* name : {"Work/Mixer.kwd", "Work/Line2.kwd"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Download(Path(name), 3), "OK");
        const std::vector<CEmuPlc*> listed = Listed();
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_EQ(listed[0], mixer);
        EXPECT_EQ(listed[1]->GetStation(), 3);
        EXPECT_EQ(listed[1]->GetPathName(), UpperPath(Path(name)));
        std::string uploaded;
        window_->UploadStation(3, uploaded);
        EXPECT_EQ(uploaded, UpperPath(Path(name)));
    }
    EXPECT_TRUE(link_.stationCalls.empty());
}

// The folder the program stands in, for a test; the old one comes back at its end.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path& to) : m_old(std::filesystem::current_path()) {
        std::filesystem::current_path(to);
    }
    ~WorkingFolder() { std::filesystem::current_path(m_old); }

private:
    std::filesystem::path m_old;
};

// A station remembered under a key written before project paths were made absolute (relative to
// the folder the program stands in), or reaching the file by another path, is still that project:
// downloading it keeps the station's settings, and the new station is kept under the absolute key.
TEST_F(DownloadStationTest, SameProjectUnderAnotherSpellingOfItsPathKeepsItsSettings) {
    std::filesystem::create_directories(dir_ / "Other");
    std::ofstream(dir_ / "Other/LINE2.KWD") << "x";
    std::filesystem::create_directory_symlink(dir_ / "Work", dir_ / "Link");
    const struct {
        const char* standIn;  // the folder the program stands in
        std::string key;      // the remembered station's path
        bool same;
    } rows[] = {
        {"Work", "LINE2.KWD", true},          {"Work", "./line2.kwd", true},
        {"Other", "../WORK/LINE2.KWD", true}, {"Work", UpperPath(Path("Link/Line2.kwd")), true},
        {"Other", "LINE2.KWD", false},  // a file of the same name elsewhere
    };
    const std::string path = Path("Work/Line2.kwd");
    const std::string upperKey = CEmuPlc::StationKey(UpperPath(path), 3);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key + (r.same ? "" : " (another file)"));
        WorkingFolder in(dir_ / r.standIn);
        for (CEmuPlc* plc : Listed()) window_->OnFileClose(*plc);
        const std::string key = CEmuPlc::StationKey(r.key, 3);
        ini_->WriteString("Emulation", key, std::string("3 ,0 ,-1, 3 ,4 ,0 ,-1 ,0 ,77"));
        CEmuPlc* old = window_->Stations().Add(key);
        ASSERT_EQ(old->Open(0), 1);
        window_->AddStation(*old);
        old->SetRun();

        EXPECT_EQ(Download(path, 3), "OK");
        ASSERT_EQ(Listed().size(), 1u);
        CEmuPlc* fresh = Listed()[0];
        EXPECT_EQ(fresh->GetPathName(), UpperPath(path));
        EXPECT_EQ(fresh->m_mainfile, r.same ? 3 : 2);
        EXPECT_EQ(fresh->m_debugfile, r.same ? 4 : 0);
        EXPECT_EQ(fresh->m_speed, r.same ? 77 : 40);
        EXPECT_EQ(fresh->GetStation(), 3);
        fresh->SaveSettings();
        EXPECT_EQ(ini_->GetString("Emulation", key, "", 400), "") << "the old key went with its station";
        EXPECT_EQ(ini_->GetString("Emulation", upperKey, "", 400),
                  r.same ? "3 ,0 ,-1, 3 ,4 ,0 ,-1 ,0 ,77" : "2 ,0 ,-1, 3 ,0 ,0 ,-1 ,0 ,40");
    }
}

// The same on the real link library, listening on a Unix socket of the test's own: clients
// announce nodes through it as a programming terminal does.
class DownloadOnTheLinkTest : public DownloadStationTest {
protected:
    void SetUp() override {
        DownloadStationTest::SetUp();
        folder_ = olvtest::MakeTempFolder("dl");
        ASSERT_FALSE(folder_.empty());
        address_ = "unix:" + folder_ + "/l";
        ::setenv("TESSALOC_LINK", address_.c_str(), 1);
        MakeWindow(TessalocLinkInstance());
        ASSERT_NE(window_->LinkHandle(), 0);
    }
    void TearDown() override {
        window_.reset();
        ::unsetenv("TESSALOC_LINK");
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
        DownloadStationTest::TearDown();
    }
    // A request and its reply: once the request was taken, so was all the client sent before it.
    // The link's requests are taken here, on the calling thread, not by the window.
    static bool RoundTrip(tessaloc::LinkClient& client) {
        tessaloc::PacketBytes p{};
        p[6] = 3;
        if (!client.SendRequest(p) || !WaitLinkRequest(p.data())) return false;
        TessalocSendReply(p.data());
        return client.ReadReply(p, olvtest::HangBoundMs()) == tessaloc::LinkClient::Result::Reply;
    }
    // Connects `client` and announces `node` through it; true once the link took the hello.
    bool Announce(tessaloc::LinkClient& client, int node) const {
        return client.Connect(*tessaloc::ParseLinkAddress(address_)) && client.SendHello(uint16_t(node)) &&
               RoundTrip(client);
    }
    // Whether the link took what the clients gone before sent, their hang-ups included.
    bool Settled() const {
        tessaloc::LinkClient later;
        return later.Connect(*tessaloc::ParseLinkAddress(address_)) && RoundTrip(later);
    }

    std::string folder_;
    std::string address_;
};

// A client that announced the number of a station of ours (a hello, connection kept) holds it on
// the network as another node does: the Download is refused before the station is touched, and
// the station keeps running with its settings and its number. Once the client is gone, the same
// Download goes through.
TEST_F(DownloadOnTheLinkTest, NumberAClientAnnouncedIsRefusedAndTheStationStays) {
    CEmuPlc* line2 = OpenLine2AsStation3();
    const std::string ini = IniText();
    {
        tessaloc::LinkClient node3;
        ASSERT_TRUE(Announce(node3, 3));
        // A station that found its number taken would ask for another: the user cancels.
        for (int i = 0; i < 2; ++i) ui_.QueueDialogResult(platform::IDCANCEL);
        for (const char* name : {"Work/Mixer.kwd", "Work/Line2.kwd"}) {
            EXPECT_EQ(Download(Path(name), 3), kDuplicate) << name;
            ASSERT_EQ(Listed(), std::vector<CEmuPlc*>{line2});
            EXPECT_TRUE(line2->IsOpen());
            EXPECT_EQ(line2->GetMode(), MODE_RUN);
            EXPECT_EQ(line2->m_speed, 77);
            EXPECT_EQ(IniText(), ini);
        }
        EXPECT_TRUE(ui_.dialogs.empty());
        EXPECT_TRUE(ui_.boxes.empty());
    }
    // Once the client's close was taken, the number is ours alone, and still announced.
    ASSERT_TRUE(Settled());
    EXPECT_NE(TessalocStationExists(3), 0);
    EXPECT_EQ(Download(Path("Work/Mixer.kwd"), 3), "OK");
    ASSERT_EQ(Listed().size(), 1u);
    EXPECT_EQ(Listed()[0]->GetPathName(), UpperPath(Path("Work/Mixer.kwd")));
}

// A client announces the number of the station being replaced at a moment the test picks: while
// the file is read, before the look under the lock, the Download is refused and the station stays
// as it was; once the station is being replaced (at its close), the number has passed to the new
// station without leaving the network and is not looked at again: the new station opens. The
// station is never lost and nobody is asked anything.
TEST_F(DownloadOnTheLinkTest, NumberAnnouncedDuringTheDownloadNeverCostsTheStation) {
    struct Row {
        const char* moment;
        const char* name;
        const char* result;
    };
    for (const Row& row :
         {Row{"load", "Work/Mixer.kwd", kDuplicate}, Row{"load", "Work/Line2.kwd", kDuplicate},
          Row{"close", "Work/Mixer.kwd", "OK"}, Row{"close", "Work/Line2.kwd", "OK"}}) {
        SCOPED_TRACE(std::string(row.moment) + " " + row.name);
        for (CEmuPlc* plc : Listed()) window_->OnFileClose(*plc);
        CEmuPlc* line2 = OpenLine2AsStation3();
        const std::string ini = IniText();
        ui_.boxes.clear();
        ui_.dialogs.clear();
        // Were the number looked at again, a station that found it taken would ask for another.
        ui_.QueueDialogResult(platform::IDCANCEL);
        tessaloc::LinkClient node3;
        bool announced = false;
        auto announce = [&] { announced = Announce(node3, 3); };
        if (std::string(row.moment) == "load")
            loader_.onLoad = announce;
        else
            events_.onClosed = announce;

        EXPECT_EQ(Download(Path(row.name), 3), row.result);
        EXPECT_TRUE(announced);
        ASSERT_EQ(Listed().size(), 1u);
        CEmuPlc* now = Listed()[0];
        EXPECT_TRUE(now->IsOpen());
        EXPECT_EQ(now->GetStation(), 3);
        EXPECT_EQ(window_->Current(), now);
        if (std::string(row.result) == kDuplicate) {
            EXPECT_EQ(now, line2);
            EXPECT_EQ(now->GetMode(), MODE_RUN);
            EXPECT_EQ(now->m_speed, 77);
            EXPECT_EQ(IniText(), ini);
        } else {
            EXPECT_EQ(now->GetPathName(), UpperPath(Path(row.name)));
            EXPECT_EQ(now->GetMode(), MODE_HALT);
            EXPECT_EQ(now->m_speed, std::string(row.name) == "Work/Line2.kwd" ? 77 : 40);
        }
        EXPECT_TRUE(ui_.boxes.empty());
        EXPECT_TRUE(ui_.dialogs.empty());
        // The client gone, the number is still on the network: ours.
        node3.Close();
        ASSERT_TRUE(Settled());
        EXPECT_NE(TessalocStationExists(3), 0);
        loader_.onLoad = nullptr;
        events_.onClosed = nullptr;
    }
}

// A client flaps the number (announces it, hangs up, again, as fast as the link takes it) against
// Downloads one after another: each either goes through (the new station runs) or is refused (the
// station runs on as it was, with its settings); the number is never left without a station.
TEST_F(DownloadOnTheLinkTest, NumberFlappingAgainstDownloadsNeverCostsTheStation) {
    OpenLine2AsStation3();
    std::atomic<bool> stop{false};
    std::atomic<int> flaps{0};
    // Each phase lasts two round trips on the link, so that the number is held about half the time.
    std::thread flapper([&] {
        while (!stop) {
            tessaloc::LinkClient client;
            if (!Announce(client, 3) || !RoundTrip(client)) return;
            client.Close();
            if (!Settled() || !Settled()) return;
            ++flaps;
        }
    });
    struct Joiner {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joiner() {
            stop = true;
            thread.join();
        }
    } joiner{stop, flapper};

    constexpr int kCalls = 100;
    int done = 0, refused = 0;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(olvtest::HangBoundMs());
    while ((done + refused < kCalls || flaps < kCalls) && std::chrono::steady_clock::now() < bound) {
        const std::vector<CEmuPlc*> before = Listed();
        ASSERT_EQ(before.size(), 1u);
        const int mode = before[0]->GetMode();
        const std::string ini = IniText();
        // Were the number looked at again, a station that found it taken would ask for another.
        ui_.QueueDialogResult(platform::IDCANCEL);
        const char* name = (done + refused) % 2 ? "Work/Line2.kwd" : "Work/Mixer.kwd";
        const std::string result = Download(Path(name), 3);
        const std::vector<CEmuPlc*> after = Listed();
        ASSERT_EQ(after.size(), 1u) << "call " << done + refused << ": " << result;
        EXPECT_TRUE(after[0]->IsOpen());
        EXPECT_EQ(after[0]->GetStation(), 3);
        if (result == "OK") {
            ++done;
            EXPECT_EQ(after[0]->GetPathName(), UpperPath(Path(name)));
            EXPECT_EQ(after[0]->GetMode(), MODE_HALT);
        } else {
            ++refused;
            ASSERT_EQ(result, kDuplicate);
            EXPECT_EQ(after, before);
            EXPECT_EQ(after[0]->GetMode(), mode);
            EXPECT_EQ(IniText(), ini);
        }
        if (HasFailure()) break;
    }
    EXPECT_GE(done + refused, kCalls);
    EXPECT_GE(flaps, kCalls);
    EXPECT_TRUE(ui_.dialogs.empty());
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(DownloadStationTest, NumberHeldByAnotherNodeAnswersDuplicateAndKeepsTheCurrentStation) {
    CEmuPlc* line2 = OpenLine2AsStation3();
    link_.taken.insert(9);
    const size_t loads = loader_.loads.size();
    EXPECT_EQ(Download(Path("Work/Mixer.kwd"), 9), kDuplicate);
    EXPECT_EQ(window_->Current(), line2);
    EXPECT_EQ(Listed(), std::vector<CEmuPlc*>{line2});
    EXPECT_EQ(loader_.loads.size(), loads);  // not even read
}

// A file that does not load is found out before the running station is touched: it keeps its
// mode, place, settings and breakpoints, and nothing is added.
TEST_F(DownloadStationTest, FileThatDoesNotLoadLeavesTheRunningStationAsItWas) {
    CEmuPlc* line2 = OpenLine2AsStation3();
    CEmuPlc* mixer = OpenMixerAsStation5();
    window_->SetCurrentStation(mixer, false);
    const std::string ini = IniText();
    link_.stationCalls.clear();
    events_.lines.clear();
    loader_.result = 0;
    const std::string longPath = "/" + std::string(255, 'a') + ".kwd";
    for (const std::string& path : {Path("Work/Mixer.kwd"), Path("Work/Line2.kwd"), longPath}) {
        EXPECT_EQ(Download(path, 3), kLoadError) << path;
        EXPECT_EQ(Listed(), (std::vector<CEmuPlc*>{line2, mixer})) << path;
        EXPECT_EQ(line2->GetMode(), MODE_RUN) << path;
        EXPECT_TRUE(line2->IsOpen()) << path;
        EXPECT_EQ(line2->m_speed, 77) << path;
        EXPECT_EQ(line2->m_breakpoints[0].m_rung, 5) << path;
        EXPECT_EQ(window_->Current(), mixer) << path;
    }
    EXPECT_TRUE(link_.stationCalls.empty());
    EXPECT_TRUE(events_.lines.empty());
    EXPECT_EQ(IniText(), ini);
    EXPECT_EQ(window_->Config().defaultPath, "");
    // A number nobody has: nothing is added either.
    EXPECT_EQ(Download(Path("Work/Mixer.kwd"), 7), kLoadError);
    EXPECT_EQ(Listed().size(), 2u);
}

// Whether another thread could take the station lock now: nobody waiting for a person holds it.
bool FreeElsewhere(std::recursive_mutex* lock) {
    return std::async(std::launch::async,
                      [lock] {
                          if (!lock->try_lock()) return false;
                          lock->unlock();
                          return true;
                      })
        .get();
}

// The recorded boxes and dialogs, each noting whether the station lock was free while it was up.
class LockWatchingUi : public olvtest::RecordingUiServices {
public:
    explicit LockWatchingUi(std::recursive_mutex* lock) : m_lock(lock) {}
    int MessageBox(platform::WindowId owner, const std::string& text, const std::string& caption,
                   uint32_t flags) override {
        freeWhileUp.push_back(FreeElsewhere(m_lock));
        return RecordingUiServices::MessageBox(owner, text, caption, flags);
    }
    int RunDialog(int dialogId, platform::WindowId owner, platform::DialogRecord& record) override {
        freeWhileUp.push_back(FreeElsewhere(m_lock));
        return RecordingUiServices::RunDialog(dialogId, owner, record);
    }
    std::vector<bool> freeWhileUp;

private:
    std::recursive_mutex* m_lock;
};

// Puts `ui` in place for its scope; the test's recorded UI comes back after.
class UiInPlace {
public:
    UiInPlace(platform::IUiServices& ui, platform::IUiServices& after) : m_after(after) {
        platform::SetUi(&ui);
    }
    ~UiInPlace() { platform::SetUi(&m_after); }

private:
    platform::IUiServices& m_after;
};

// A new station that does not open leaves every station as it was: the one that has the number
// keeps running with its settings, its settings line and its number, and nothing is added, whether
// memory runs out or a number found taken meanwhile makes the opening ask for another (cancelled).
// What the opening asks, it asks outside the station lock.
TEST_F(DownloadStationTest, NewStationThatDoesNotOpenLeavesTheStationsAsTheyWere) {
    CEmuPlc* line2 = OpenLine2AsStation3();
    CEmuPlc* mixer = OpenMixerAsStation5();
    window_->SetCurrentStation(mixer, false);
    const std::string ini = IniText();
    LockWatchingUi ui(window_->StationLock().mutex());
    UiInPlace inPlace(ui, ui_);
    struct Row {
        const char* cause;
        const char* name;
        int station;
        size_t asked;  // boxes and dialogs
    };
    for (const Row& row : {Row{"no memory", "Work/Mixer.kwd", 3, 0}, Row{"no memory", "Work/Line2.kwd", 3, 0},
                           Row{"no memory", "Work/Mixer.kwd", 7, 0}, Row{"taken", "Work/Mixer.kwd", 7, 2}}) {
        SCOPED_TRACE(std::string(row.cause) + " " + row.name + " " + std::to_string(row.station));
        ui.boxes.clear();
        ui.dialogs.clear();
        ui.freeWhileUp.clear();
        if (std::string(row.cause) == "no memory") {
            loader_.outOfMemory = true;
        } else {
            // Another node takes the number just before the opening looks at it; the user, asked
            // for another number, cancels.
            loader_.onOpen = [&] { link_.taken.insert(row.station); };
            ui.QueueDialogResult(platform::IDCANCEL);
        }
        EXPECT_EQ(Download(Path(row.name), row.station), kLoadError);
        loader_.outOfMemory = false;
        loader_.onOpen = nullptr;
        link_.taken.erase(7);
        ASSERT_EQ(Listed(), (std::vector<CEmuPlc*>{line2, mixer}));
        EXPECT_TRUE(line2->IsOpen());
        EXPECT_EQ(line2->GetMode(), MODE_RUN);
        EXPECT_EQ(line2->m_speed, 77);
        EXPECT_EQ(line2->m_breakpoints[0].m_rung, 5);
        EXPECT_EQ(window_->Current(), mixer);
        EXPECT_EQ(IniText(), ini);
        EXPECT_EQ(link_.taken.count(3), 1u) << "the number withdrawn";
        EXPECT_EQ(ui.boxes.size() + ui.dialogs.size(), row.asked);
        EXPECT_EQ(ui.freeWhileUp, std::vector<bool>(row.asked, true));
    }
}

// A channel-0 port that does not open, as the real one reports it: with a box.
class UnopenablePorts : public IStationPortFactory {
public:
    std::unique_ptr<ICh0Port> MakeCh0Port(const std::string&) override {
        struct Port : ICh0Port {
            int Open() override {
                platform::Ui().MessageBox(platform::WindowId{}, "Port 1 does not open", "Olvane",
                                          platform::MB_OK);
                return -1;
            }
        };
        return std::make_unique<Port>();
    }
};

// The box of a port the new station cannot open comes after the station lock is released, both
// when the new station replaces the one that has the number and when it takes a free one; the
// station opens all the same.
TEST_F(DownloadStationTest, PortBoxOfTheNewStationComesOutsideTheStationLock) {
    OpenLine2AsStation3();
    UnopenablePorts ports;
    SetStationPortFactory(&ports);
    struct Restore {
        ~Restore() { SetStationPortFactory(nullptr); }
    } restore;
    LockWatchingUi ui(window_->StationLock().mutex());
    UiInPlace inPlace(ui, ui_);
    for (int station : {3, 7}) {
        SCOPED_TRACE(station);
        ui.freeWhileUp.clear();
        EXPECT_EQ(Download(Path("Work/Mixer.kwd"), station), "OK");
        EXPECT_EQ(ui.freeWhileUp, std::vector<bool>{true});
        EXPECT_EQ(window_->Current()->GetStation(), station);
        EXPECT_EQ(window_->Current()->GetPathName(), UpperPath(Path("Work/Mixer.kwd")));
    }
    EXPECT_EQ(Listed().size(), 2u);
}

// A loader that reads the project file from disk: it loads when the file holds "good". After each
// read the file is rewritten in place, as a client's build may do while its Download runs.
class RewritingLoader : public FakeStationLoader {
public:
    int LoadProjectFile(CEmuPlc& plc) override {
        std::ifstream in(plc.DiskPath());
        std::stringstream text;
        text << in.rdbuf();
        in.close();
        reads.push_back(text.str());
        std::ofstream(plc.DiskPath(), std::ios::trunc) << rewriteTo;
        return text.str() == "good" ? FakeStationLoader::LoadProjectFile(plc) : 0;
    }
    std::string rewriteTo;
    std::vector<std::string> reads;
};

// The file is read once: a file that changes during the call either goes in as it was read, or
// fails the call with the old station still running; it never leaves the number without a station.
TEST_F(DownloadStationTest, FileRewrittenDuringTheCallIsReadOnce) {
    RewritingLoader rewriting;
    SetStationLoader(&rewriting);
    struct Row {
        const char* before;
        const char* after;
        const char* result;
    };
    for (const Row& row : {Row{"good", "bad", "OK"}, Row{"bad", "good", kLoadError}}) {
        SCOPED_TRACE(row.before);
        SetStationLoader(&loader_);
        for (CEmuPlc* plc : Listed()) window_->OnFileClose(*plc);
        CEmuPlc* line2 = OpenLine2AsStation3();
        SetStationLoader(&rewriting);
        rewriting.reads.clear();
        std::ofstream(Path("Work/Mixer.kwd"), std::ios::trunc) << row.before;
        rewriting.rewriteTo = row.after;
        EXPECT_EQ(Download(Path("Work/Mixer.kwd"), 3), row.result);
        EXPECT_EQ(rewriting.reads, std::vector<std::string>{row.before});
        ASSERT_EQ(Listed().size(), 1u);
        CEmuPlc* now = Listed()[0];
        EXPECT_TRUE(now->IsOpen());
        EXPECT_EQ(now->GetStation(), 3);
        if (std::string(row.result) == "OK") {
            EXPECT_EQ(now->GetPathName(), UpperPath(Path("Work/Mixer.kwd")));
            EXPECT_EQ(now->GetMode(), MODE_HALT);
            EXPECT_EQ(window_->Current(), now);
        } else {
            EXPECT_EQ(now, line2);
            EXPECT_EQ(now->GetMode(), MODE_RUN);
        }
    }
    SetStationLoader(&loader_);
}

// A project path the settings file cannot keep as a key ('=' or a line break) would open a station
// that is gone after a restart without a word: Download and File Open refuse it, unread, and say why.
TEST_F(DownloadStationTest, PathTheSettingsFileCannotKeepIsRefusedUnread) {
    CEmuPlc* line2 = OpenLine2AsStation3();
    const size_t loads = loader_.loads.size();
    for (const char* name : {"Work/a=b.kwd", "Work/two\nlines.kwd", "Work/cr\r.kwd"}) {
        SCOPED_TRACE(name);
        std::ofstream(Path(name)) << "x";
        ui_.boxes.clear();
        EXPECT_EQ(Download(Path(name), 3), kLoadError);
        EXPECT_FALSE(window_->OpenStationFile(Path(name)));
        ASSERT_EQ(ui_.boxes.size(), 2u);
        for (const auto& box : ui_.boxes)
            EXPECT_NE(box.text.find("cannot keep"), std::string::npos) << box.text;
        EXPECT_EQ(Listed(), std::vector<CEmuPlc*>{line2});
        EXPECT_EQ(line2->GetMode(), MODE_RUN);
    }
    EXPECT_EQ(loader_.loads.size(), loads);
}

// A path at the shell's path limit is refused before anything is read, even one that would load.
TEST_F(DownloadStationTest, PathAtTheLimitIsRefusedUnread) {
    CEmuPlc* line2 = OpenLine2AsStation3();
    const size_t loads = loader_.loads.size();
    const std::string atLimit = "/" + std::string(kPathLimit - 5, 'a') + ".kwd";
    ASSERT_EQ(atLimit.size(), kPathLimit);
    for (const std::string& path : {atLimit, atLimit + "x"}) {
        EXPECT_EQ(Download(path, 3), kLoadError);
        EXPECT_EQ(Listed(), std::vector<CEmuPlc*>{line2});
        EXPECT_EQ(line2->GetMode(), MODE_RUN);
    }
    EXPECT_EQ(loader_.loads.size(), loads);
    // One character shorter goes through.
    std::filesystem::create_directories(dir_ / "L");
    std::string shorter = Path("L") + "/";
    shorter += std::string(kPathLimit - 1 - shorter.size() - 4, 'b') + ".kwd";
    std::ofstream(shorter) << "x";
    EXPECT_EQ(Download(shorter, 3), "OK");
}

// A Download that comes while the user has the settings dialog of that very station open waits
// until the dialog is answered; only then is the station replaced, so the dialog never works on
// a station already gone.
TEST_F(DownloadStationTest, ACallWaitsForTheDialogTheUserHasOpen) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    PrivateBus bus;
    std::string error;
    ASSERT_TRUE(bus.Start(PrivateBusEnvironment(tmp.path()), error)) << error;
    QDBusConnection server = QDBusConnection::connectToBus(bus.Address(), "dl_test_server");
    QDBusConnection client = QDBusConnection::connectToBus(bus.Address(), "dl_test_client");
    ASSERT_TRUE(server.isConnected() && client.isConnected());
    QtUiServices qt;
    platform::SetUi(&qt);
    {
        std::unique_ptr<QObject> made = MakeAutomationDocument([this] { return window_.get(); }, server);
        auto* doc = qobject_cast<shell::automation::CEmuDoc*>(made.get());
        ASSERT_TRUE(doc && doc->Registered());
        CEmuPlc* line2 = OpenLine2AsStation3();
        QDBusMessage m =
            QDBusMessage::createMethodCall(shell::automation::kServiceName, shell::automation::kObjectPath,
                                           shell::automation::kInterfaceName, "Download");
        m.setArguments({QString::fromStdString(Path("Work/Line2.kwd")), QVariant::fromValue(short(3))});
        std::optional<QDBusPendingCall> call;
        ModalDriver<CEmulationDlg> driver([&](CEmulationDlg& dialog) {
            call = client.asyncCall(m, 60000);
            EXPECT_TRUE(SpinUntil([&] { return doc->WaitingCalls() == 1 || call->isFinished(); }));
            QCoreApplication::processEvents();
            EXPECT_FALSE(call->isFinished());
            EXPECT_EQ(Listed(), std::vector<CEmuPlc*>{line2});
            dialog.accept();
        });
        window_->RunCommand(ID_EMULATION);
        EXPECT_EQ(driver.seen, 1);
        ASSERT_TRUE(call);
        ASSERT_TRUE(SpinUntil([&] { return call->isFinished(); }));
        EXPECT_EQ(call->reply().arguments().value(0).toString(), "OK");
        ASSERT_EQ(Listed().size(), 1u);
        EXPECT_EQ(Listed()[0]->GetMode(), MODE_HALT);
    }
    platform::SetUi(&ui_);
    QDBusConnection::disconnectFromBus("dl_test_server");
    QDBusConnection::disconnectFromBus("dl_test_client");
}

// The same for the DDE service: a read of the station's Mode and a [Reload] sent while its
// settings dialog is open (the file no longer loads, so the reload closes the station) are
// answered, in order, only after the dialog is answered; the dialog never works on a station
// already gone.
TEST_F(DownloadStationTest, ADdeRequestWaitsForTheDialogTheUserHasOpen) {
    DdeTestFolder folder;
    QtUiServices qt;
    platform::SetUi(&qt);
    CEmuApp::Services services;
    UseDdeServer(services);
    services.ddeStart();
    ASSERT_NE(comm::DdeInstance(), nullptr);
    {
        StationDdeTopics topics(*services.dde);
        CEmuPlc* line2 = OpenLine2AsStation3();
        line2->SetHalt();
        platform::dde::ClientConnection client;
        std::string error;
        ASSERT_TRUE(client.Open(platform::dde::ServiceSocketPath(comm::kDdeServiceName), &error)) << error;
        auto next = [&] {
            std::string line = "<none>";
            bool ended = false;
            SpinUntil([&] {
                bool timedOut = false;
                ended = ended || client.ReadLine(line, 0, &timedOut) || !timedOut;
                return ended;
            });
            return line;
        };
        ASSERT_TRUE(client.SendLine("CONNECT " + line2->GetTopic()));
        ASSERT_EQ(next(), "ACK");
        ModalDriver<CEmulationDlg> driver([&](CEmulationDlg& dialog) {
            loader_.result = 0;
            ASSERT_TRUE(client.SendLine("REQUEST TEXT Mode"));
            ASSERT_TRUE(client.SendLine("EXECUTE [Reload]"));
            // The event loop runs, as the dialog's own does, and the service stays silent.
            for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
            std::string line;
            bool timedOut = false;
            EXPECT_FALSE(client.ReadLine(line, 0, &timedOut)) << line;
            EXPECT_EQ(Listed(), std::vector<CEmuPlc*>{line2});
            dialog.accept();
        });
        // The failed reload tells the user, from inside the request.
        QString told;
        ModalDriver<QMessageBox> box([&](QMessageBox& b) {
            told = b.text();
            b.done(QMessageBox::Ok);
        });
        window_->RunCommand(ID_EMULATION);
        EXPECT_EQ(driver.seen, 1);
        EXPECT_EQ(next(), "DATA TEXT Halt%00");
        EXPECT_EQ(next(), "NACK");
        EXPECT_EQ(box.seen, 1);
        EXPECT_TRUE(told.startsWith("Unable to reload")) << told.toStdString();
        EXPECT_TRUE(Listed().empty());
    }
    services.ddeStop();
    platform::SetUi(&ui_);
}

// Through the document without a bus: the methods reach the window; both questions are TRUE.
TEST_F(DownloadStationTest, DocumentWithoutABusAsksTheWindow) {
    struct Host : shell::automation::IAutomationHost {
        explicit Host(CMainWindow& w) : window(w) {}
        void DownloadStation(const std::string& p, int s, std::string& r) override {
            window.DownloadStation(p, s, r);
        }
        void UploadStation(int s, std::string& r) override { window.UploadStation(s, r); }
        bool DialogOpen() override { return false; }
        CMainWindow& window;
    } host(*window_);
    olvtest::CaptureStderr();
    shell::automation::CEmuDoc doc([&host] { return &host; }, QDBusConnection(QStringLiteral("no_bus_here")));
    olvtest::GetCapturedStderr();
    OpenLine2AsStation3();
    EXPECT_EQ(doc.Download(Path("Work/Line2.kwd"), 40), kOutOfRange);
    EXPECT_EQ(doc.Download(Path("Work/Line2.kwd"), -1), kOutOfRange);
    EXPECT_EQ(doc.Upload(3), UpperPath(Path("Work/Line2.kwd")));
    EXPECT_EQ(doc.Upload(12), "");
    EXPECT_EQ(doc.Upload(-1), "");
    EXPECT_TRUE(shell::automation::CEmuDoc::IsKWDSupported());
    EXPECT_TRUE(shell::automation::CEmuDoc::DoesEmulatorSupportKestrane());
}

}  // namespace
}  // namespace shell

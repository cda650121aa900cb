// Writes a picture of the main window with three stations of the example project, offscreen.
// Usage: shell_screenshot EXAMPLE.KWD OUT.PNG
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/ini/profile.h"
#include "shell/main_window.h"
#include "shell/network_glue.h"
#include "shell/path_text.h"

using namespace image;

namespace {

// A link that is open and never brings a request: the picture needs no network.
class QuietLink final : public shell::ILink {
public:
    int32_t OpenLink(void*) override { return 1; }
    void CloseLink() override {}
    // The link thread waits here until it is woken to stop.
    int32_t GetRequest(shell::PacketBuffer&) override {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return woken_; });
        woken_ = false;
        return 0;
    }
    void SendReply(const shell::PacketBuffer&) override {}
    void SetStation(int32_t, int32_t) override {}
    bool StationExists(int32_t) override { return false; }
    void WakeRequest() override {
        std::lock_guard lock(m_);
        woken_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool woken_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: shell_screenshot EXAMPLE.KWD OUT.PNG\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QTemporaryDir dir;
    platform::MemoryProfile ini;
    platform::SetProfile(&ini);
    shell::InstallLowerLayers();
    QuietLink link;
    shell::ShellContext ctx;
    ctx.platform = shell::PlatformFamily::WinNT;
    ctx.comServer = 0;
    ctx.link = &link;
    shell::CMainWindow window(std::move(ctx));
    window.Create();
    window.resize(720, 260);
    window.show();
    app.processEvents();  // command 99: the remembered stations (none here)
    const char* names[] = {"LINE1.KWD", "LINE2.KWD", "MIXER.KWD"};
    const int stations[] = {3, 5, 12};
    for (int i = 0; i < 3; ++i) {
        const QString copy = dir.filePath(names[i]);
        QFile::copy(argv[1], copy);
        CEmuPlc* plc = window.Stations().Add(shell::UpperPath(copy.toStdString()));
        plc->SetStation(stations[i]);
        if (!plc->Open(0)) return 1;
        window.AddStation(*plc);
        if (i < 2) plc->SetRun();
    }
    for (int i = 0; i < 10; ++i) window.ServiceTick();
    window.RunCommand(201);
    app.processEvents();
    const bool ok = window.grab().save(argv[2], "PNG");
    window.Destroy();
    platform::SetProfile(nullptr);
    return ok ? 0 : 1;
}

extern "C" __attribute__((used)) const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

// Writes a picture of the main window as the README's quick start leaves it, offscreen: a first
// start (no settings yet) with the example project open as station 5 in run.
// Usage: shell_screenshot examples/example.KWD OUT.PNG
#include <QApplication>
#include <QFileInfo>
#include <QPixmap>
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
    platform::MemoryProfile ini;
    platform::SetProfile(&ini);
    shell::InstallLowerLayers();
    QuietLink link;
    shell::ShellContext ctx;
    ctx.platform = shell::PlatformFamily::WinNT;
    ctx.comServer = 0;
    ctx.link = &link;
    shell::CMainWindow window(std::move(ctx));
    window.Create();  // the size of a first start
    window.show();
    app.processEvents();  // command 99: the remembered stations (none here)
    CEmuPlc* plc = window.Stations().Add(
        shell::UpperPath(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath().toStdString()));
    plc->SetStation(5);
    if (!plc->Open(0)) return 1;
    window.AddStation(*plc);
    plc->SetRun();
    for (int i = 0; i < 10; ++i) window.ServiceTick();
    app.processEvents();
    const bool ok = window.grab().save(argv[2], "PNG");
    window.Destroy();
    platform::SetProfile(nullptr);
    return ok ? 0 : 1;
}

extern "C" __attribute__((used)) const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

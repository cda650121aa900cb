// The emulator program.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/fs/atomic_file.h"
#include "platform/memory/heap_policy.h"
#include "shell/dialogs.h"
#include "shell/emu_app.h"
#include "shell/headless.h"
#include "shell/network_glue.h"
#include "shell/program_icon.h"
#include "shell/qt_ui_services.h"
#include "tessaloc/tessaloc.h"

namespace shell {

namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
    const int saved = errno;  // the interrupted code may be about to read errno
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(g_signalPipe[0], &byte, 1);
    errno = saved;
}

// SIGINT and SIGTERM end the program as closing its window does, so stations and settings are
// saved; nobody may be there to answer the quit question, so it is not asked. A box or dialog
// open at the time is left first, so that nothing on the stack below it outlives the stations.
void EndOnTerminationSignals(shell::CEmuApp& app, shell::QtUiServices& ui, QObject* context) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [&app, &ui] {
        char byte;
        [[maybe_unused]] ssize_t n = read(g_signalPipe[1], &byte, 1);
        ui.AfterModalLoops([&app] {
            if (app.MainWindow()) app.MainWindow()->Destroy();
            QCoreApplication::quit();
        });
    });
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

}  // namespace shell

using namespace shell;

int main(int argc, char** argv) {
    // A save past the file-size limit fails as any failed write does (the file kept as it was, and
    // said once) instead of ending the program with its stations unsaved.
    platform::FailWritesPastTheSizeLimit();
    // Before Qt or any station allocates: loads and reloads reuse what the last one freed.
    platform::KeepFreedMemoryForReuse();
    // Without a display the program still runs, so that clients can go online over the link.
    ChooseOffscreenWithoutDisplay();
    QuietHeadlessPlatform();
    QApplication qtApp(argc, argv);
    QApplication::setWindowIcon(shell::ProgramIcon());
    // Decided from the platform Qt took, which a variable or `-platform` may have named.
    const bool headless = NobodyCanAnswer();
    std::vector<std::string> args(argv + 1, argv + argc);
    shell::QtUiServices ui(headless);
    platform::SetUi(&ui);
    shell::SetQtDialogBodies();
    shell::InstallLowerLayers();
    shell::CEmuApp app;
    // Ready before anyone can learn where the link listens, so an early signal is not lost.
    EndOnTerminationSignals(app, ui, &qtApp);
    const auto result = app.InitInstance(args);
    int code = 0;
    if (result == shell::CEmuApp::StartResult::Run) {
        char link[512] = "";
        TessalocLinkAddress(link, int32_t(sizeof link));
        std::fprintf(stderr, "olvane: link listening on %s%s\n", link[0] ? link : "(no link)",
                     headless ? " (nothing is shown on this platform: running without a window)" : "");
        QObject::connect(&qtApp, &QGuiApplication::commitDataRequest, [&app](QSessionManager&) {
            if (app.MainWindow()) app.MainWindow()->SaveSettings();
        });
        code = qtApp.exec();
    }
    app.ExitInstance();
    shell::ClearQtDialogBodies();
    platform::SetUi(nullptr);
    // A start that could not bring the program up is a failure, not a normal end.
    if (result == shell::CEmuApp::StartResult::Failed) return 1;
    return code;
}

// Font configuration keeps caches for the life of the process; leak checks of sanitizer builds
// are not about them.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

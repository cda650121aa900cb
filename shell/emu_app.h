#pragma once
// The application object: start-up, single instance, server choice, the main window, exit.
#include <QDBusConnection>
#include <QLocalServer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/command_line.h"
#include "shell/main_window.h"
#include "shell/qt_ui_services.h"
#include "shell/version_info.h"

namespace shell {

using image::IStationDdeSink;

class CEmuApp {
public:
    enum class StartResult { Run, EndQuietly, Failed };

    // Seams of the layers that start with the application (DDE server, registration); each may
    // be left empty. Dialogs go through platform/ui.
    struct Services {
        ILink* link = nullptr;
        IRequestDispatcher* dispatcher = nullptr;
        std::function<void(CEmuPlc&)> tick;
        std::function<void()> ddeStart;
        std::function<void()> ddeStop;
        // Writes (false) or removes (true) the automation registration.
        std::function<void(bool remove)> registration;
        // Passed on to the main window (see ShellContext).
        IStationDdeSink* dde = nullptr;
        // Makes the automation document once start-up is past the registration; it lives until
        // ExitInstance. Empty: the document on the session bus (MakeAutomationDocument).
        std::function<std::unique_ptr<QObject>(CEmuApp&)> document;
    };

    CEmuApp();
    explicit CEmuApp(Services services);
    ~CEmuApp();

    // Start-up from the arguments after the program name. Run: the event loop should run.
    StartResult InitInstance(const std::vector<std::string>& args);
    // Writes [Config] DISCLAIMER and stops the DDE server; returns the exit code part of it (0).
    int ExitInstance();
    // Idle processing; true = more idle time wanted.
    bool OnIdle(int count);
    void OnAppAbout();
    // Dialog 131 over the main window; keeps the choice on OK.
    void RunComServerDialog();

    CMainWindow* MainWindow() const { return m_mainWindow.get(); }
    // Ends the window (as the framework does when the program ends).
    void DestroyMainWindow();

    PlatformFamily m_platform = PlatformFamily::WinNT;
    CVersionInfo m_versionInfo;
    CEmuCommandLineInfo m_cmdInfo;
    int32_t m_comServer = 0;

private:
    // True when another instance answered on the socket at `path` (and was asked to show itself).
    bool SignalOtherInstance(const std::string& path);
    void ListenForOtherInstances(const std::string& path);
    // Stops the DDE server (its conversations closed) when it was started.
    void StopDde();

    Services m_services;
    std::unique_ptr<CMainWindow> m_mainWindow;
    std::unique_ptr<QLocalServer> m_instanceServer;
    std::unique_ptr<QObject> m_document;
    bool m_ddeStarted = false;
};

// Where the single-instance socket lives: "inst" beside the link's default socket, in the folder
// platform::SocketFolder gives, so that the two fit in a socket's path alike. Not made here.
std::string InstanceSocketPath();
// Whether the process at the other end of a Unix socket runs as this user.
bool PeerIsSameUser(qintptr socket);
// The automation document of the application on the session bus; it asks the main window.
std::unique_ptr<QObject> MakeAutomationDocument(CEmuApp& app);
// The same on `bus`, asking the window `window` gives (null while there is none). Calls wait while
// a box or dialog of the program's own is open, and are served once the last one is answered.
std::unique_ptr<QObject> MakeAutomationDocument(std::function<CMainWindow*()> window, QDBusConnection bus);

}  // namespace shell

#include "shell/emu_app.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QFileInfo>
#include <QLocalSocket>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock/deadline.h"
#include "platform/com/runtime.h"
#include "platform/fs/folder.h"
#include "platform/fs/private_folder.h"
#include "shell/config.h"
#include "shell/dde_service.h"
#include "shell/dialogs.h"
#include "shell/registration.h"
#include "shell/texts.h"

namespace shell {

namespace {
constexpr int kConnectTimeoutMs = 500;

// Connects to the socket at `path`, waiting at most kConnectTimeoutMs while its queue is full;
// the descriptor, or -1.
int ConnectTo(const std::string& path) {
    sockaddr_un addr;
    if (!platform::UnixSocketAddress(path, addr)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int sendMs = 0;
    if (platform::ConnectBefore(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr,
                                platform::DeadlineIn(kConnectTimeoutMs), sendMs))
        return fd;
    ::close(fd);
    return -1;
}

// A second start ends once the first was asked to show itself; whoever started it learns why
// nothing of its command line opened, and how to load the project into the running one.
void SayAnotherInstanceRuns(const std::vector<std::string>& args) {
    std::fprintf(stderr,
                 "olvane: an emulator of this user is running already and was asked to show itself\n");
    if (args.empty()) return;
    const std::string text = CommandLineText(args);
    std::fprintf(stderr, "olvane: \"%s\" was not opened: a second start opens nothing\n", text.c_str());
    OpenText open;
    if (!ParseOpenText(text, open)) return;
    const std::string path = QFileInfo(QString::fromStdString(open.file)).absoluteFilePath().toStdString();
    const std::string station = open.station >= 0 && open.station <= 31 ? std::to_string(open.station) : "N";
    // A dbus-send line is no use where it cannot reach a bus; and without an address, asking
    // for the bus would try to launch one.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
        !QDBusConnection::sessionBus().isConnected()) {
        std::fprintf(stderr,
                     "olvane: to load it into the running emulator instead, the emulator and dbus-send "
                     "need one session bus, and this shell has none: start both from a shell that has "
                     "one, such as\n"
                     "  dbus-run-session -- bash\n");
        return;
    }
    std::fprintf(stderr,
                 "olvane: to load it into the running emulator instead (it opens halted; stations are "
                 "0-31):\n"
                 "  dbus-send --session --print-reply --dest=Olvane.Document /Olvane/Document "
                 "Olvane.Document.Download %s int16:%s\n",
                 ShellWord("string:" + path).c_str(), station.c_str());
}

// A settings or registry file that will not be saved was said on stderr when it was found; a
// person at the screen is told too. Called where no station lock is held.
void ShowUnsavedNotice(platform::WindowId owner) {
    const std::string notice = platform::TakeUnsavedNotice();
    if (notice.empty()) return;
    if (auto* qt = QtUiServices::Current(); qt && qt->Unattended()) return;
    if (dynamic_cast<platform::ConsoleUiServices*>(&platform::Ui())) return;
    platform::Ui().MessageBox(owner, notice, ProductTitle(), platform::MB_OK | platform::MB_ICONWARNING);
}
}  // namespace

std::string InstanceSocketPath() { return platform::SocketFolder(platform::SocketKind::Program) + "/inst"; }

bool PeerIsSameUser(qintptr socket) {
    struct ucred cred = {};
    socklen_t size = sizeof cred;
    if (::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
    return size == sizeof cred && cred.uid == ::geteuid();
}

CEmuApp::CEmuApp() : CEmuApp(Services{}) { UseDdeServer(m_services); }

CEmuApp::CEmuApp(Services services) : m_services(std::move(services)) {
    if (!m_services.registration) {
        m_services.registration = [](bool remove) {
            // Where creation reads: the registry file, or without a settings folder the session's
            // registry in memory.
            platform::IRegistryStore& store = platform::com::ClassesRoot();
            const bool stored =
                remove ? UnregisterAutomation(store)
                       : RegisterAutomation(store, QCoreApplication::applicationFilePath().toStdString());
            const char* verb = remove ? "removed" : "written";
            if (!stored) {
                const std::string file = platform::DefaultRegistryPath();
                std::fprintf(stderr, "olvane: registry entries in %s not %s\n",
                             file.empty() ? "the registry kept in memory" : file.c_str(), verb);
            }
            // The session bus starts the program for a call to its name through this file.
            const std::string path = ActivationFilePath();
            if (path.empty()) {
                std::fprintf(stderr,
                             "olvane: activation file not %s: neither XDG_DATA_HOME nor HOME is an "
                             "absolute path\n",
                             verb);
                return;
            }
            std::string error;
            const bool done =
                remove
                    ? RemoveActivationFile(path, error)
                    : WriteActivationFile(path, QCoreApplication::applicationFilePath().toStdString(), error);
            if (!done)
                std::fprintf(stderr, "olvane: activation file %s not %s: %s\n", path.c_str(), verb,
                             error.c_str());
        };
    }
    if (!m_services.document) m_services.document = [](CEmuApp& app) { return MakeAutomationDocument(app); };
}

CEmuApp::~CEmuApp() { DestroyMainWindow(); }

bool CEmuApp::SignalOtherInstance(const std::string& path) {
    const int fd = ConnectTo(path);
    if (fd < 0) return false;
    // Only an instance of our own user may end this start.
    const bool ours = PeerIsSameUser(fd);
    if (ours) ::send(fd, "show\n", 5, MSG_NOSIGNAL);
    ::close(fd);
    return ours;
}

void CEmuApp::ListenForOtherInstances(const std::string& where) {
    if (where.empty()) {
        std::fprintf(stderr,
                     "olvane: no private folder for the single-instance socket; a second start "
                     "will not find this one\n");
        return;
    }
    m_instanceServer = std::make_unique<QLocalServer>();
    // Bound by our own code rather than by Qt, whose local sockets take a byte less of a path than
    // the system does: this way it fits wherever the link's does. Nobody answered on a socket
    // there just now, so one left by an instance that crashed is replaced.
    const int fd = platform::ListenPrivately(where, 16);
    const std::string why = fd < 0 ? std::strerror(errno) : std::string();
    if (fd < 0 || !m_instanceServer->listen(fd)) {
        std::fprintf(stderr,
                     "olvane: single-instance socket %s not made (%s); a second start will not find this "
                     "one\n",
                     where.c_str(),
                     fd < 0 ? why.c_str() : m_instanceServer->errorString().toLocal8Bit().constData());
        // Qt closes the descriptor on some of its failures and not on others: it is left to Qt
        // rather than closed twice.
        if (fd >= 0) ::unlink(where.c_str());
    }
    QObject::connect(m_instanceServer.get(), &QLocalServer::newConnection, m_instanceServer.get(), [this] {
        while (QLocalSocket* peer = m_instanceServer->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            if (!PeerIsSameUser(peer->socketDescriptor())) {
                peer->abort();
                peer->deleteLater();
                continue;
            }
            if (m_mainWindow) {
                m_mainWindow->showNormal();
                m_mainWindow->raise();
                m_mainWindow->activateWindow();
            }
        }
    });
}

CEmuApp::StartResult CEmuApp::InitInstance(const std::vector<std::string>& args) {
    m_cmdInfo.Parse(args);
    std::string instanceSocket = InstanceSocketPath();
    // The link's socket takes as long a path, so nothing could be reached in this folder.
    if (instanceSocket.size() >= sizeof(sockaddr_un{}.sun_path)) {
        const std::string folder = instanceSocket.substr(0, instanceSocket.rfind('/'));
        std::fprintf(stderr,
                     "olvane: the socket folder %s is too long (a socket's path there takes %zu bytes, at "
                     "most %zu fit); set XDG_RUNTIME_DIR to a shorter folder\n",
                     folder.c_str(), instanceSocket.size(), sizeof(sockaddr_un{}.sun_path) - 1);
        return StartResult::Failed;
    }
    // Made here too, as whichever of the link and this socket comes first must make it.
    if (platform::MakeSocketFolder(platform::SocketKind::Program).empty()) instanceSocket.clear();
    if (SignalOtherInstance(instanceSocket)) {
        SayAnotherInstanceRuns(args);
        return StartResult::EndQuietly;
    }
    m_versionInfo.Read(&ProgramVersionResource());
    m_platform = PlatformFromEnvironment();

    switch (m_platform) {
        case PlatformFamily::Win32s:
            m_comServer = 1;
            break;
        case PlatformFamily::WinNT:
            m_comServer = 0;
            break;
        case PlatformFamily::Win95:
            m_comServer = ReadComServerChoice(platform::Profile());
            break;
    }

    if (m_services.registration) m_services.registration(false);
    if (m_cmdInfo.m_unregister) {
        if (m_services.registration) m_services.registration(true);
        return StartResult::EndQuietly;
    }
    if (m_cmdInfo.m_register) return StartResult::EndQuietly;

    ListenForOtherInstances(instanceSocket);
    if (m_services.document) m_document = m_services.document(*this);
    ShellContext context;
    context.platform = m_platform;
    context.comServer = m_comServer;
    context.link = m_services.link;
    context.dispatcher = m_services.dispatcher;
    context.tick = m_services.tick;
    context.about = [this] { OnAppAbout(); };
    context.dde = m_services.dde;
    context.closeServers = [this] { StopDde(); };
    m_mainWindow = std::make_unique<CMainWindow>(std::move(context));
    m_mainWindow->Create();
    if (m_mainWindow->Config().minimizeOnStart)
        m_mainWindow->showMinimized();
    else
        m_mainWindow->show();

    ShowUnsavedNotice(WindowIdOf(m_mainWindow.get()));

    if (m_platform == PlatformFamily::Win95 && (m_comServer == 2 || m_mainWindow->LinkHandle() == 0))
        RunComServerDialog();

    if (m_mainWindow->LinkHandle() != 0) {
        m_mainWindow->OpenFromCommandLine(CommandLineText(args));
        if (m_services.ddeStart) m_services.ddeStart();
        m_ddeStarted = true;
        return StartResult::Run;
    }
    m_mainWindow->close();
    return StartResult::Failed;
}

void CEmuApp::DestroyMainWindow() {
    if (!m_mainWindow) return;
    m_mainWindow->Destroy();
    m_mainWindow.reset();
}

void CEmuApp::StopDde() {
    // Stopping a server that never started does nothing.
    if (m_ddeStarted && m_services.ddeStop) m_services.ddeStop();
    m_ddeStarted = false;
}

int CEmuApp::ExitInstance() {
    DestroyMainWindow();
    m_document.reset();
    StopDde();
    platform::Profile().WriteString("Config", "DISCLAIMER", std::string("FALSE"));
    m_instanceServer.reset();
    return 0;
}

bool CEmuApp::OnIdle(int count) { return m_mainWindow ? m_mainWindow->OnIdle(count) : false; }

void CEmuApp::OnAppAbout() {
    AboutRecord record;
    record.revision = RevisionText(m_versionInfo);
    platform::RunDialog(record, WindowIdOf(m_mainWindow.get()));
}

void CEmuApp::RunComServerDialog() {
    ComServerRecord record;
    record.comServer = m_comServer;
    if (platform::RunDialog(record, WindowIdOf(m_mainWindow.get())) != platform::IDOK) return;
    m_comServer = record.comServer;
    if (m_mainWindow) m_mainWindow->SetComServerChoice(m_comServer);
}

}  // namespace shell

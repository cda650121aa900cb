#pragma once
// The automation document: Download, Upload and the two format questions, served on the D-Bus
// session bus as object /Olvane/Document, interface Olvane.Document, under the well-known name
// Olvane.Document. Calls are served one at a time on the UI thread, in the order they came:
// a call that arrives while another waits in one of the program's dialogs is answered after it.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariant>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "shell/automation/automation_host.h"

namespace shell {

namespace automation {

inline constexpr const char* kServiceName = "Olvane.Document";
inline constexpr const char* kObjectPath = "/Olvane/Document";
inline constexpr const char* kInterfaceName = "Olvane.Document";

class CEmuDoc : public QObject {
    Q_OBJECT
public:
    // `host` gives the main window while it exists (null before and after). The document is
    // exported on `bus` and owns the name there (without queueing for it); without a bus, or
    // with the name held by another program, it says so once on stderr and serves nobody.
    explicit CEmuDoc(std::function<IAutomationHost*()> host,
                     QDBusConnection bus = QDBusConnection::sessionBus());
    // Answers what is still waiting, releases the name and leaves the bus.
    ~CEmuDoc() override;
    CEmuDoc(const CEmuDoc&) = delete;
    CEmuDoc& operator=(const CEmuDoc&) = delete;

    // Whether the document owns its name on the bus.
    bool Registered() const { return m_registered; }
    // Calls received and not yet answered.
    std::size_t WaitingCalls() const { return m_waiting.size(); }

    // The methods as the program runs them.
    std::string Download(const std::string& path, int16_t station);
    std::string Upload(int16_t station);
    static bool IsKWDSupported() { return true; }
    static bool DoesEmulatorSupportKestrane() { return true; }

    // Keeps a call of the bus to be answered by `serve` once the calls before it are done. A call
    // whose arguments are not `signature` is refused at once, as the bus refuses an unknown method.
    void Enqueue(const QDBusMessage& call, const char* signature, std::function<QVariant()> serve);
    // The program's last box or dialog was answered: waiting calls are served from the main loop.
    void DialogsClosed();

private:
    // Serves waiting calls until none is left; does nothing when a call is being served already
    // further down the stack, or while one of the program's dialogs is open (inside a dialog's
    // own event loop).
    void ServeWaiting();

    struct Waiting {
        QDBusMessage call;
        std::function<QVariant()> serve;
    };
    std::function<IAutomationHost*()> m_host;
    QDBusConnection m_bus;
    std::deque<Waiting> m_waiting;
    bool m_serving = false;
    bool m_registered = false;
    bool m_exported = false;
};

}  // namespace automation

}  // namespace shell

#include "shell/automation/emu_doc.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusReply>
#include <cstdio>

#include "platform/path/absolute_path.h"
#include "platform/strings/string_table.h"

namespace shell {

namespace automation {

namespace {

// The bus face of the document. Each call is only queued here and answered later (a delayed
// reply), so that no call ever runs inside another one's dialog.
class DocumentAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "Olvane.Document")
public:
    explicit DocumentAdaptor(CEmuDoc* doc) : QDBusAbstractAdaptor(doc), m_doc(doc) {}

public slots:
    QString Download(const QString& path, short station, const QDBusMessage& call) {
        m_doc->Enqueue(call, "sn", [doc = m_doc, p = path.toStdString(), station] {
            return QVariant(QString::fromStdString(doc->Download(p, station)));
        });
        return {};
    }
    QString Upload(short station, const QDBusMessage& call) {
        m_doc->Enqueue(call, "n", [doc = m_doc, station] {
            return QVariant(QString::fromStdString(doc->Upload(station)));
        });
        return {};
    }
    bool IsKWDSupported(const QDBusMessage& call) {
        m_doc->Enqueue(call, "", [] { return QVariant(CEmuDoc::IsKWDSupported()); });
        return false;
    }
    bool DoesEmulatorSupportKestrane(const QDBusMessage& call) {
        m_doc->Enqueue(call, "", [] { return QVariant(CEmuDoc::DoesEmulatorSupportKestrane()); });
        return false;
    }

private:
    CEmuDoc* m_doc;
};

void SayNoAutomation(const QString& why) {
    std::fprintf(stderr, "olvane: %s: running without automation\n", why.toLocal8Bit().constData());
}

}  // namespace

CEmuDoc::CEmuDoc(std::function<IAutomationHost*()> host, QDBusConnection bus)
    : m_host(std::move(host)), m_bus(std::move(bus)) {
    new DocumentAdaptor(this);  // owned by the document as its child
    if (!m_bus.isConnected()) {
        const QDBusError error = m_bus.lastError();
        SayNoAutomation(QStringLiteral("no session bus") +
                        (error.isValid() ? QStringLiteral(" (%1)").arg(error.message()) : QString()));
        return;
    }
    m_exported = m_bus.registerObject(QString::fromLatin1(kObjectPath), this);
    if (!m_exported) {
        SayNoAutomation(QStringLiteral("object %1 already exported on the session bus").arg(kObjectPath));
        return;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        m_bus.interface()->registerService(QString::fromLatin1(kServiceName),
                                           QDBusConnectionInterface::DontQueueService,
                                           QDBusConnectionInterface::DontAllowReplacement);
    m_registered = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    if (!m_registered) {
        m_bus.unregisterObject(QString::fromLatin1(kObjectPath));
        m_exported = false;
        SayNoAutomation(reply.isValid()
                            ? QStringLiteral("the name %1 is held by another program").arg(kServiceName)
                            : QStringLiteral("the name %1 could not be owned (%2)")
                                  .arg(kServiceName, reply.error().message()));
    }
}

CEmuDoc::~CEmuDoc() {
    // Nothing may be left without an answer; the main window is gone by now, so each call gets
    // what it gets without one.
    ServeWaiting();
    if (m_registered) m_bus.interface()->unregisterService(QString::fromLatin1(kServiceName));
    if (m_exported) m_bus.unregisterObject(QString::fromLatin1(kObjectPath));
}

std::string CEmuDoc::Download(const std::string& path, int16_t station) {
    std::string result = platform::LoadString(platform::IDS_DOWNLOAD_LOAD_ERROR);
    // A client's relative path is taken against our working folder (often "/" when the bus
    // started us), so that the station key never depends on it.
    if (IAutomationHost* host = m_host ? m_host() : nullptr)
        host->DownloadStation(platform::AbsolutePath(path), station, result);
    return result;
}

std::string CEmuDoc::Upload(int16_t station) {
    std::string result;
    if (IAutomationHost* host = m_host ? m_host() : nullptr) host->UploadStation(station, result);
    return result;
}

void CEmuDoc::Enqueue(const QDBusMessage& call, const char* signature, std::function<QVariant()> serve) {
    call.setDelayedReply(true);
    // The binding lets a call with more arguments than the method takes through; none of these
    // methods is given what it does not take.
    if (call.signature() != QLatin1String(signature)) {
        m_bus.send(call.createErrorReply(
            QDBusError::UnknownMethod,
            QStringLiteral("No such method '%1' in interface '%2' at object path '%3' (signature '%4')")
                .arg(call.member(), call.interface(), call.path(), call.signature())));
        return;
    }
    m_waiting.push_back({call, std::move(serve)});
    QMetaObject::invokeMethod(this, &CEmuDoc::ServeWaiting, Qt::QueuedConnection);
}

void CEmuDoc::DialogsClosed() {
    if (!m_waiting.empty()) QMetaObject::invokeMethod(this, &CEmuDoc::ServeWaiting, Qt::QueuedConnection);
}

void CEmuDoc::ServeWaiting() {
    if (m_serving) return;
    m_serving = true;
    while (!m_waiting.empty()) {
        // DialogsClosed brings us back once the dialog is answered.
        if (IAutomationHost* host = m_host ? m_host() : nullptr; host && host->DialogOpen()) break;
        Waiting next = std::move(m_waiting.front());
        m_waiting.pop_front();
        const QVariant result = next.serve();
        m_bus.send(next.call.createReply(result));
    }
    m_serving = false;
}

}  // namespace automation

}  // namespace shell

#include "emu_doc.moc"

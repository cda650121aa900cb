// The automation document of the application: its calls go to the main window while one exists.
#include <QDBusConnection>
#include <QPointer>

#include "shell/automation/emu_doc.h"
#include "shell/emu_app.h"

namespace shell {

namespace {

using automation::CEmuDoc;

class MainWindowHost : public automation::IAutomationHost {
public:
    explicit MainWindowHost(std::function<CMainWindow*()> window) : m_window(std::move(window)) {}
    void DownloadStation(const std::string& path, int station, std::string& result) override {
        m_window()->DownloadStation(path, station, result);
    }
    void UploadStation(int station, std::string& result) override {
        m_window()->UploadStation(station, result);
    }
    bool DialogOpen() override {
        auto* qt = QtUiServices::Current();
        return qt && qt->ModalDepth() > 0;
    }
    bool HasWindow() const { return m_window() != nullptr; }

private:
    std::function<CMainWindow*()> m_window;
};

}  // namespace

std::unique_ptr<QObject> MakeAutomationDocument(std::function<CMainWindow*()> window, QDBusConnection bus) {
    // The host lives as long as the document's own function that hands it out.
    auto host = std::make_shared<MainWindowHost>(std::move(window));
    auto doc = std::make_unique<CEmuDoc>(
        [host]() -> automation::IAutomationHost* { return host->HasWindow() ? host.get() : nullptr; },
        std::move(bus));
    // Calls that came while a box or dialog was open are served once the last one is answered.
    if (auto* qt = QtUiServices::Current())
        qt->AddLoopsEndedListener([doc = QPointer<CEmuDoc>(doc.get())] {
            if (doc) doc->DialogsClosed();
        });
    return doc;
}

std::unique_ptr<QObject> MakeAutomationDocument(CEmuApp& app) {
    return MakeAutomationDocument([&app] { return app.MainWindow(); }, QDBusConnection::sessionBus());
}

}  // namespace shell

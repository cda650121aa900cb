// The automation document of the application: its calls go to the main window while one exists.
#include "comm/automation/emu_doc.h"
#include "shell/emu_app.h"

namespace shell {

namespace {

class MainWindowHost : public comm::automation::IAutomationHost {
public:
    explicit MainWindowHost(CEmuApp& app) : m_app(app) {}
    void DownloadStation(const std::string& path, int station, std::string& result) override {
        m_app.MainWindow()->DownloadStation(path, station, result);
    }
    void UploadStation(int station, std::string& result) override {
        m_app.MainWindow()->UploadStation(station, result);
    }

private:
    CEmuApp& m_app;
};

}  // namespace

std::unique_ptr<QObject> MakeAutomationDocument(CEmuApp& app) {
    // The host lives as long as the document's own function that hands it out.
    auto host = std::make_shared<MainWindowHost>(app);
    return std::make_unique<comm::automation::CEmuDoc>([&app, host]() -> comm::automation::IAutomationHost* {
        return app.MainWindow() ? host.get() : nullptr;
    });
}

}  // namespace shell

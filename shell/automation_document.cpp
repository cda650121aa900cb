// The automation document of the application: its calls go to the main window while one exists.
#include "comm/automation/emu_doc.h"
#include "shell/emu_app.h"

namespace olvane::shell {

namespace {

class ApplicationDocument : public automation::CEmuDoc, private automation::IAutomationHost {
public:
    explicit ApplicationDocument(CEmuApp& app)
        : CEmuDoc([this]() -> IAutomationHost* { return m_app.MainWindow() ? this : nullptr; }), m_app(app) {}

private:
    void DownloadStation(const std::string& path, int station, std::string& result) override {
        m_app.MainWindow()->DownloadStation(path, station, result);
    }
    void UploadStation(int station, std::string& result) override {
        m_app.MainWindow()->UploadStation(station, result);
    }
    CEmuApp& m_app;
};

}  // namespace

std::unique_ptr<QObject> MakeAutomationDocument(CEmuApp& app) {
    return std::make_unique<ApplicationDocument>(app);
}

}  // namespace olvane::shell

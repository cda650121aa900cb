// Writes a picture of the trend-playback window playing the example recording, offscreen.
// Usage: trend_screenshot TREND.DBF OUT.PNG
#include <QApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include "image/emu_plc.h"
#include "image/struct_dict.h"
#include "platform/ini/profile.h"
#include "shell/trend_dialogs.h"
#include "tests/shell/trend_station.h"

using namespace image;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TREND.DBF OUT.PNG\n", argv[0]);
        return 2;
    }
    // Overwrite is 1 here, so the picture is taken offscreen even when QT_QPA_PLATFORM is already
    // set.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    platform::MemoryProfile ini;
    platform::SetProfile(&ini);
    CStructHolder dict;
    // The dictionary must be current before ResolveItemNames parses the column names as addresses.
    dict.MakeCurrent();
    CEmuPlc plc("/HOME/USER/EXAMPLE.KWD(05)");
    shell::BuildTrendTables(plc);
    // Marks the station open without opening a project file, as the test station does.
    plc.m_open = 1;
    auto* window = new shell::CPlayTrendDlg(plc, nullptr);
    shell::TrendPlayState& state = window->State();
    state.reader = std::make_unique<project::CDbfReader>();
    if (!state.reader->Open(argv[1])) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    state.fileName = "trend.dbf";
    // The index of the last record: a three-record table gives 2.
    state.stop = static_cast<int32_t>(state.reader->GetRecordCount()) - 1;
    project::ResolveItemNames(plc, state.reader->Items());
    window->UpdateControls();
    // Steps playback forward four records before the picture is taken.
    for (int i = 0; i < 4; ++i) window->OnNext();
    window->show();
    app.processEvents();
    const bool ok = window->grab().save(QString::fromLocal8Bit(argv[2]));
    // The window has no parent, so it is deleted here, before the settings are cleared.
    delete window;
    platform::SetProfile(nullptr);
    return ok ? 0 : 1;
}

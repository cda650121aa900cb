// The emulator program.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/emu_app.h"

int main(int argc, char** argv) {
  // Without a display the program still runs, so that clients can go online over the link.
  const bool headless = !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM");
  if (headless) setenv("QT_QPA_PLATFORM", "offscreen", 1);

  QApplication qtApp(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  olvane::shell::CEmuApp app;
  const auto result = app.InitInstance(args);
  int code = 0;
  if (result == olvane::shell::CEmuApp::StartResult::Run) {
    const char* link = std::getenv("TESSALOC_LINK");
    std::fprintf(stderr, "Olvane: link listening on %s%s\n", link && *link ? link : "tcp:127.0.0.1:17400",
                 headless ? " (no display: running without a window)" : "");
    QObject::connect(&qtApp, &QGuiApplication::commitDataRequest, [&app](QSessionManager&) {
      if (app.MainWindow()) app.MainWindow()->SaveSettings();
    });
    code = qtApp.exec();
  }
  app.ExitInstance();
  // A start that could not bring the program up is a failure, not a normal end.
  if (result == olvane::shell::CEmuApp::StartResult::Failed) return 1;
  return code;
}

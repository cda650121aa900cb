#pragma once
// Whether anybody can answer a window of this process: the program and the tools that show
// windows decide it the same way.
#include <QGuiApplication>
#include <QString>
#include <QtGlobal>
#include <cstdlib>

namespace shell {

// Before the application object is made: without a display, and with no platform asked for, Qt
// would not start at all; it runs offscreen instead. A `-platform` argument still wins, as Qt
// lets the command line override the variable.
inline void ChooseOffscreenWithoutDisplay() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// After it: on a platform that shows nothing nobody sees a window, however it was chosen.
inline bool NobodyCanAnswer() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

// Drops the warnings Qt gives on a platform that shows nothing for what it cannot do there
// (window size hints, raising a window, the desktop's runtime folder), which say nothing to
// whoever reads stderr; every other message goes on as before. Installed before the application
// object, as the platform warns while it starts.
inline void QuietHeadlessPlatform() {
    static QtMessageHandler previous = nullptr;
    previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (type == QtWarningMsg && NobodyCanAnswer() &&
                (text.startsWith(QLatin1String("This plugin does not support ")) ||
                 text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))))
                return;
            if (previous) previous(type, context, text);
        });
}

}  // namespace shell

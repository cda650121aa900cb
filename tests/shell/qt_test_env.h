#pragma once
// One QApplication for a widget test program, offscreen, made before the first widget.
#include <QApplication>
#include <cstdlib>

#include "support/temp_folder.h"

inline QApplication& TestQtApp() {
    static int argc = 1;
    static char name[] = "olvane_shell_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        olvtest::GiveRuntimeFolderIfNone();
        return new QApplication(argc, argv);  // lives for the whole test program
    }();
    return *app;
}

// Font configuration keeps caches for the life of the process; they are not leaks of ours.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

#include <gtest/gtest.h>

#include "platform/ui/ui_services.h"
#include "support/recording_ui_services.h"

// Widget tests: the Qt application exists and every message box, dialog and help call is recorded.
class RecordedUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestQtApp();
        platform::SetUi(&ui_);
    }
    void TearDown() override { platform::SetUi(nullptr); }
    olvtest::RecordingUiServices ui_;
};

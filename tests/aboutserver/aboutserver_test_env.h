#pragma once
// Widget tests of the server: one offscreen QApplication, the registry store in memory, the desktop
// seams recorded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "aboutserver/module.h"
#include "aboutserver/seams.h"
#include "platform/com/runtime.h"
#include "support/temp_folder.h"

// Font configuration keeps caches for the life of the process; they are not leaks of ours.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

inline QApplication& ServerTestApp() {
    static int argc = 1;
    static char name[] = "aboutserver_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        olvtest::GiveRuntimeFolderIfNone();
        return new QApplication(argc, argv);  // lives for the whole test program
    }();
    return *app;
}

class ServerWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ServerTestApp();
        platform::com::SetRegistryStore(&store_);
        aboutserver::Seams().openUrl = [this](const std::string& url) {
            opened_.push_back(url);
            return openResult_;
        };
        aboutserver::Seams().beep = [this] { ++beeps_; };
        aboutserver::Seams().displayDepth = [this] { return depth_; };
    }
    void TearDown() override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        aboutserver::Seams() = {};
        platform::com::SetRegistryStore(nullptr);
        EXPECT_EQ(aboutserver::ObjectCount(), 0);
    }

    // Runs `show`, which runs a modal dialog; `inspect` sees the dialog from its event loop, then it closes.
    static void WithModal(const std::function<void()>& show, const std::function<void(QDialog&)>& inspect) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            seen = true;
            inspect(*d);
            d->reject();
        });
        show();
        EXPECT_TRUE(seen);
    }

    platform::MemoryRegistryStore store_;
    std::vector<std::string> opened_;
    bool openResult_ = true;
    int beeps_ = 0;
    int depth_ = 24;
};

inline platform::com::BSTR Text(const std::string& s) { return platform::com::BstrFromUtf8(s); }

// Owns a BSTR the server returned.
inline std::string Take(platform::com::BSTR b) {
    std::string s = platform::com::Utf8FromBstr(b);
    platform::com::SysFreeString(b);
    return s;
}

// Puts a text property and frees the BSTR.
template <class Obj, class Put>
void PutText(Obj* obj, Put put, const std::string& value) {
    platform::com::BSTR b = Text(value);
    (obj->*put)(b);
    platform::com::SysFreeString(b);
}

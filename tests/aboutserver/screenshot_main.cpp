// Writes the pictures of the About box and the splash screen shown in docs/, offscreen.
// Usage: aboutserver_screenshot ABOUT.PNG SPLASH.PNG
#include <QApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include "aboutserver/about.h"
#include "aboutserver/splash.h"
#include "platform/com/runtime.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: aboutserver_screenshot ABOUT.PNG SPLASH.PNG\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    platform::MemoryRegistryStore store;
    store.SetValue(platform::MachineKey("Software\\Tarrenby Software\\Widget\\Support"), "Url",
                   "example.com/widget");
    platform::com::SetRegistryStore(&store);

    auto* about = new aboutserver::CVxAbout();
    const auto put = [](auto* obj, auto fn, const char* text) {
        platform::com::BSTR b = platform::com::BstrFromUtf8(text);
        (obj->*fn)(b);
        platform::com::SysFreeString(b);
    };
    put(about, &aboutserver::CVxAbout::put_AppName, "Widget");
    put(about, &aboutserver::CVxAbout::put_MoreInfoPath, "/usr/share/doc/widget/NOTES");
    for (const char* v : {"Widget 2.1 (build 340)", "Widget 2.0"})
        put(about, &aboutserver::CVxAbout::AddVersion, v);
    aboutserver::VxProtAboutDlg dlg(about->PrepareAbout());
    dlg.show();
    const bool a = dlg.grab().save(QString::fromLocal8Bit(argv[1]));
    dlg.hide();

    auto* splash = new aboutserver::CVxSplash();
    put(splash, &aboutserver::CVxSplash::put_AppName, "Widget");
    splash->Show();
    put(splash, &aboutserver::CVxSplash::SetSplashText, "Loading settings...");
    const bool s = splash->Window()->grab().save(QString::fromLocal8Bit(argv[2]));
    splash->DestroySplash();
    splash->Release();
    about->Release();
    platform::com::SetRegistryStore(nullptr);
    return a && s ? 0 : 1;
}

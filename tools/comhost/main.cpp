// comhost: a small host of in-process servers.
//   comhost register|unregister MODULE
//   comhost reg get KEY [NAME] | reg set KEY NAME VALUE | reg list KEY | reg delete KEY
//   comhost create PROGID [--early] [--set P=V]... [--call M[=ARG]]... [--query IID] [--dump MS]
// Every HRESULT is printed as 0x%08X; --dump prints the visible windows as JSON after MS milliseconds.
// Without a display it runs offscreen; a modal window shown there, unless --dump is to show it,
// is written to stderr as one line and closed.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aboutserver/halvora.h"
#include "platform/com/runtime.h"
#include "platform/ui/ui_services.h"
#include "shell/headless.h"

using namespace platform::com;

namespace {

void PrintHr(const std::string& what, HRESULT hr) {
    std::printf("%s: 0x%08X\n", what.c_str(), static_cast<uint32_t>(hr));
    std::fflush(stdout);
}

void PrintUsage(FILE* to) {
    std::fprintf(
        to,
        "usage: comhost register|unregister|version MODULE\n"
        "       comhost reg get KEY [NAME] | reg set KEY NAME VALUE | reg list KEY | reg delete KEY\n"
        "       comhost create PROGID [--early] [--set P=V]... [--call M[=ARG]]... [--query IID] "
        "[--dump MS]\n"
        "       comhost --help\n");
}

// Arguments refused: what was wrong, in one line, and where the usage is; exit status 2.
int Refuse(const std::string& why) {
    std::fprintf(stderr, "comhost: %s\ncomhost --help shows the usage\n", why.c_str());
    return 2;
}

// What a command takes after its name (after `reg` for the store's), and how that is said when
// some of it is missing.
struct Shape {
    const char* group;
    const char* name;
    int min, max;
    const char* needs;
};
constexpr Shape kShapes[] = {{"", "register", 1, 1, "a module, the path of its .so file"},
                             {"", "unregister", 1, 1, "a module, the path of its .so file"},
                             {"", "version", 1, 1, "a module, the path of its .so file"},
                             {"reg", "get", 1, 2, "a key"},
                             {"reg", "set", 3, 3, "a key, a value name and a value"},
                             {"reg", "list", 1, 1, "a key"},
                             {"reg", "delete", 1, 1, "a key"}};

// Refuses command `verb` of `group` when it has no row above, or when the `count` words after it
// are too few or too many; 0 when they fit.
int RefuseShape(const std::string& group, const std::string& verb, int count, char** words) {
    const std::string name = group.empty() ? verb : group + " " + verb;
    for (const Shape& s : kShapes) {
        if (group != s.group || verb != s.name) continue;
        if (count < s.min) return Refuse(name + " needs " + s.needs);
        if (count <= s.max) return 0;
        std::string extra;
        for (int i = s.max; i < count; ++i) extra += std::string(" ") + words[i];
        return Refuse("too many arguments for " + name + ":" + extra);
    }
    return Refuse("unknown " + (group.empty() ? "" : group + " ") + "command " + verb);
}

int RunRegistration(const std::string& verb, const char* module) {
    char real[PATH_MAX];
    if (!::realpath(module, real)) {
        std::fprintf(stderr, "comhost: %s not found\n", module);
        return 1;
    }
    void* handle = ::dlopen(real, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "comhost: %s\n", ::dlerror());
        return 1;
    }
    const char* entry = verb == "register" ? "DllRegisterServer" : "DllUnregisterServer";
    auto fn = reinterpret_cast<DllRegisterServerFn>(::dlsym(handle, entry));
    if (!fn) {
        std::fprintf(stderr, "comhost: %s has no %s\n", real, entry);
        return 1;
    }
    const HRESULT hr = fn();
    PrintHr(entry, hr);
    return Succeeded(hr) ? 0 : 1;
}

int RunReg(int argc, char** argv) {
    if (argc < 3) return Refuse("reg needs get, set, list or delete, and a key");
    const std::string verb = argv[2];
    if (int refused = RefuseShape("reg", verb, argc - 3, argv + 3)) return refused;
    const std::string key = argv[3];
    platform::IRegistryStore& store = ClassesRoot();
    const auto valueName = [](const char* n) {
        return std::strcmp(n, "@") == 0 ? std::string() : std::string(n);
    };
    if (verb == "get") {
        const auto v = store.GetValue(key, argc > 4 ? valueName(argv[4]) : std::string());
        if (!v) {
            std::fprintf(stderr, "comhost: no such value\n");
            return 1;
        }
        std::printf("%s\n", v->c_str());
        return 0;
    }
    if (verb == "set") return store.SetValue(key, valueName(argv[4]), argv[5]) ? 0 : 1;
    if (verb == "delete") return store.DeleteKey(key) ? 0 : 1;
    if (!store.KeyExists(key)) return 1;
    for (const std::string& k : store.SubKeys(key)) std::printf("%s\\\n", k.c_str());
    for (const std::string& n : store.ValueNames(key))
        std::printf("%s=%s\n", n.empty() ? "@" : n.c_str(), store.GetValue(key, n).value_or("").c_str());
    return 0;
}

QJsonObject Describe(QWidget* w) {
    QJsonObject o;
    o["title"] = w->windowTitle();
    o["name"] = w->objectName();
    const QRect g = w->geometry();
    o["geometry"] = QJsonArray{g.x(), g.y(), g.width(), g.height()};
    QJsonArray controls;
    for (QWidget* c : w->findChildren<QWidget*>()) {
        QJsonObject ctl;
        if (auto* l = qobject_cast<QLabel*>(c))
            ctl["text"] = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(c))
            ctl["text"] = b->text();
        else if (auto* cb = qobject_cast<QComboBox*>(c)) {
            QJsonArray items;
            for (int i = 0; i < cb->count(); ++i) items.append(cb->itemText(i));
            ctl["items"] = items;
            ctl["text"] = cb->currentText();
        } else if (auto* e = qobject_cast<QPlainTextEdit*>(c))
            ctl["text"] = e->toPlainText();
        else
            continue;
        ctl["name"] = c->objectName();
        ctl["visible"] = c->isVisibleTo(w);
        controls.append(ctl);
    }
    o["controls"] = controls;
    const QVariant status = w->property("statusText");
    if (status.isValid()) o["status"] = status.toString();
    return o;
}

void DumpWindows() {
    QJsonArray windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) windows.append(Describe(w));
    std::printf("%s\n", QJsonDocument(windows).toJson(QJsonDocument::Indented).constData());
    std::fflush(stdout);
    // Modal dialogs end so that a blocked Show returns.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
}

// With nobody to answer, a modal window a server shows (the About box, its More Info box) is
// reported as the program reports its boxes, one line on stderr, and ended, so that the call
// that showed it returns.
class EndModalWindows final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWidget*>(watched);
        if (event->type() != QEvent::Show || !window || !window->isWindow() || !window->isModal())
            return false;
        // Ended from its own loop, once that runs.
        QMetaObject::invokeMethod(
            window,
            [window] {
                QStringList texts;
                for (QLabel* label : window->findChildren<QLabel*>())
                    if (label->isVisibleTo(window) && !label->text().isEmpty()) texts << label->text();
                platform::UnattendedBox(texts.join(QLatin1Char(' ')).toStdString(),
                                        window->windowTitle().toStdString(), platform::MB_OK);
                if (auto* dialog = qobject_cast<QDialog*>(window))
                    dialog->reject();
                else
                    window->close();
            },
            Qt::QueuedConnection);
        return false;
    }
};

// Calls a member through a dispatch table, that is through the vtable.
template <class I, std::size_t N>
HRESULT CallEarly(const DispMember<I> (&table)[N], IUnknown* object, const IID& iid, const std::string& name,
                  uint16_t flags, DISPPARAMS* params, VARIANT* result) {
    I* p = nullptr;
    HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(&p));
    if (Failed(hr)) return hr;
    const DISPID id = FindMember(table, name);
    hr = id == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : DispatchInvoke(table, p, id, flags, params, result);
    p->Release();
    return hr;
}

struct Host {
    IDispatch* object = nullptr;
    bool early = false;
    IID iid{};

    HRESULT Call(const std::string& name, uint16_t flags, VARIANT* arg, VARIANT* result) {
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{arg, flags == DISPATCH_PROPERTYPUT ? &named : nullptr, arg ? 1u : 0u,
                          flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
        if (early) {
            if (iid == aboutserver::IID_IVxAbout)
                return CallEarly(aboutserver::kIVxAboutMembers, object, iid, name, flags, &params, result);
            if (iid == aboutserver::IID_IVxSplash)
                return CallEarly(aboutserver::kIVxSplashMembers, object, iid, name, flags, &params, result);
            if (iid == aboutserver::IID_IVxSplash2)
                return CallEarly(aboutserver::kIVxSplash2Members, object, iid, name, flags, &params, result);
            return E_NOINTERFACE;
        }
        std::u16string wide = Utf16FromUtf8(name);
        OLECHAR* names[] = {wide.data()};
        DISPID id = DISPID_UNKNOWN;
        const HRESULT hr = object->GetIDsOfNames(GUID_NULL, names, 1, 0x409, &id);
        if (Failed(hr)) return hr;
        return object->Invoke(id, GUID_NULL, 0x409, flags, &params, result, nullptr, nullptr);
    }
};

bool ParseIid(const std::string& text, IID& out) {
    if (text == "IUnknown") return out = IID_IUnknown, true;
    if (text == "IDispatch") return out = IID_IDispatch, true;
    if (text == "IVxAbout") return out = aboutserver::IID_IVxAbout, true;
    if (text == "IVxSplash") return out = aboutserver::IID_IVxSplash, true;
    if (text == "IVxSplash2") return out = aboutserver::IID_IVxSplash2, true;
    return GuidFromString(text, out);
}

// What `create` is to do after it made the object.
struct CreateOptions {
    struct Step {
        std::string kind, text;
    };
    std::vector<Step> steps;
    bool early = false;
    int dumpMs = -1;
};

// Reads the words after `create PROGID`; 0, or the exit status of their refusal.
int ParseCreate(int argc, char** argv, CreateOptions& o) {
    // An option where the ProgID belongs would be taken for one.
    if (argc < 3 || std::strncmp(argv[2], "--", 2) == 0)
        return Refuse("create needs a ProgID, such as Halvora.VxAbout");
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--early") {
            o.early = true;
            continue;
        }
        if (a != "--set" && a != "--call" && a != "--query" && a != "--dump")
            return Refuse("unknown option " + a);
        if (i + 1 >= argc) return Refuse("missing value for " + a);
        const std::string v = argv[++i];
        if (a != "--dump") {
            o.steps.push_back({a, v});
            continue;
        }
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), o.dumpMs);
        if (ec != std::errc() || end != v.data() + v.size() || o.dumpMs < 0)
            return Refuse("bad option --dump " + v);
    }
    return 0;
}

int RunCreate(char** argv, const CreateOptions& options) {
    const auto& [steps, early, dumpMs] = options;
    PrintHr("CoInitializeEx", CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    const std::u16string progId = Utf16FromUtf8(argv[2]);
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(progId.c_str(), &clsid);
    PrintHr("CLSIDFromProgID", hr);
    if (Failed(hr)) {
        std::fprintf(stderr, "comhost: no class is registered under the ProgID %s\n", argv[2]);
        return 1;
    }
    Host host;
    host.early = early;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(&host.object));
    PrintHr("CoCreateInstance", hr);
    if (Failed(hr)) return 1;
    ITypeInfo* info = nullptr;
    if (Succeeded(host.object->GetTypeInfo(0, 0x409, &info))) {
        info->GetGuid(&host.iid);
        info->Release();
    }

    EndModalWindows endModal;
    if (shell::NobodyCanAnswer() && dumpMs < 0) qApp->installEventFilter(&endModal);
    bool dumped = dumpMs < 0;
    if (dumpMs >= 0)
        QTimer::singleShot(dumpMs, [&dumped] {
            DumpWindows();
            dumped = true;
            QCoreApplication::quit();
        });

    int failures = 0;
    for (const auto& s : steps) {
        const std::size_t eq = s.text.find('=');
        const std::string name = s.text.substr(0, eq);
        if (s.kind == "--query") {
            IID iid{};
            IUnknown* p = nullptr;
            hr = ParseIid(s.text, iid) ? host.object->QueryInterface(iid, reinterpret_cast<void**>(&p))
                                       : E_INVALIDARG;
            if (p) p->Release();
            PrintHr("QueryInterface " + s.text, hr);
            continue;
        }
        VARIANT arg, result;
        VariantInit(&arg);
        VariantInit(&result);
        if (eq != std::string::npos) {
            arg.vt = VT_BSTR;
            arg.bstrVal = BstrFromUtf8(s.text.substr(eq + 1));
        }
        const bool put = s.kind == "--set";
        hr = host.Call(name, put ? DISPATCH_PROPERTYPUT : DISPATCH_METHOD,
                       eq == std::string::npos ? nullptr : &arg, &result);
        PrintHr((put ? "put " : "call ") + name, hr);
        failures += Failed(hr);
        if (put && Succeeded(hr)) {
            VariantClear(&result);
            hr = host.Call(name, DISPATCH_PROPERTYGET, nullptr, &result);
            VARIANT text;
            VariantInit(&text);
            VariantChangeType(&text, &result, 0, VT_BSTR);
            std::printf("get %s: 0x%08X %s\n", name.c_str(), static_cast<uint32_t>(hr),
                        Utf8FromBstr(text.bstrVal).c_str());
            VariantClear(&text);
        }
        VariantClear(&arg);
        VariantClear(&result);
    }
    if (!dumped) QApplication::exec();
    host.object->Release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CoFreeUnusedLibraries();
    return failures ? 1 : 0;
}

}  // namespace

// Prints the version text a module exports (HalvoraVersionInfo), one "Name=value" line each.
int RunVersion(const char* module) {
    void* handle = ::dlopen(module, RTLD_NOW | RTLD_LOCAL);
    const auto* text = handle ? static_cast<const char*>(::dlsym(handle, "HalvoraVersionInfo")) : nullptr;
    if (!text) {
        std::fprintf(stderr, "comhost: %s has no version information\n", module);
        return 1;
    }
    std::fputs(text, stdout);
    return 0;
}

int main(int argc, char** argv) {
    // Without any argument the whole usage, as the other clients give it.
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    const std::string verb = argv[1];
    // Asked for, the usage is the answer, as the other clients give it.
    if (verb == "--help" || verb == "-h") {
        PrintUsage(stdout);
        return 0;
    }
    if (verb == "reg") return RunReg(argc, argv);
    if (verb == "create") {
        CreateOptions options;
        if (int refused = ParseCreate(argc, argv, options)) return refused;
        // As the emulator does: without a display offscreen, and quiet about what it cannot show.
        shell::ChooseOffscreenWithoutDisplay();
        shell::QuietHeadlessPlatform();
        QApplication app(argc, argv);
        return RunCreate(argv, options);
    }
    if (int refused = RefuseShape("", verb, argc - 2, argv + 2)) return refused;
    return verb == "version" ? RunVersion(argv[2]) : RunRegistration(verb, argv[2]);
}

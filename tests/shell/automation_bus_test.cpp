// The real program offscreen on a private session bus, driven from outside with dbus-send as any
// client would: Download, Upload, introspection, the name held elsewhere, registration and a start
// by the bus itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "comm/dde_client_cli.h"
#include "comm/link_client_cli.h"
#include "platform/ini/profile.h"
#include "platform/registry/registry_store.h"
#include "shell/registration.h"
#include "support/env_scope.h"
#include "support/held_lock.h"
#include "tessaloc/link_client.h"
#include "tests/shell/damaged_projects.h"
#include "tests/shell/private_bus.h"
#include "tests/shell/program_helpers.h"
#include "tests/shell/qt_test_env.h"

using namespace comm;

namespace {

class AutomationBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestQtApp();
        ASSERT_TRUE(dir_.isValid());
        // Set before the bus starts: it reads its service folders from these and hands them to
        // the programs it starts.
        env_ = PrivateBusEnvironment(dir_.path());
        link_ = env_.value("TESSALOC_LINK").toStdString();
        std::string error;
        ASSERT_TRUE(bus_.Start(env_, error)) << error;
        env_.insert("DBUS_SESSION_BUS_ADDRESS", bus_.Address());
    }
    // A DDE request to the program, through the socket folder the program was given.
    std::string DdeRequest(const std::string& topic, const std::string& item,
                           int timeoutMs = olvtest::HangBoundMs()) {
        olvtest::EnvScope runtime({"XDG_RUNTIME_DIR"});
        olvtest::EnvScope::Set("XDG_RUNTIME_DIR", dir_.filePath("run").toStdString());
        std::istringstream in;
        std::ostringstream out, err;
        comm::ddecli::RunDdeClient({"--timeout", std::to_string(timeoutMs), "request", topic, item}, in, out,
                                   err);
        return out.str();
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus("bus_test_holder");
        const QByteArray errors = bus_.Errors();
        EXPECT_FALSE(errors.contains("ERROR: AddressSanitizer")) << errors.toStdString();
        EXPECT_FALSE(errors.contains("runtime error:")) << errors.toStdString();
    }

    // Starts the program and waits until it says where the link listens (the document is on the
    // bus by then).
    void Start(QProcess& p, const QStringList& args) {
        p.setProcessEnvironment(env_);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(OLVANE_BINARY, args);
        program_ = &p;
        ASSERT_TRUE(p.waitForStarted(olvtest::HangBoundMs()));
        out_.clear();
        ASSERT_TRUE(WaitForOutput(p, "link listening on")) << out_.toStdString();
    }
    bool WaitForOutput(QProcess& p, const QByteArray& text) { return ::WaitForOutput(p, out_, text); }
    void Stop(QProcess& p) { StopProgram(p); }
    // One dbus-send; its output (reply or error) and exit code.
    QString DbusSend(QStringList args, int* code = nullptr, int timeoutMs = olvtest::HangBoundMs()) {
        args.prepend("--reply-timeout=" + QString::number(timeoutMs));
        args.prepend("--print-reply");
        args.prepend("--session");
        QProcess send;
        send.setProcessEnvironment(env_);
        send.setProcessChannelMode(QProcess::MergedChannels);
        send.start("dbus-send", args);
        EXPECT_TRUE(send.waitForFinished(timeoutMs + olvtest::HangBoundMs()));
        if (code) *code = send.exitCode();
        return QString::fromUtf8(send.readAll());
    }
    QString Call(const QString& method, const QStringList& args = {}, int* code = nullptr) {
        return DbusSend(
            QStringList{"--dest=Olvane.Document", "/Olvane/Document", "Olvane.Document." + method} + args,
            code);
    }
    std::string Client(std::vector<std::string> args, int expectedCode = 0) {
        return LinkRequest(link_, std::move(args), expectedCode);
    }
    int StatusMode(int station) { return LinkStatusMode(link_, station); }
    // Asks until the answer is the one wanted; the program scans on its own clock. Ends at once
    // when the program last started has ended.
    template <class Done>
    bool AskUntil(Done done) {
        return AskProgramUntil(program_.data(), done);
    }
    std::string Ini(const char* section, const char* key) {
        platform::FileProfile ini(dir_.filePath("cfg/CORBANE.INI").toStdString());
        return ini.GetString(section, key, "", 400);
    }
    // The program the bus started serves the link from the bus's environment and ends cleanly
    // on SIGTERM.
    void EndProgramStartedByTheBus() {
        EXPECT_NE(Client({"echo", "7", "01"}, 1).find("status 0x02: no station"), std::string::npos);
        const QString pidReply =
            DbusSend({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:Olvane.Document"});
        const QRegularExpressionMatch m = QRegularExpression(R"(uint32 (\d+))").match(pidReply);
        ASSERT_TRUE(m.hasMatch()) << pidReply.toStdString();
        const pid_t pid = m.captured(1).toInt();
        ASSERT_GT(pid, 1);
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        // Its parent on the bus side collects it; until then it stays a process.
        EXPECT_TRUE(AskUntil([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
        EXPECT_FALSE(DbusSend({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus.NameHasOwner", "string:Olvane.Document"})
                         .contains("boolean true"));
        // The shut-down ran: the window's settings and the exit mark were written.
        EXPECT_NE(Ini("Config", "Main"), "");
        EXPECT_EQ(Ini("Config", "DISCLAIMER"), "FALSE");
    }
    QString ActivationFile() const { return dir_.filePath("data/dbus-1/services/Olvane.Document.service"); }
    static QString Quoted(const QString& text) { return "string \"" + text + "\""; }

    QTemporaryDir dir_;
    std::string link_;
    QProcessEnvironment env_;
    PrivateBus bus_;
    QByteArray out_;
    QPointer<QProcess> program_;  // the program Start() started last, while it lives
};

TEST_F(AutomationBusTest, DownloadUploadAndTheQuestionsFromOutside) {
    const QString example = OLVANE_EXAMPLE;
    QProcess p;
    Start(p, {example, "3", "1"});
    int mode = -1;
    ASSERT_TRUE(AskUntil([&] { return (mode = StatusMode(3)) == 6; })) << mode;  // run

    EXPECT_TRUE(Call("Download", {"string:" + example, "int16:40"})
                    .contains(Quoted("Station number out of range (0-31)")));
    EXPECT_TRUE(Call("Download", {"string:" + example, "int16:-1"})
                    .contains(Quoted("Station number out of range (0-31)")));
    EXPECT_EQ(StatusMode(3), 6);  // untouched

    // The project station 3 runs, again to station 3: it comes back halted.
    EXPECT_TRUE(Call("Download", {"string:" + example, "int16:3"}).contains(Quoted("OK")))
        << out_.toStdString();
    EXPECT_EQ(StatusMode(3), 1);  // halt
    EXPECT_EQ(DdeRequest("EXAMPLE.03", "Mode"), "Halt\n");
    EXPECT_TRUE(Call("Upload", {"int16:3"}).contains(Quoted(example.toUpper())));
    EXPECT_TRUE(Call("Upload", {"int16:12"}).contains(Quoted("")));
    EXPECT_TRUE(Call("IsKWDSupported").contains("boolean true"));
    EXPECT_TRUE(Call("DoesEmulatorSupportKestrane").contains("boolean true"));

    // Wrong argument types: the bus's standard error, and nothing changes.
    for (const QStringList& args : {QStringList{"string:" + example, "int32:5"}, QStringList{"int16:5"}}) {
        int code = 0;
        const QString reply = Call("Download", args, &code);
        EXPECT_NE(code, 0) << reply.toStdString();
        EXPECT_TRUE(reply.contains("org.freedesktop.DBus.Error.UnknownMethod")) << reply.toStdString();
    }
    EXPECT_EQ(StatusMode(5), -1);
    EXPECT_TRUE(Call("Upload", {"int16:3"}).contains(Quoted(example.toUpper())));

    // The interface as introspection gives it: the four methods in order, with their signatures.
    const QString xml = DbusSend(
        {"--dest=Olvane.Document", "/Olvane/Document", "org.freedesktop.DBus.Introspectable.Introspect"});
    const QRegularExpression methods(R"re(<method name="(\w+)">(.*?)</method>)re",
                                     QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpression arg(R"re(<arg[^>]*type="(\w+)"[^>]*direction="(\w+)")re");
    const int iface = xml.indexOf("<interface name=\"Olvane.Document\">");
    ASSERT_GE(iface, 0) << xml.toStdString();
    const QString body = xml.mid(iface, xml.indexOf("</interface>", iface) - iface);
    QStringList found;
    for (auto m = methods.globalMatch(body); m.hasNext();) {
        const auto one = m.next();
        QString signature = one.captured(1) + "(";
        QString out;
        for (auto a = arg.globalMatch(one.captured(2)); a.hasNext();) {
            const auto each = a.next();
            (each.captured(2) == "in" ? signature : out) += each.captured(1);
        }
        found << signature + ")" + out;
    }
    EXPECT_EQ(found, (QStringList{"Download(sn)s", "Upload(n)s", "IsKWDSupported()b",
                                  "DoesEmulatorSupportKestrane()b"}))
        << xml.toStdString();
    Stop(p);
}

// A writer of the settings that stopped while holding their lock (Ctrl+Z, a debugger) holds up
// nothing: the start goes on after the lock's wait and says so once, stations scan, DDE answers,
// Downloads that close and open stations (and change their settings) are answered, and the end
// comes. The session's settings are not written over the stopped writer's: the end says what it
// did not save, and the writer's file is whole once it goes on.
TEST_F(AutomationBusTest, AWriterStoppedWhileHoldingTheSettingsLockHoldsUpNothing) {
    const std::string settings = dir_.filePath("cfg/CORBANE.INI").toStdString();
    olvtest::StoppedWriter writer(settings, "[Config]\nTheirs=1\n");
    ASSERT_TRUE(writer.Held());
    const QString example = OLVANE_EXAMPLE;
    QProcess p;
    Start(p, {example, "5", "1"});
    // The example counts five pulses into N7:0 from its start in run, then stops counting.
    auto counting = [&](int station) {
        return AskUntil([&] { return Client({"read", std::to_string(station), "N7:0"}) == "values: 5\n"; });
    };
    ASSERT_TRUE(AskUntil([&] { return StatusMode(5) == 6; }));
    EXPECT_TRUE(counting(5));
    EXPECT_EQ(DdeRequest("EXAMPLE.05", "Mode"), "Run\n");
    // Replacing station 5 deletes its settings under the station lock; station 3 is new.
    for (const char* station : {"int16:5", "int16:3"})
        EXPECT_TRUE(DbusSend({"--dest=Olvane.Document", "/Olvane/Document", "Olvane.Document.Download",
                              "string:" + example, station},
                             nullptr, 20000)
                        .contains(Quoted("OK")))
            << station;
    Client({"mode", "5", "run"});
    ASSERT_TRUE(AskUntil([&] { return StatusMode(5) == 6; }));
    EXPECT_TRUE(counting(5));
    EXPECT_EQ(DdeRequest("EXAMPLE.03", "Mode"), "Halt\n");
    Stop(p);
    out_ += p.readAll();
    const QByteArray holder = "process " + QByteArray::number(writer.Pid()) + ", which is stopped";
    EXPECT_EQ(out_.count("is held by " + holder + ", and has not been let go"), 1) << out_.toStdString();
    EXPECT_TRUE(out_.contains(QByteArray::fromStdString(settings) + " was not saved: "))
        << out_.toStdString();
    EXPECT_TRUE(out_.contains("because its lock is held by " + holder)) << out_.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath("cfg/CORBANE.INI")));
    ASSERT_TRUE(writer.Continue());
    EXPECT_EQ(Ini("Config", "Theirs"), "1");
    EXPECT_EQ(Ini("Emulation", (example.toUpper() + "(05)").toStdString().c_str()), "");
}

TEST_F(AutomationBusTest, NumberOfAnotherNodeAndAFileThatDoesNotLoad) {
    QProcess p;
    Start(p, {});
    // A client that stays on the network as node 9; its echo makes sure the hello was taken.
    std::string why;
    const auto address = tessaloc::ParseLinkAddress(link_, &why);
    ASSERT_TRUE(address) << why;
    tessaloc::LinkClient node9;
    ASSERT_TRUE(node9.Connect(*address, &why)) << why;
    const uint8_t echo[] = {comm::proto::FNC_ECHO, 0x01};
    const CommandPacket req = comm::linkcli::MakeRequest(9, 7, 1, comm::proto::CMD_DIAGNOSTIC, echo);
    tessaloc::PacketBytes bytes{};
    std::memcpy(bytes.data(), &req, sizeof req);
    ASSERT_TRUE(node9.SendHello(9) && node9.SendRequest(bytes));
    ASSERT_EQ(node9.ReadReply(bytes, olvtest::HangBoundMs()), tessaloc::LinkClient::Result::Reply);

    EXPECT_TRUE(Call("Download", {"string:" + QString(OLVANE_EXAMPLE), "int16:9"})
                    .contains(Quoted("Duplicate node occurred and Emulator object can not be closed.")));
    QFile bad(dir_.filePath("Broken.KWD"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a project file");
    bad.close();
    EXPECT_TRUE(Call("Download", {"string:" + bad.fileName(), "int16:4"})
                    .contains(Quoted("Error loading emulator object")));
    EXPECT_TRUE(Call("Upload", {"int16:4"}).contains(Quoted("")));
    EXPECT_EQ(StatusMode(4), -1);
    Stop(p);
}

// Started the usual Qt way without a display, QT_QPA_PLATFORM=offscreen, nobody can answer a box
// either: each is one line on stderr and takes its answer, the station it is about does not open,
// and the link, DDE and the bus are answered within a second meanwhile.
TEST_F(AutomationBusTest, OffscreenByTheVariableNoBoxWaits) {
    env_.insert("QT_QPA_PLATFORM", "offscreen");
    const QString example = OLVANE_EXAMPLE;
    const QString archive = QFileInfo(example).dir().filePath("example.PQZ");
    const DamagedProject damaged = DamagedArchive();
    const QString broken = dir_.filePath("DAMAGED.PQZ");
    ASSERT_TRUE(WriteBytes(broken.toStdString(), damaged.bytes));
    const std::string brokenKey = broken.toUpper().toStdString() + "(07)";
    {
        // The last run had the example as station 5 and the damaged archive as station 7.
        platform::FileProfile ini(dir_.filePath("cfg/CORBANE.INI").toStdString());
        ini.WriteString("Emulation", example.toUpper().toStdString() + "(05)",
                        std::string("2 ,0 ,-1, 5 ,0 ,0 ,-1 ,1 ,40"));
        ini.WriteString("Emulation", brokenKey, std::string("2 ,0 ,-1, 7 ,0 ,0 ,-1 ,1 ,40"));
    }
    QProcess p;
    // The example's archive under the number the remembered example holds.
    Start(p, {archive, "5", "1"});
    const auto box = [](const std::string& text) {
        return QByteArray::fromStdString("\n[Quarnel Rizuvuv740] " + text + "\n");
    };
    EXPECT_TRUE(WaitForOutput(p, box(damaged.box))) << out_.toStdString();
    EXPECT_TRUE(WaitForOutput(p, box("Destination station :5 is a duplicate"))) << out_.toStdString();
    EXPECT_TRUE(WaitForOutput(
        p, "olvane: nobody can answer the dialog for a station's emulation settings and number"))
        << out_.toStdString();
    // A file that is not there, loaded over the bus.
    int code = -1;
    const QString missing = dir_.filePath("MISSING.PQZ");
    const QString reply = DbusSend({"--dest=Olvane.Document", "/Olvane/Document", "Olvane.Document.Download",
                                    "string:" + missing, "int16:4"},
                                   &code);
    EXPECT_EQ(code, 0) << reply.toStdString() << out_.toStdString();
    EXPECT_TRUE(reply.contains(Quoted("Error loading emulator object"))) << reply.toStdString();
    EXPECT_TRUE(WaitForOutput(p, box("File Not Found : " + missing.toStdString()))) << out_.toStdString();

    // Everyone is answered (a wait on a box would hold them up), and the stations are as the boxes said.
    EXPECT_NE(Client({"echo", "7", "01"}, 1).find("status 0x02: no station"), std::string::npos);
    EXPECT_EQ(DdeRequest("EXAMPLE.05", "Mode"), "Run\n");
    EXPECT_TRUE(
        DbusSend({"--dest=Olvane.Document", "/Olvane/Document", "Olvane.Document.Upload", "int16:5"}, nullptr)
            .contains(Quoted(example.toUpper())));
    EXPECT_TRUE(
        DbusSend({"--dest=Olvane.Document", "/Olvane/Document", "Olvane.Document.Upload", "int16:4"}, nullptr)
            .contains(Quoted("")));
    Stop(p);
    out_ += p.readAll();
    // The program took the platform for one nobody sees, and Qt's words about it stayed away.
    EXPECT_TRUE(out_.contains("running without a window")) << out_.toStdString();
    EXPECT_FALSE(out_.contains("This plugin does not support")) << out_.toStdString();
    EXPECT_EQ(Ini("Emulation", brokenKey.c_str()), "");
    EXPECT_EQ(Ini("Emulation", (archive.toUpper().toStdString() + "(05)").c_str()), "");
}

TEST_F(AutomationBusTest, WithoutTheNameOrWithoutABusTheProgramRunsOnAndSaysSo) {
    QDBusConnection holder = QDBusConnection::connectToBus(bus_.Address(), "bus_test_holder");
    ASSERT_TRUE(holder.interface()->registerService("Olvane.Document").isValid());
    QProcess p;
    Start(p, {});
    const QByteArray held =
        "the name Olvane.Document is held by another program: running without automation\n";
    EXPECT_EQ(out_.count(held), 1) << out_.toStdString();
    EXPECT_NE(Client({"echo", "7", "01"}, 1).find("status 0x02: no station"),
              std::string::npos);  // the link answers
    Stop(p);

    env_.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.filePath("no-bus-here"));
    QProcess alone;
    Start(alone, {});
    EXPECT_EQ(out_.count("olvane: no session bus"), 1) << out_.toStdString();
    EXPECT_EQ(out_.count("running without automation"), 1) << out_.toStdString();
    Stop(alone);
}

TEST_F(AutomationBusTest, RegisterWritesTheActivationFileAndUnregisterRemovesIt) {
    QProcess reg;
    reg.setProcessEnvironment(env_);
    reg.start(OLVANE_BINARY, {"-REGSERVER"});
    ASSERT_TRUE(reg.waitForFinished(olvtest::HangBoundMs()));
    EXPECT_EQ(reg.exitCode(), 0);
    QFile file(ActivationFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString program = QFileInfo(OLVANE_BINARY).canonicalFilePath();
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              "[D-BUS Service]\nName=Olvane.Document\nExec=" + program + " -Automation\n");
    file.close();
    platform::FileRegistryStore store(dir_.filePath("cfg/REGISTRY.INI").toStdString());
    EXPECT_EQ(store.GetValue("Olvane.Document", ""), "Olvane Document");
    EXPECT_TRUE(store.KeyExists("Olvane.Document\\CLSID"));

    QProcess unreg;
    unreg.setProcessEnvironment(env_);
    unreg.start(OLVANE_BINARY, {"-UNREGSERVER"});
    ASSERT_TRUE(unreg.waitForFinished(olvtest::HangBoundMs()));
    EXPECT_EQ(unreg.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(ActivationFile()));
    platform::FileRegistryStore after(dir_.filePath("cfg/REGISTRY.INI").toStdString());
    EXPECT_FALSE(after.KeyExists("Olvane.Document"));
}

// With the activation file in place and no emulator running, a call starts one through the bus;
// it serves the link from the bus's environment and ends cleanly on SIGTERM.
TEST_F(AutomationBusTest, ACallStartsTheProgramThroughTheBus) {
    QProcess reg;
    reg.setProcessEnvironment(env_);
    reg.start(OLVANE_BINARY, {"-REGSERVER"});
    ASSERT_TRUE(reg.waitForFinished(olvtest::HangBoundMs()));
    ASSERT_TRUE(QFile::exists(ActivationFile()));
    EXPECT_EQ(Ini("Config", "Main"), "");

    EXPECT_TRUE(Call("IsKWDSupported").contains("boolean true"));
    EndProgramStartedByTheBus();
}

// A program path with a blank, a quote and a backslash reaches the bus's Exec splitting intact.
TEST_F(AutomationBusTest, AQuotedProgramPathIsStartedByTheBus) {
    const QString folder = dir_.filePath("it's a \\ folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + "/olvane";
    ASSERT_TRUE(QFile::link(OLVANE_BINARY, program));
    std::string error;
    ASSERT_TRUE(shell::WriteActivationFile(ActivationFile().toStdString(), program.toStdString(), error))
        << error;
    EXPECT_TRUE(Call("IsKWDSupported").contains("boolean true")) << bus_.Errors().toStdString();
    EndProgramStartedByTheBus();
}

}  // namespace

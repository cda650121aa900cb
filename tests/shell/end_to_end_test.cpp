// Starts the real program offscreen on the example project and works with it over the link.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "comm/dde_client_cli.h"
#include "comm/link_client_cli.h"
#include "platform/dde/dde.h"
#include "platform/fs/private_folder.h"
#include "platform/ini/profile.h"
#include "shell/registration.h"
#include "support/env_scope.h"
#include "support/hang_bound.h"
#include "support/poll_watcher.h"
#include "tests/shell/damaged_projects.h"
#include "tests/shell/private_bus.h"
#include "tests/shell/program_helpers.h"
#include "tests/shell/qt_test_env.h"

namespace {

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestQtApp();
        ASSERT_TRUE(dir_.isValid());
        QDir(dir_.path()).mkpath("cfg");
        QDir(dir_.path()).mkpath("run");
        QFile::setPermissions(dir_.filePath("run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        link_ = "unix:" + dir_.filePath("link.sock").toStdString();
    }
    QProcessEnvironment Environment(const std::string& link) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("OLVANE_CONFIG_DIR", dir_.filePath("cfg"));
        env.insert("XDG_RUNTIME_DIR", dir_.filePath("run"));
        env.insert("TESSALOC_LINK", QString::fromStdString(link));
        // Registration and the automation document stay off the developer's folders and bus, and
        // so do the private socket folders of a start without a runtime folder.
        env.insert("XDG_DATA_HOME", dir_.filePath("data"));
        env.insert("XDG_CACHE_HOME", dir_.filePath("cache"));
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        // Unless the program is to find out for itself that there is no display.
        if (chooseOffscreen_)
            env.remove("QT_QPA_PLATFORM");
        else
            env.insert("QT_QPA_PLATFORM", platform_);
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        if (extraEnvironment_) extraEnvironment_(env);
        return env;
    }
    // Starts the program and waits until it says where the link listens.
    void Start(QProcess& p, const QStringList& args) {
        p.setProcessEnvironment(Environment(link_));
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(OLVANE_BINARY, args);
        program_ = &p;
        ASSERT_TRUE(p.waitForStarted(olvtest::HangBoundMs()));
        out_.clear();
        ASSERT_TRUE(WaitForOutput(p, "link listening on")) << out_.toStdString();
        EXPECT_TRUE(out_.contains(QByteArray::fromStdString(link_))) << out_.toStdString();
    }
    // Polls the program's output until it holds `text` (bounded); false when it never came.
    bool WaitForOutput(QProcess& p, const QByteArray& text) { return ::WaitForOutput(p, out_, text); }
    // Ends it as a termination signal does and expects a clean exit.
    void Stop(QProcess& p) { StopProgram(p); }
    // One request through the command-line client of the link; the reply's text. An expected
    // code of -1 takes any answer.
    std::string Client(std::vector<std::string> args, int expectedCode = 0) {
        return LinkRequest(link_, std::move(args), expectedCode);
    }
    // The mode code in a diagnostic status reply (low bits of byte 18 of its data).
    int StatusMode(int station) { return LinkStatusMode(link_, station); }
    int ReadN7(int station) {
        const std::string text = Client({"read", std::to_string(station), "N7:0"});
        const size_t at = text.find("values: ");
        return at == std::string::npos ? -1 : std::stoi(text.substr(at + 8));
    }
    // Repeats a request until its answer is the one wanted; the program scans on its own clock,
    // so give up only after a generous time, or at once when the program last started has ended.
    template <class Done>
    void AskUntil(Done done) {
        AskProgramUntil(program_.data(), done);
    }
    std::string Ini(const char* section, const std::string& key) {
        platform::FileProfile ini(dir_.filePath("cfg/CORBANE.INI").toStdString());
        return ini.GetString(section, key, "", 400);
    }

    QTemporaryDir dir_;
    std::string link_;
    QByteArray out_;
    QPointer<QProcess> program_;  // the program Start() started last, while it lives
    bool chooseOffscreen_ = false;
    QString platform_ = "offscreen";
    std::function<void(QProcessEnvironment&)> extraEnvironment_;
};

// Nobody can answer a box of a program without a display: each of these starts tells why on
// stderr and goes on serving the link, and a termination signal still ends it cleanly.
class UnattendedStartTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        chooseOffscreen_ = true;
    }
    // Starts on the arguments, waits for the line on stderr, then asks the link for station 7
    // (never open) and expects an answer; then ends the program.
    void ExpectServedAndEnded(const QStringList& args, const QByteArray& line, const std::string& label) {
        QProcess p;
        Start(p, args);
        EXPECT_TRUE(WaitForOutput(p, line)) << label << ": " << out_.toStdString();
        const std::string reply = Client({"echo", "7", "01"}, 1);
        EXPECT_NE(reply.find("status 0x02: no station"), std::string::npos) << label << ": " << reply;
        EndsOnTermination(p, label);
    }
    // Nothing that waits for a person holds up the end: a termination signal ends it cleanly.
    void EndsOnTermination(QProcess& p, const std::string& label) {
        p.terminate();
        const bool ended = p.waitForFinished(olvtest::HangBoundMs());
        out_ += p.readAll();
        EXPECT_TRUE(ended) << label << ": " << out_.toStdString();
        if (!ended) {
            p.kill();
            p.waitForFinished(olvtest::HangBoundMs());
            return;
        }
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << label;
        EXPECT_EQ(p.exitCode(), 0) << label << ": " << out_.toStdString();
    }
    std::string Write(const char* name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir_.filePath(name).toStdString();
        EXPECT_TRUE(WriteBytes(path, bytes));
        return path;
    }
};

TEST_F(UnattendedStartTest, DamagedProjectsTellWhyOnStderrAndTheLinkKeepsAnswering) {
    const std::vector<DamagedProject> rows = DamagedProjects();
    for (const DamagedProject& row : rows) {
        const std::string path = Write("DAMAGED.KWD", row.bytes);
        ExpectServedAndEnded({QString::fromStdString(path), "7", "1"},
                             QByteArray::fromStdString("[Quarnel Rizuvuv740] " + row.box), row.label);
    }
}

// However the platform that shows nothing was chosen, nobody can answer there; Qt's warnings about
// what it cannot show, and about the desktop's runtime folder, stay off stderr.
TEST_F(UnattendedStartTest, EveryPlatformThatShowsNothingIsUnattended) {
    struct Way {
        const char* label;
        const char* variable;  // nullptr: none
        QStringList arguments;
    };
    const Way ways[] = {
        {"chosen by the program", nullptr, {}},
        {"QT_QPA_PLATFORM=offscreen", "offscreen", {}},
        {"QT_QPA_PLATFORM=minimal", "minimal", {}},
        // The command line overrides the variable, as Qt has it.
        {"-platform offscreen", "xcb", {"-platform", "offscreen"}},
    };
    const DamagedProject damaged = DamagedProjects().front();
    const std::string path = Write("DAMAGED.KWD", damaged.bytes);
    for (const Way& way : ways) {
        chooseOffscreen_ = way.variable == nullptr;
        if (way.variable) platform_ = way.variable;
        ExpectServedAndEnded(way.arguments + QStringList{QString::fromStdString(path), "7", "1"},
                             QByteArray::fromStdString("\n[Quarnel Rizuvuv740] " + damaged.box + "\n"),
                             way.label);
        EXPECT_TRUE(out_.contains("running without a window")) << way.label;
        EXPECT_FALSE(out_.contains("This plugin does not support"))
            << way.label << ": " << out_.toStdString();
    }
    // Without a runtime folder Qt would name the one it takes instead.
    chooseOffscreen_ = true;
    QDir(dir_.path()).mkpath("tmp");
    extraEnvironment_ = [this](QProcessEnvironment& env) {
        env.remove("XDG_RUNTIME_DIR");
        env.insert("TMPDIR", dir_.filePath("tmp"));
    };
    ExpectServedAndEnded({QString::fromStdString(path), "7", "1"}, "[Quarnel Rizuvuv740]",
                         "no runtime folder");
    EXPECT_FALSE(out_.contains("QStandardPaths")) << out_.toStdString();
}

// A major fault that nobody can see in its window is said on stderr, with the station and the
// place; the link's status gives the fault's meaning beside its code.
TEST_F(UnattendedStartTest, AMajorFaultIsSaidOnStderrAndItsMeaningOnTheLink) {
    const std::string path = Write("BAD.KWD", FaultingProject());
    QProcess p;
    Start(p, {QString::fromStdString(path), "9", "1"});
    EXPECT_TRUE(WaitForOutput(p,
                              "\n[Quarnel Rizuvuv740 - BAD : FAULT] An Invalid direct instruction parameter "
                              "was decoded (station 9, file 2, rung 0, instruction 0)\n"))
        << out_.toStdString();
    const std::string status = Client({"status", "9"});
    EXPECT_NE(status.find("\nfaults: major fault, S:6 = 0x0014 (one of: "), std::string::npos) << status;
    EXPECT_NE(status.find("; An Invalid direct instruction parameter was decoded;"), std::string::npos)
        << status;
    EndsOnTermination(p, "faulting project");
}

TEST_F(UnattendedStartTest, StationNumberNotSetCancelsTheSettingsDialog) {
    ExpectServedAndEnded({OLVANE_EXAMPLE, "500", "1"},
                         "olvane: nobody can answer the dialog for a station's emulation settings and number",
                         "station 500");
    // The station that did not open is forgotten.
    const std::string key = QString(OLVANE_EXAMPLE).toUpper().toStdString() + "(500)";
    EXPECT_EQ(Ini("Emulation", key), "");
}

// Whatever the program and its libraries say on stderr starts with the program's one name: here
// without a bus and with a refused dialog, and with a link address that is refused.
TEST_F(UnattendedStartTest, EveryLineOnStderrStartsWithTheProgramsName) {
    const auto ownLines = [](const QByteArray& said, const std::string& label) {
        EXPECT_FALSE(said.isEmpty()) << label;
        for (const QByteArray& line : said.trimmed().split('\n'))
            EXPECT_TRUE(line.startsWith("olvane: ")) << label << ": " << line.toStdString();
    };
    ExpectServedAndEnded({OLVANE_EXAMPLE, "500", "1"}, "nobody can answer", "station 500");
    EXPECT_TRUE(out_.contains("olvane: no session bus")) << out_.toStdString();
    ownLines(out_, "station 500");

    QProcess p;
    p.setProcessEnvironment(Environment("tcp:10.1.1.1:5"));
    p.start(OLVANE_BINARY, {OLVANE_EXAMPLE, "5", "1"});
    ASSERT_TRUE(p.waitForFinished(olvtest::HangBoundMs()));
    EXPECT_EQ(p.exitCode(), 1);
    const QByteArray said = p.readAllStandardError();
    EXPECT_TRUE(said.contains("olvane: link \"tcp:10.1.1.1:5\": ")) << said.toStdString();
    ownLines(said, "link refused");
}

TEST_F(UnattendedStartTest, AFifoOrDeviceIsNoProject) {
    const std::string fifo = dir_.filePath("PIPE.KWD").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Named on the command line: not even probed.
    ExpectServedAndEnded({QString::fromStdString(fifo), "7", "1"}, "link listening on", "fifo");
    ExpectServedAndEnded({"/dev/zero", "7", "1"}, "link listening on", "device");
    // Remembered from an earlier run: the station does not open and is forgotten.
    const std::string key = QString::fromStdString(fifo).toUpper().toStdString() + "(07)";
    {
        platform::FileProfile ini(dir_.filePath("cfg/CORBANE.INI").toStdString());
        ini.WriteString("Emulation", key, std::string("2 ,0 ,-1, 7 ,0 ,0 ,-1 ,1 ,40"));
    }
    ExpectServedAndEnded({}, "link listening on", "remembered fifo");
    EXPECT_EQ(Ini("Emulation", key), "");
}

// The build copies the help pages beside the program, where the help service looks first.
TEST(HelpFolder, TheBuildPutsEveryPageBesideTheProgram) {
    const QDir source(QStringLiteral(OLVANE_TEST_DIR "/../../shell/help"));
    const QDir built(QFileInfo(QStringLiteral(OLVANE_BINARY)).dir().filePath(QStringLiteral("vorer")));
    ASSERT_TRUE(built.exists()) << built.path().toStdString();
    QDirIterator pages(source.path(), QDir::Files, QDirIterator::Subdirectories);
    int count = 0;
    while (pages.hasNext()) {
        const QString relative = source.relativeFilePath(pages.next());
        QFile want(source.filePath(relative));
        QFile got(built.filePath(relative));
        ASSERT_TRUE(want.open(QIODevice::ReadOnly));
        ASSERT_TRUE(got.open(QIODevice::ReadOnly)) << relative.toStdString() << " was not copied";
        EXPECT_EQ(got.readAll(), want.readAll()) << relative.toStdString();
        ++count;
    }
    EXPECT_GE(count, 10);
    EXPECT_TRUE(QFileInfo::exists(built.filePath(QStringLiteral("index.htm"))));
}

// Without a runtime folder the link, DDE and the single-instance socket go to a private folder in
// the user's cache folder: names another user plants in the shared temporary folder stop nothing.
// A link planted as that folder is neither used nor followed, and the start goes on.
TEST_F(ProgramTest, NamesPlantedInTheTemporaryFolderStopNothing) {
    // Short names: a socket's path must fit in 107 bytes.
    QTemporaryDir box(QDir::tempPath() + "/p-XXXXXX");
    ASSERT_TRUE(box.isValid());
    const QString tmp = box.filePath("tmp"), cache = box.filePath("c"), theirs = box.filePath("theirs");
    const QString mine = cache + "/olvane-run", uid = QString::number(::geteuid());
    ASSERT_TRUE(QDir().mkpath(tmp) && QDir().mkpath(theirs));
    ASSERT_TRUE(QFile::link(theirs, tmp + "/olvane-" + uid));
    QFile planted(tmp + "/dde-" + uid);
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.close();
    extraEnvironment_ = [&](QProcessEnvironment& env) {
        env.remove("XDG_RUNTIME_DIR");
        env.remove("TESSALOC_LINK");
        env.insert("TMPDIR", tmp);
        env.insert("XDG_CACHE_HOME", cache);
    };
    link_ = "unix:" + (mine + "/link").toStdString();
    {
        QProcess first;
        Start(first, {});
        struct stat st;
        ASSERT_EQ(::lstat(mine.toLocal8Bit().constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_TRUE(QFileInfo::exists(mine + "/inst"));
        EXPECT_TRUE(QFileInfo::exists(mine + "/dde/Hestrel")) << out_.toStdString();
        // A second start of the same user still finds the first and ends.
        QProcess second;
        second.setProcessEnvironment(Environment(link_));
        second.start(OLVANE_BINARY, {OLVANE_EXAMPLE, "6", "1"});
        ASSERT_TRUE(second.waitForFinished(olvtest::HangBoundMs()));
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_NE(Client({"status", "6"}, 1).find("status 0x02: no station"), std::string::npos);
        Stop(first);
    }
    EXPECT_TRUE(QDir(theirs).isEmpty());

    ASSERT_TRUE(QDir(mine).removeRecursively());
    ASSERT_TRUE(QFile::link(theirs, mine));
    extraEnvironment_ = [&](QProcessEnvironment& env) {
        env.remove("XDG_RUNTIME_DIR");
        env.insert("TMPDIR", tmp);
        env.insert("XDG_CACHE_HOME", cache);
    };
    link_ = "unix:" + dir_.filePath("link.sock").toStdString();
    QProcess p;
    Start(p, {});
    EXPECT_TRUE(out_.contains("no private folder")) << out_.toStdString();
    EXPECT_TRUE(QDir(theirs).isEmpty());
    Stop(p);
}

// The link's socket and the single-instance one take paths as long as each other: in a runtime
// folder of 95 characters both fit (107 bytes), and a second start is handed over to the first.
// With one character more the start is refused before anything starts, with one line that says
// why.
TEST_F(ProgramTest, ARuntimeFolderAsLongAsASocketAllows) {
    QTemporaryDir box(QDir::tempPath() + "/r-XXXXXX");
    ASSERT_TRUE(box.isValid());
    ASSERT_LT(box.path().size(), 90) << "the temporary folder leaves no room for the runtime folder";
    auto runtimeOf = [&](int length) {
        const QString name = box.path() + "/";
        const QString runtime = name + QString(length - name.size(), QLatin1Char('r'));
        EXPECT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return runtime;
    };
    QString runtime;
    extraEnvironment_ = [&](QProcessEnvironment& env) {
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.remove("TESSALOC_LINK");
    };

    // A start without arguments, run to its end: its exit code and what it said on stderr.
    auto runToEnd = [&] {
        QProcess p;
        p.setProcessEnvironment(Environment(link_));
        p.start(OLVANE_BINARY, {});
        EXPECT_TRUE(p.waitForFinished(olvtest::HangBoundMs()));
        return std::make_pair(p.exitCode(), p.readAllStandardError().toStdString());
    };

    runtime = runtimeOf(96);
    EXPECT_EQ(runToEnd(), std::make_pair(1, "olvane: the socket folder " + runtime.toStdString() +
                                                "/olvane is too long (a socket's path there takes 108 "
                                                "bytes, at most 107 fit); set XDG_RUNTIME_DIR to a "
                                                "shorter folder\n"));
    // Nothing was made or registered.
    EXPECT_FALSE(QFileInfo::exists(runtime + "/olvane"));
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath("data/dbus-1")));

    runtime = runtimeOf(95);
    link_ = "unix:" + (runtime + "/olvane/link").toStdString();
    QProcess first;
    Start(first, {});
    EXPECT_EQ(runToEnd(),
              std::make_pair(0, std::string("olvane: an emulator of this user is running already and was "
                                            "asked to show itself\n")));
    Stop(first);
}

TEST_F(ProgramTest, ServesTheLinkWhileScanningAndReopensItsStationsAtTheNextStart) {
    {
        platform::FileProfile ini(dir_.filePath("cfg/CORBANE.INI").toStdString());
        ini.WriteString("Config", "Fault Options", std::string("7"));
    }
    QProcess first;
    Start(first, {OLVANE_EXAMPLE, "5", "1"});
    int mode = -1;
    AskUntil([&] { return (mode = StatusMode(5)) == 6; });
    EXPECT_EQ(mode, 6);  // run
    // The counter of the example counts timer pulses while the tick scans.
    const int before = ReadN7(5);
    int now = before;
    AskUntil([&] { return (now = ReadN7(5)) != before; });
    EXPECT_GT(now, before);
    // A mode change over the network is applied by the UI thread.
    Client({"mode", "5", "halt"});
    AskUntil([&] { return (mode = StatusMode(5)) == 1; });
    EXPECT_EQ(mode, 1);
    Client({"mode", "5", "run"});
    AskUntil([&] { return (mode = StatusMode(5)) == 6; });
    EXPECT_EQ(mode, 6);
    // A station nobody emulates is answered with status 0x02.
    EXPECT_NE(Client({"echo", "9", "01"}, 1).find("status 0x02: no station"), std::string::npos);
    Stop(first);

    EXPECT_EQ(Ini("Config", "Fault Options"), "65535 ,1,");
    EXPECT_EQ(Ini("Config", "DISCLAIMER"), "FALSE");
    const std::string key = QString(OLVANE_EXAMPLE).toUpper().toStdString() + "(05)";
    EXPECT_EQ(Ini("Emulation", key), "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,1 ,40");

    // The next start without arguments opens the remembered station again, in run.
    QProcess second;
    Start(second, {});
    mode = -1;
    AskUntil([&] { return (mode = StatusMode(5)) == 6; });
    EXPECT_EQ(mode, 6);
    Stop(second);
    EXPECT_EQ(Ini("Config", "Fault Options"), "65535 ,1,");
}

// On a file system that refuses locks (an NFS home without its lock service) the settings and the
// registry are written without the lock: the station is remembered and opened again.
TEST_F(ProgramTest, SettingsAreSavedWhereTheFileSystemRefusesLocks) {
    const std::string key = QString(OLVANE_EXAMPLE).toUpper().toStdString() + "(05)";
    for (const int error : {ENOLCK, EBADF}) {
        const std::string label = std::strerror(error);
        QFile::remove(dir_.filePath("cfg/CORBANE.INI"));
        QFile::remove(dir_.filePath("cfg/REGISTRY.INI"));
        extraEnvironment_ = [error](QProcessEnvironment& env) {
            env.insert("LD_PRELOAD", FLOCK_REFUSED);
            env.insert("FLOCK_REFUSED_ERRNO", QString::number(error));
            // The stand-in is preloaded ahead of the sanitizer runtime of a sanitizer build.
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        };
        QProcess first;
        Start(first, {OLVANE_EXAMPLE, "5", "1"});
        int mode = -1;
        AskUntil([&] { return (mode = StatusMode(5)) == 6; });
        EXPECT_EQ(mode, 6) << label;
        Stop(first);
        out_ += first.readAll();
        EXPECT_TRUE(out_.contains("flock refused by the test's stand-in"))
            << label << ": " << out_.toStdString();
        EXPECT_FALSE(out_.contains("not written")) << label << ": " << out_.toStdString();
        EXPECT_FALSE(out_.contains("will not be saved")) << label << ": " << out_.toStdString();
        EXPECT_EQ(Ini("Emulation", key), "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,1 ,40") << label;
        EXPECT_EQ(Ini("Config", "DISCLAIMER"), "FALSE") << label;
        EXPECT_TRUE(QFileInfo::exists(dir_.filePath("cfg/REGISTRY.INI"))) << label;

        QProcess next;
        Start(next, {});
        AskUntil([&] { return (mode = StatusMode(5)) == 6; });
        EXPECT_EQ(mode, 6) << label;
        Stop(next);
    }
}

// Under a file-size limit that the settings outgrow, the save at the end fails as a refused write
// does: the old file stays whole, nothing is left beside it, the failure is said, and the program
// still ends normally (the limit's signal would have ended it at the first write).
TEST_F(ProgramTest, ASaveBeyondTheFileSizeLimitFailsWithoutEndingTheProgram) {
    const QString ini = dir_.filePath("cfg/CORBANE.INI");
    const QByteArray old = "[Config]\nFault Options=7\n";
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    QProcess p;
    p.setChildProcessModifier([] {
        const rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    Start(p, {OLVANE_EXAMPLE, "5", "1"});
    Stop(p);
    out_ += p.readAll();
    EXPECT_TRUE(out_.contains("could not be written (File too large)")) << out_.toStdString();
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old);
    EXPECT_EQ(QDir(dir_.filePath("cfg")).entryList({"CORBANE.INI.*"}, QDir::Files | QDir::Hidden),
              QStringList());
}

// Without a folder for the settings (HOME unset, empty or relative, and no other variable naming
// one) the program runs on settings kept in memory and says so once: nothing lands in the folder
// it was started in, and no home is made there. The bus's activation file, which has no folder
// either, is said not to be written, and why.
TEST_F(ProgramTest, WithoutAHomeNothingIsWrittenWhereTheProgramStarts) {
    const QString cwd = dir_.filePath("cwd");
    for (const char* home : {static_cast<const char*>(nullptr), "", "relhome"}) {
        const std::string label = home ? "HOME=\"" + std::string(home) + "\"" : "HOME unset";
        QDir(cwd).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(cwd));
        extraEnvironment_ = [home](QProcessEnvironment& env) {
            for (const char* name : {"OLVANE_CONFIG_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"})
                env.remove(name);
            if (home) env.insert("HOME", home);
        };
        QProcess p;
        p.setWorkingDirectory(cwd);
        Start(p, {OLVANE_EXAMPLE, "5", "1"});
        int mode = -1;
        AskUntil([&] { return (mode = StatusMode(5)) == 6; });
        EXPECT_EQ(mode, 6) << label;
        Stop(p);
        out_ += p.readAll();
        EXPECT_EQ(out_.count("olvane: no folder for the settings: "), 1)
            << label << ": " << out_.toStdString();
        EXPECT_TRUE(
            out_.contains("olvane: activation file not written: neither XDG_DATA_HOME nor HOME is an "
                          "absolute path\n"))
            << label << ": " << out_.toStdString();
        EXPECT_FALSE(out_.contains("will not be saved")) << label << ": " << out_.toStdString();
        EXPECT_EQ(QDir(cwd).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList())
            << label;
        EXPECT_FALSE(QFileInfo::exists(dir_.filePath("cfg/CORBANE.INI"))) << label;
    }
}

// Started as scripts/run.sh starts it, from the source folder with a relative path, the station
// is stored under its absolute path: a later start from another folder (the bus starts us in
// "/") opens it again and keeps its settings.
TEST_F(ProgramTest, ARelativeStartIsRememberedWhereverTheNextStartStands) {
    QDir source = QFileInfo(OLVANE_EXAMPLE).absoluteDir();
    source.cdUp();
    const std::string key = QString(OLVANE_EXAMPLE).toUpper().toStdString() + "(05)";
    {
        platform::FileProfile ini(dir_.filePath("cfg/CORBANE.INI").toStdString());
        ini.WriteString("Ch0", key, std::string("0 ,1 ,2 ,0 ,0"));
    }
    QProcess first;
    first.setWorkingDirectory(source.path());
    Start(first, {"examples/example.KWD", "5", "1"});
    int mode = -1;
    AskUntil([&] { return (mode = StatusMode(5)) == 6; });
    EXPECT_EQ(mode, 6);
    Stop(first);
    EXPECT_EQ(Ini("Emulation", key), "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,1 ,40");
    EXPECT_EQ(Ini("Emulation", "EXAMPLES/EXAMPLE.KWD(05)"), "");

    for (const QString& folder : {QStringLiteral("/"), dir_.path()}) {
        QProcess next;
        next.setWorkingDirectory(folder);
        Start(next, {});
        mode = -1;
        AskUntil([&] { return (mode = StatusMode(5)) == 6; });
        EXPECT_EQ(mode, 6) << folder.toStdString();
        Stop(next);
        EXPECT_EQ(Ini("Emulation", key), "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,1 ,40") << folder.toStdString();
        EXPECT_EQ(Ini("Ch0", key), "0 ,1 ,2 ,0 ,0") << folder.toStdString();
    }
}

// The window's place and size are given back as they were saved: starts and stops without a
// move or a resize leave the line as the first start wrote it.
TEST_F(ProgramTest, TheMainLineSurvivesStartsAndStops) {
    std::string first;
    for (int start = 0; start < 5; ++start) {
        QProcess p;
        Start(p, {});
        Stop(p);
        const std::string line = Ini("Config", "Main");
        if (start == 0) {
            first = line;
            EXPECT_FALSE(first.empty());
        }
        EXPECT_EQ(line, first) << "start " << start + 1;
    }
}

TEST_F(ProgramTest, AFailedStartEndsWithAFailureCode) {
    QProcess p;
    p.setProcessEnvironment(Environment("tcp:10.0.0.1:17400"));  // not loopback: no link opens
    p.start(OLVANE_BINARY, {});
    ASSERT_TRUE(p.waitForFinished(olvtest::HangBoundMs()));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_EQ(Ini("Config", "DISCLAIMER"), "FALSE");
}

TEST_F(ProgramTest, RegisterSwitchEndsBeforeAnyWindow) {
    QProcess p;
    p.setProcessEnvironment(Environment(link_));
    p.start(OLVANE_BINARY, {"/REGSERVER"});
    ASSERT_TRUE(p.waitForFinished(olvtest::HangBoundMs()));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(Ini("Config", "Main"), "");  // no main window was made
}

// Its caller is told what was not opened and, where a session bus can carry it, the dbus-send line
// that loads it into the running one instead; where none can, how to get one.
TEST_F(ProgramTest, ASecondStartOnlyRaisesTheFirstAndSaysSo) {
    PrivateBus bus;
    std::string error;
    ASSERT_TRUE(bus.Start(Environment(link_), error)) << error;
    QProcess first;
    Start(first, {});
    // From another folder, by a relative name: what it prints names the file wherever it is.
    const QDir examples = QFileInfo(QStringLiteral(OLVANE_EXAMPLE)).dir();
    const std::string word = shell::ShellWord("string:" + examples.filePath("example.PQZ").toStdString());
    const std::string dbusSend =
        "dbus-send --session --print-reply --dest=Olvane.Document /Olvane/Document "
        "Olvane.Document.Download " +
        word + " int16:6\n";
    const std::string getABus =
        "this shell has none: start both from a shell that has one, such as\n"
        "  dbus-run-session -- bash\n";
    const struct {
        const char* label;
        QString busAddress;  // empty: none set
        bool reachable;
    } cases[] = {
        {"on a session bus", bus.Address(), true},
        {"without a bus", QString(), false},
        {"with the address of a bus that is gone", "unix:path=" + dir_.filePath("gone-bus"), false},
    };
    for (const auto& c : cases) {
        QProcess second;
        QProcessEnvironment env = Environment(link_);
        if (!c.busAddress.isEmpty()) env.insert("DBUS_SESSION_BUS_ADDRESS", c.busAddress);
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(examples.path());
        second.start(OLVANE_BINARY, {"example.PQZ", "6", "1"});
        ASSERT_TRUE(second.waitForFinished(olvtest::HangBoundMs())) << c.label;
        EXPECT_EQ(second.exitCode(), 0) << c.label;
        const std::string said = QString::fromLocal8Bit(second.readAllStandardError()).toStdString();
        EXPECT_NE(said.find("is running already and was asked to show itself"), std::string::npos) << said;
        EXPECT_NE(said.find("\"example.PQZ 6 1\" was not opened"), std::string::npos) << said;
        EXPECT_EQ(said.find(dbusSend) != std::string::npos, c.reachable) << c.label << ": " << said;
        EXPECT_EQ(said.find(getABus) != std::string::npos, !c.reachable) << c.label << ": " << said;
    }
    // The second command lines were not passed on: station 6 is nobody's.
    EXPECT_NE(Client({"status", "6"}, 1).find("status 0x02: no station"), std::string::npos);
    // A start without arguments has nothing to lose but is told the same.
    QProcess third;
    third.setProcessEnvironment(Environment(link_));
    third.start(OLVANE_BINARY, {});
    ASSERT_TRUE(third.waitForFinished(olvtest::HangBoundMs()));
    EXPECT_EQ(QString::fromLocal8Bit(third.readAllStandardError()),
              "olvane: an emulator of this user is running already and was asked to show itself\n");
    // Raising a window nobody sees is no news on the first one's stderr.
    Stop(first);
    out_ += first.readAll();
    EXPECT_FALSE(out_.contains("This plugin does not support")) << out_.toStdString();
}

// A socket that nobody answers on any more, as a crashed instance leaves it, is replaced by one
// that answers; a file of another kind at that name is not the program's to remove: the start
// goes on without the socket and says so.
TEST_F(ProgramTest, ASocketLeftByACrashedInstanceDoesNotStopTheStart) {
    ASSERT_TRUE(QDir(dir_.path()).mkpath("run/olvane"));
    const std::string path = dir_.filePath("run/olvane/inst").toStdString();
    sockaddr_un addr;
    ASSERT_TRUE(platform::UnixSocketAddress(path, addr));
    auto answers = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    };
    {
        const int crashed = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::bind(crashed, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(crashed);
        ASSERT_FALSE(answers());
        QProcess p;
        Start(p, {});
        EXPECT_TRUE(answers()) << out_.toStdString();
        Stop(p);
    }
    {
        QFile other(QString::fromStdString(path));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("kept");
        other.close();
        QProcess p;
        Start(p, {});
        EXPECT_TRUE(out_.contains("single-instance socket " + QByteArray::fromStdString(path) + " not made"))
            << out_.toStdString();
        Stop(p);
        ASSERT_TRUE(other.open(QIODevice::ReadOnly));
        EXPECT_EQ(other.readAll(), "kept");
    }
}

// The DDE service of the real program, driven by ddeclient: the client finds the socket through
// the same XDG_RUNTIME_DIR as the program.
class DdeProgramTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        olvtest::EnvScope::Set("XDG_RUNTIME_DIR", dir_.filePath("run").toStdString());
    }
    // ddeclient in this process: its output, and its exit code in `code`.
    std::string Dde(std::vector<std::string> args, int* code = nullptr) {
        args.insert(args.begin(), {"--timeout", std::to_string(olvtest::HangBoundMs())});
        std::istringstream in;
        std::ostringstream out, err;
        const int c = comm::ddecli::RunDdeClient(args, in, out, err);
        if (code) *code = c;
        return out.str();
    }
    olvtest::EnvScope saved_{"XDG_RUNTIME_DIR"};
};

TEST_F(DdeProgramTest, DdeclientDrivesTheStationsTopic) {
    QProcess p;
    Start(p, {OLVANE_EXAMPLE, "5", "0"});
    const std::string socket = dir_.filePath("run/dde/Hestrel").toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Dde({"services"}), "Hestrel\n");
    // The stations open just after the link: until then the topic is not there.
    std::string mode;
    AskUntil([&] { return (mode = Dde({"request", "EXAMPLE.05", "Mode"})) == "Halt\n"; });
    EXPECT_EQ(mode, "Halt\n");
    EXPECT_EQ(Dde({"topics"}), "EXAMPLE.05\nSystem\n");
    EXPECT_EQ(Dde({"request", "System", "Help"}), "Corbane DDE Services\n");

    // A hot link of the real ddeclient sees the mode change.
    QProcess advise;
    advise.setProcessEnvironment(Environment(link_));
    advise.start(DDECLIENT_BINARY, {"advise", "EXAMPLE.05", "Mode", "--count", "1"});
    ASSERT_TRUE(advise.waitForStarted(olvtest::HangBoundMs()));
    int code = -1;
    AskUntil([&] {
        // Each change is advised; the client ends after the first one it gets.
        Dde({"execute", "EXAMPLE.05", "[SetMode(SingleScan)]"});
        Dde({"execute", "EXAMPLE.05", "[SetMode(Halt)]"});
        return advise.waitForFinished(50);
    });
    EXPECT_EQ(advise.exitCode(), 0) << advise.readAllStandardError().toStdString();
    const QByteArray seen = advise.readAllStandardOutput();
    EXPECT_TRUE(seen == "SingleScan\n" || seen == "Halt\n") << seen.toStdString();

    // A refusal and its reason.
    EXPECT_EQ(Dde({"execute", "EXAMPLE.05", "[SetMode(Fault)]", "--result"}, &code), "Invalid Mode\n");
    EXPECT_EQ(code, 1);
    // A step in single-scan mode goes through the main window's Scan Once.
    EXPECT_EQ(
        Dde({"execute", "EXAMPLE.05", "[SetMode(SingleScan)][DoScan][SetMode(Halt)]", "--result"}, &code),
        "Ok\n");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Dde({"execute", "EXAMPLE.05", "[SetBreak(\"2-1-ALWAYS-1-A\")]", "--result"}, &code), "Ok\n");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Dde({"request", "EXAMPLE.05", "Breakpoints"}), "2-1-ALWAYS-1-A\n");

    // The breakpoint stops the scan and is pushed to a hot link.
    platform::dde::ClientConnection c;
    std::string error, line;
    ASSERT_TRUE(c.Open(socket, &error)) << error;
    ASSERT_TRUE(c.SendLine("CONNECT EXAMPLE.05"));
    ASSERT_TRUE(c.ReadLine(line, olvtest::HangBoundMs()));
    EXPECT_EQ(line, "ACK");
    ASSERT_TRUE(c.SendLine("ADVSTART TEXT BreakState"));
    ASSERT_TRUE(c.ReadLine(line, olvtest::HangBoundMs()));
    EXPECT_EQ(line, "ACK");
    EXPECT_EQ(Dde({"execute", "EXAMPLE.05", "[SetMode(Run)]"}, &code), "");
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(c.ReadLine(line, olvtest::HangBoundMs()));
    EXPECT_EQ(line, "ADVISE TEXT BreakState File%202%20Rung%201%00");
    EXPECT_EQ(Dde({"request", "EXAMPLE.05", "Mode"}), "OneRung\n");

    // Reload in halt: answered, and the topic is back.
    EXPECT_EQ(Dde({"execute", "EXAMPLE.05", "[ClrBreak(\"2-1-X\")][SetMode(Halt)][Reload]"}, &code), "");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Dde({"request", "EXAMPLE.05", "Mode"}), "Halt\n");
    EXPECT_EQ(Dde({"request", "EXAMPLE.05", "Nothing"}, &code), "");
    EXPECT_EQ(code, 1);
    EXPECT_EQ(Dde({"request", "EXAMPLE.09", "Mode"}, &code), "");
    EXPECT_EQ(code, 1);

    Stop(p);
    EXPECT_NE(::lstat(socket.c_str(), &st), 0);  // the service went with the program
    Dde({"topics"}, &code);
    EXPECT_EQ(code, 2);
}

TEST_F(DdeProgramTest, AnotherProgramsServiceLeavesItWithoutDde) {
    // Another program serves the name already (its socket is live, nobody answers on it).
    olvtest::PollWatcher loop;
    platform::dde::Instance other(nullptr, loop);
    ASSERT_TRUE(other.RegisterService(other.CreateStringHandle("Hestrel")));
    QProcess p;
    Start(p, {OLVANE_EXAMPLE, "5", "0"});
    EXPECT_TRUE(WaitForOutput(p, "running without DDE")) << out_.toStdString();
    // The rest of the program works, and the other program keeps its socket.
    AskUntil([&] { return StatusMode(5) >= 0; });
    EXPECT_GE(StatusMode(5), 0);
    Stop(p);
    out_ += p.readAll();
    EXPECT_EQ(out_.count("no DDE service"), 1) << out_.toStdString();
    struct stat st {};
    EXPECT_EQ(::lstat(other.SocketPath().c_str(), &st), 0);
}

// Two pseudo-terminal pairs joined the way `socat pty pty` joins them: what is written on one
// terminal side is read on the other. A thread of the test carries the bytes until stopped.
class PtyBridge {
public:
    PtyBridge() {
        char a[128] = {}, b[128] = {};
        if (openpty(&m_master[0], &m_slave[0], a, nullptr, nullptr) != 0 ||
            openpty(&m_master[1], &m_slave[1], b, nullptr, nullptr) != 0)
            return;
        m_path[0] = a;
        m_path[1] = b;
        if (pipe(m_stop) != 0) return;
        m_thread = std::thread([this] { Carry(); });
    }
    ~PtyBridge() {
        if (m_thread.joinable()) {
            (void)!write(m_stop[1], "x", 1);
            m_thread.join();
        }
        for (int fd : {m_master[0], m_master[1], m_slave[0], m_slave[1], m_stop[0], m_stop[1]})
            if (fd >= 0) close(fd);
    }
    bool Ok() const { return m_thread.joinable(); }
    const std::string& Path(int side) const { return m_path[side]; }

private:
    void Carry() {
        for (;;) {
            pollfd p[3] = {{m_master[0], POLLIN, 0}, {m_master[1], POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (poll(p, 3, -1) < 0) continue;
            if (p[2].revents) return;
            for (int side = 0; side < 2; ++side) {
                if (!(p[side].revents & POLLIN)) continue;
                uint8_t buf[512];
                const ssize_t n = read(m_master[side], buf, sizeof buf);
                if (n > 0) (void)!write(m_master[1 - side], buf, size_t(n));
            }
        }
    }
    // The test keeps both terminal sides open, so that neither hangs up between openers.
    int m_master[2] = {-1, -1};
    int m_slave[2] = {-1, -1};
    int m_stop[2] = {-1, -1};
    std::string m_path[2];
    std::thread m_thread;
};

TEST_F(ProgramTest, SerialLinkServesTheStationLikeTheNetwork) {
    PtyBridge bridge;
    ASSERT_TRUE(bridge.Ok());
    const std::string key = QString(OLVANE_EXAMPLE).toUpper().toStdString() + "(05)";
    {
        platform::FileProfile ini(dir_.filePath("cfg/CORBANE.INI").toStdString());
        ini.WriteString("Trel", key, std::string("1 ,1 ,2, 0"));
    }
    setenv("TESSALOC_COM1", bridge.Path(0).c_str(), 1);
    QProcess p;
    Start(p, {OLVANE_EXAMPLE, "5", "1"});
    unsetenv("TESSALOC_COM1");
    int mode = -1;
    AskUntil([&] { return (mode = StatusMode(5)) == 6; });
    ASSERT_EQ(mode, 6);
    auto serial = [&](std::vector<std::string> args, int expectedCode = 0) {
        args.insert(args.begin(), {"--serial", bridge.Path(1), "--baud", "9600", "--parity", "none",
                                   "--timeout", std::to_string(olvtest::HangBoundMs())});
        std::ostringstream out, err;
        EXPECT_EQ(comm::linkcli::RunLinkClient(args, out, err), expectedCode) << err.str();
        return out.str();
    };
    // Halted, N7:0 stands still: both ways read the same value.
    Client({"mode", "5", "halt"});
    AskUntil([&] { return (mode = StatusMode(5)) == 1; });
    ASSERT_EQ(mode, 1);
    const int network = ReadN7(5);
    EXPECT_EQ(serial({"read", "5", "N7:0"}), "values: " + std::to_string(network) + "\n");
    // A mode change sent over the serial link is applied.
    serial({"mode", "5", "run"});
    AskUntil([&] { return (mode = StatusMode(5)) == 6; });
    EXPECT_EQ(mode, 6);
    Stop(p);
    EXPECT_EQ(Ini("Trel", key), "1 ,1 ,2, 0");
}

// Channel 0 of a station is a pseudo-terminal: a terminal types numbers into the ASCII example
// and reads its answers; a number too large for a word stops the program with a minor fault.
TEST_F(ProgramTest, AsciiExampleAnswersATerminalOnChannel0) {
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    cfmakeraw(&raw);  // no echo of what is typed before the program takes the port
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    const QString project = dir_.filePath("ascii.KWD");
    ASSERT_TRUE(QFile::copy(QFileInfo(QStringLiteral(OLVANE_EXAMPLE)).dir().filePath("ascii.KWD"), project));
    {
        platform::FileProfile ini(dir_.filePath("cfg/CORBANE.INI").toStdString());
        ini.WriteString("Ch0", project.toUpper().toStdString() + "(05)", std::string("1 ,1 ,2 ,0 ,0"));
    }
    qputenv("TESSALOC_COM1", name);
    QProcess p;
    Start(p, {project, "5", "1"});
    qunsetenv("TESSALOC_COM1");
    AskUntil([&] { return StatusMode(5) == 6; });  // open, with its port, and in run
    // What the terminal reads within a generous time, up to `size` characters.
    auto answer = [&](const char* line, std::size_t size) {
        EXPECT_EQ(write(master, line, std::strlen(line)), static_cast<ssize_t>(std::strlen(line)));
        std::string got;
        QElapsedTimer timer;
        timer.start();
        while (got.size() < size && timer.elapsed() < olvtest::HangBoundMs()) {
            pollfd fd{master, POLLIN, 0};
            if (poll(&fd, 1, 200) != 1) continue;
            char buf[64];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    };
    EXPECT_EQ(answer("12\r", 6), "N=12\r\n") << out_.toStdString();
    EXPECT_EQ(ReadN7(5), 12);
    EXPECT_EQ(answer("99999\r", 9), "N=32767\r\n");
    std::string s6;
    AskUntil([&] { return (s6 = Client({"read", "5", "S2:6"})).find("values: 32") != std::string::npos; });
    EXPECT_NE(s6.find("values: 32"), std::string::npos) << s6;
    EXPECT_EQ(StatusMode(5), 1);  // out of run: fault shows as the halted code
    Stop(p);
    close(master);
    close(slave);
}

}  // namespace

// Starts the real program offscreen on the example project and works with it over the link.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <functional>
#include <sstream>

#include "comm/link_client_cli.h"
#include "platform/ini/profile.h"
#include "tests/shell/damaged_projects.h"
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
        // Unless the program is to find out for itself that there is no display.
        if (chooseOffscreen_)
            env.remove("QT_QPA_PLATFORM");
        else
            env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        return env;
    }
    // Starts the program and waits until it says where the link listens.
    void Start(QProcess& p, const QStringList& args) {
        p.setProcessEnvironment(Environment(link_));
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(OLVANE_BINARY, args);
        ASSERT_TRUE(p.waitForStarted(10000));
        out_.clear();
        ASSERT_TRUE(WaitForOutput(p, "link listening on")) << out_.toStdString();
        EXPECT_TRUE(out_.contains(QByteArray::fromStdString(link_))) << out_.toStdString();
    }
    // Polls the program's output until it holds `text` (bounded); false when it never came.
    bool WaitForOutput(QProcess& p, const QByteArray& text) {
        QElapsedTimer timer;
        timer.start();
        while (!out_.contains(text) && timer.elapsed() < 30000) {
            p.waitForReadyRead(1000);
            out_ += p.readAll();
        }
        return out_.contains(text);
    }
    // Ends it as a termination signal does and expects a clean exit.
    void Stop(QProcess& p) {
        p.terminate();
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    }
    // One request through the command-line client of the link; the reply's text. An expected
    // code of -1 takes any answer.
    std::string Client(std::vector<std::string> args, int expectedCode = 0) {
        args.insert(args.begin(), {"--link", link_});
        std::ostringstream out, err;
        const int code = linkcli::RunLinkClient(args, out, err);
        if (expectedCode >= 0) EXPECT_EQ(code, expectedCode) << err.str();
        return out.str();
    }
    // The mode code in a diagnostic status reply (low bits of byte 18 of its data).
    int StatusMode(int station) {
        // Until command 99 has opened the stations a request finds none: any answer is taken.
        std::istringstream reply(Client({"status", std::to_string(station)}, -1));
        std::string header, byte;
        std::getline(reply, header);
        std::vector<int> bytes;
        while (reply >> byte) bytes.push_back(std::stoi(byte, nullptr, 16));
        return bytes.size() > 18 ? bytes[18] & 0x1F : -1;
    }
    int ReadN7(int station) {
        const std::string text = Client({"read", std::to_string(station), "N7:0"});
        const size_t at = text.find("values: ");
        return at == std::string::npos ? -1 : std::stoi(text.substr(at + 8));
    }
    // Repeats a request until its answer is the one wanted; the program scans on its own clock,
    // so give up only after a generous time.
    template <class Done>
    static void AskUntil(Done done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 20000) {
        }
    }
    std::string Ini(const char* section, const std::string& key) {
        platform::FileProfile ini(dir_.filePath("cfg/CORBANE.INI").toStdString());
        return ini.GetString(section, key, "", 400);
    }

    QTemporaryDir dir_;
    std::string link_;
    QByteArray out_;
    bool chooseOffscreen_ = false;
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
    // (never open) and expects the answer within a second; then ends the program.
    void ExpectServedAndEnded(const QStringList& args, const QByteArray& line, const std::string& label) {
        QProcess p;
        Start(p, args);
        EXPECT_TRUE(WaitForOutput(p, line)) << label << ": " << out_.toStdString();
        const std::string reply = Client({"--timeout", "1000", "echo", "7", "01"}, 1);
        EXPECT_NE(reply.find("sts=0x02"), std::string::npos) << label << ": " << reply;
        EndWithinTwoSeconds(p, label);
    }
    void EndWithinTwoSeconds(QProcess& p, const std::string& label) {
        p.terminate();
        const bool ended = p.waitForFinished(2000);
        out_ += p.readAll();
        EXPECT_TRUE(ended) << label << ": " << out_.toStdString();
        if (!ended) {
            p.kill();
            p.waitForFinished(10000);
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

TEST_F(UnattendedStartTest, StationNumberNotSetCancelsTheSettingsDialog) {
    ExpectServedAndEnded({OLVANE_EXAMPLE, "500", "1"}, "dialog 401 cancelled", "station 500");
    // The station that did not open is forgotten.
    const std::string key = QString(OLVANE_EXAMPLE).toUpper().toStdString() + "(500)";
    EXPECT_EQ(Ini("Emulation", key), "");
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

// Without a runtime folder the single-instance socket goes into a private folder of the user;
// a socket planted under the old shared name, or a link planted as that folder, stops nothing.
TEST_F(ProgramTest, PlantedInstanceSocketsDoNotEndTheStart) {
    QDir(dir_.path()).mkpath("tmp");
    const QString tmp = dir_.filePath("tmp");
    QLocalServer planted;
    ASSERT_TRUE(planted.listen(tmp + "/olvane-ZELM-CORBANE"));
    QDir(dir_.path()).mkpath("elsewhere");
    auto start = [&](QProcess& p, const QStringList& args) {
        QProcessEnvironment env = Environment(link_);
        env.remove("XDG_RUNTIME_DIR");
        env.insert("TMPDIR", tmp);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(OLVANE_BINARY, args);
    };
    const QString mine = tmp + "/olvane-" + QString::number(::geteuid());
    {
        QProcess first;
        start(first, {});
        out_.clear();
        ASSERT_TRUE(WaitForOutput(first, "link listening on")) << out_.toStdString();
        struct stat st;
        ASSERT_EQ(::lstat(mine.toLocal8Bit().constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_TRUE(QFileInfo::exists(mine + "/olvane-ZELM-CORBANE"));
        // A second start of the same user still finds the first and ends.
        QProcess second;
        start(second, {OLVANE_EXAMPLE, "6", "1"});
        ASSERT_TRUE(second.waitForFinished(30000));
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_NE(Client({"status", "6"}, 1).find("sts=0x02"), std::string::npos);
        Stop(first);
    }
    // A link in place of the private folder: not used, not followed, and the start goes on.
    ASSERT_TRUE(QDir(mine).removeRecursively());
    ASSERT_TRUE(QFile::link(dir_.filePath("elsewhere"), mine));
    QProcess p;
    start(p, {});
    out_.clear();
    ASSERT_TRUE(WaitForOutput(p, "link listening on")) << out_.toStdString();
    EXPECT_TRUE(out_.contains("no private folder")) << out_.toStdString();
    EXPECT_TRUE(QDir(dir_.filePath("elsewhere")).isEmpty());
    Stop(p);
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
    EXPECT_NE(Client({"echo", "9", "01"}, 1).find("sts=0x02"), std::string::npos);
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

TEST_F(ProgramTest, AFailedStartEndsWithAFailureCode) {
    QProcess p;
    p.setProcessEnvironment(Environment("tcp:10.0.0.1:17400"));  // not loopback: no link opens
    p.start(OLVANE_BINARY, {});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_EQ(Ini("Config", "DISCLAIMER"), "FALSE");
}

TEST_F(ProgramTest, RegisterSwitchEndsBeforeAnyWindow) {
    QProcess p;
    p.setProcessEnvironment(Environment(link_));
    p.start(OLVANE_BINARY, {"/REGSERVER"});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(Ini("Config", "Main"), "");  // no main window was made
}

TEST_F(ProgramTest, ASecondStartOnlyRaisesTheFirst) {
    QProcess first;
    Start(first, {});
    QProcess second;
    second.setProcessEnvironment(Environment(link_));
    second.start(OLVANE_BINARY, {OLVANE_EXAMPLE, "6", "1"});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    // The second command line was not passed on: station 6 is nobody's.
    EXPECT_NE(Client({"status", "6"}, 1).find("sts=0x02"), std::string::npos);
    Stop(first);
}

TEST_F(ProgramTest, ASocketLeftByACrashedInstanceDoesNotStopTheStart) {
    QFile stale(dir_.filePath("run/olvane-ZELM-CORBANE"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    QProcess p;
    Start(p, {});
    Stop(p);
}

// Channel 0 of a station is a pseudo-terminal: a terminal types numbers into the ASCII example
// and reads its answers; a number too large for a word stops the program with a minor fault.
TEST_F(ProgramTest, AsciiExampleAnswersATerminalOnChannel0) {
#ifndef OLVANE_STATION_PORTS
    GTEST_SKIP() << "stations are given their channel-0 port by the port factory of the serial link";
#endif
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
        while (got.size() < size && timer.elapsed() < 20000) {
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
    Stop(p);
    close(master);
    close(slave);
}

}  // namespace

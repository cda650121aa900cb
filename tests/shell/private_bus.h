#pragma once
// A session bus of the test's own, so that nothing reaches the developer's bus: dbus-daemon is
// started with the environment the test gives (the bus reads its service folders from it and
// passes it to every program it starts) and is ended with the fixture.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <functional>
#include <string>

#include "support/hang_bound.h"

// Runs the event loop (as a dialog would) until `done`, bounded so that a fault cannot hang.
inline bool SpinUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < olvtest::HangBoundMs())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

// An environment for a private bus and the programs it starts that reaches nothing of the
// developer's: no display or bus of theirs, and the service, runtime and settings folders and the
// link socket inside `dir` (made here).
inline QProcessEnvironment PrivateBusEnvironment(const QString& dir) {
    for (const char* sub : {"cfg", "run", "data"}) QDir(dir).mkpath(sub);
    QFile::setPermissions(dir + "/run",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS",
                             "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE"})
        env.remove(name);
    env.insert("XDG_DATA_HOME", dir + "/data");
    env.insert("XDG_RUNTIME_DIR", dir + "/run");
    env.insert("OLVANE_CONFIG_DIR", dir + "/cfg");
    env.insert("TESSALOC_LINK", "unix:" + dir + "/link.sock");
    return env;
}

class PrivateBus {
public:
    ~PrivateBus() { Stop(); }

    // Starts the bus; false with `error` when it cannot (a test then fails: it never skips).
    bool Start(const QProcessEnvironment& env, std::string& error) {
        m_daemon.setProcessEnvironment(env);
        // Its socket in the test's own temporary folder: the session configuration would put it in
        // the real /tmp.
        const QString folder = env.value(QStringLiteral("TMPDIR"), QDir::tempPath());
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {"--session", "--nofork", "--print-address=1", "--address=unix:dir=" + folder});
        if (!m_daemon.waitForStarted(olvtest::HangBoundMs())) {
            error = "dbus-daemon did not start: " + m_daemon.errorString().toStdString();
            return false;
        }
        QElapsedTimer timer;
        timer.start();
        QByteArray out;
        while (!out.contains('\n') && timer.elapsed() < olvtest::HangBoundMs() &&
               m_daemon.state() == QProcess::Running) {
            m_daemon.waitForReadyRead(1000);
            out += m_daemon.readAllStandardOutput();
        }
        m_address = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
        if (m_address.isEmpty()) {
            error = "dbus-daemon printed no address: " + m_daemon.readAllStandardError().toStdString();
            return false;
        }
        return true;
    }
    void Stop() {
        if (m_daemon.state() == QProcess::NotRunning) return;
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(olvtest::HangBoundMs())) {
            m_daemon.kill();
            m_daemon.waitForFinished(olvtest::HangBoundMs());
        }
    }
    const QString& Address() const { return m_address; }
    // What the bus and the programs it started wrote to stderr so far.
    QByteArray Errors() {
        m_errors += m_daemon.readAllStandardError();
        return m_errors;
    }

private:
    QProcess m_daemon;
    QString m_address;
    QByteArray m_errors;
};

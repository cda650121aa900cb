#pragma once
// A session bus of the test's own, so that nothing reaches the developer's bus: dbus-daemon is
// started with the environment the test gives (the bus reads its service folders from it and
// passes it to every program it starts) and is ended with the fixture.
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <string>

class PrivateBus {
public:
    ~PrivateBus() { Stop(); }

    // Starts the bus; false with `error` when it cannot (a test then fails: it never skips).
    bool Start(const QProcessEnvironment& env, std::string& error) {
        m_daemon.setProcessEnvironment(env);
        m_daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        if (!m_daemon.waitForStarted(10000)) {
            error = "dbus-daemon did not start: " + m_daemon.errorString().toStdString();
            return false;
        }
        QElapsedTimer timer;
        timer.start();
        QByteArray out;
        while (!out.contains('\n') && timer.elapsed() < 20000 && m_daemon.state() == QProcess::Running) {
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
        if (!m_daemon.waitForFinished(10000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(10000);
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

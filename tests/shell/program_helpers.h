#pragma once
// For the tests that start the real program: its start and end, and requests to it through the
// command-line client of the link.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "comm/link_client_cli.h"
#include "support/hang_bound.h"

// One request to the link at `link`; the reply's text. An expected code of -1 takes any answer.
// Unless the arguments give one, the client waits for the reply as long as a test waits for a hang.
inline std::string LinkRequest(const std::string& link, std::vector<std::string> args, int expectedCode = 0) {
    if (std::find(args.begin(), args.end(), "--timeout") == args.end())
        args.insert(args.begin(), {"--timeout", std::to_string(olvtest::HangBoundMs())});
    args.insert(args.begin(), {"--link", link});
    std::ostringstream out, err;
    const int code = comm::linkcli::RunLinkClient(args, out, err);
    if (expectedCode >= 0) {
        EXPECT_EQ(code, expectedCode) << err.str();
    }
    return out.str();
}

// The mode code in a diagnostic status reply (low bits of byte 18 of its data); -1 when the
// station gives none.
inline int LinkStatusMode(const std::string& link, int station) {
    // Until command 99 has opened the stations a request finds none: any answer is taken.
    std::istringstream reply(LinkRequest(link, {"--verbose", "status", std::to_string(station)}, -1));
    std::string line, byte;
    std::getline(reply, line);
    std::vector<int> bytes;
    // The data lines in hex begin with a blank; the decoded fields follow them.
    while (std::getline(reply, line) && line.rfind(' ', 0) == 0)
        for (std::istringstream hex(line); hex >> byte;) bytes.push_back(std::stoi(byte, nullptr, 16));
    return bytes.size() > 18 ? bytes[18] & 0x1F : -1;
}

// Polls the program's output into `out` until it holds `text`; false when it never came: the
// program ended without it, or a hang.
inline bool WaitForOutput(QProcess& p, QByteArray& out, const QByteArray& text) {
    QElapsedTimer timer;
    timer.start();
    out += p.readAll();
    while (!out.contains(text) && p.state() != QProcess::NotRunning &&
           timer.elapsed() < olvtest::HangBoundMs()) {
        p.waitForReadyRead(1000);
        out += p.readAll();
    }
    return out.contains(text);
}

// Calls `done` (which asks the program something) until it is true; false when it never was: the
// program (when one is given) ended, or a hang.
template <class Done>
inline bool AskProgramUntil(QProcess* program, Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // waitForFinished(0) takes in the end of a program that ended without an event loop.
        if (program && (program->state() == QProcess::NotRunning || program->waitForFinished(0)))
            return done();
        if (timer.elapsed() >= olvtest::HangBoundMs()) return false;
    }
    return true;
}

// Ends it as a termination signal does and expects a clean exit.
inline void StopProgram(QProcess& p) {
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(olvtest::HangBoundMs()));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
}

// Test side of DDE conversations: a private runtime folder for the service sockets, a poll loop
// standing in for the event loop, and clients whose answers are awaited by running that loop.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/dde/dde.h"
#include "support/env_scope.h"
#include "support/poll_watcher.h"
#include "support/temp_folder.h"

class DdeTestFolder {
public:
    DdeTestFolder() { olvtest::EnvScope::Set("XDG_RUNTIME_DIR", path); }
    ~DdeTestFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    DdeTestFolder(const DdeTestFolder&) = delete;
    DdeTestFolder& operator=(const DdeTestFolder&) = delete;

    olvtest::EnvScope saved{"XDG_RUNTIME_DIR"};  // given back after the folder is gone
    std::string path = olvtest::MakeTempFolder("olvane-dde-");
};

// Runs the poll loop until the client has a line (or the conversation ended); every wait is on a
// socket, bounded by the number of rounds.
class DdePump {
public:
    explicit DdePump(olvtest::PollWatcher& watcher) : m_watcher(watcher) {}

    std::unique_ptr<platform::dde::ClientConnection> Connect(const std::string& service = "Hestrel") {
        auto c = std::make_unique<platform::dde::ClientConnection>();
        std::string error;
        const std::string path = platform::dde::ServiceSocketPath(service, &error);
        EXPECT_TRUE(c->Open(path, &error)) << error;
        return c;
    }
    // The next line, or "<closed>" when the service ended the conversation, "<none>" when nothing
    // came in the rounds allowed.
    std::string Next(platform::dde::ClientConnection& c, int rounds = 400) {
        for (int i = 0; i < rounds; ++i) {
            std::string line;
            bool timedOut = false;
            if (c.ReadLine(line, 0, &timedOut)) return line;
            if (!timedOut) return "<closed>";
            m_watcher.RunOnce(25);
        }
        return "<none>";
    }
    std::string Ask(platform::dde::ClientConnection& c, const std::string& line) {
        EXPECT_TRUE(c.SendLine(line));
        return Next(c);
    }
    // Runs the loop for a few rounds with nothing expected.
    void Settle(int rounds = 4) {
        for (int i = 0; i < rounds; ++i) m_watcher.RunOnce(0);
    }

private:
    olvtest::PollWatcher& m_watcher;
};

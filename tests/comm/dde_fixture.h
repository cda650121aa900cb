// The DDE server layer on its real sockets in a private runtime folder, served by a poll loop.
#pragma once

#include <gtest/gtest.h>

#include "comm/dde_server.h"
#include "support/dde_pump.h"
#include "support/poll_watcher.h"

using comm::DdeRemoveTopic;
using comm::DdeTopics;
using comm::DdeUninit;
using comm::SetDdeWatcher;

class DdeSocketTest : public ::testing::Test {
protected:
    void SetUp() override { SetDdeWatcher(&watcher); }
    void TearDown() override {
        DdeUninit();
        // The lists belong to the process: nothing stays for the next test.
        while (!DdeTopics().empty()) DdeRemoveTopic(DdeTopics().front()->name);
        SetDdeWatcher(nullptr);
    }
    // A client in a conversation on `topic`.
    std::unique_ptr<platform::dde::ClientConnection> Open(const std::string& topic) {
        auto c = pump.Connect();
        EXPECT_EQ(pump.Ask(*c, "CONNECT " + platform::dde::EncodeField(topic)), "ACK") << topic;
        return c;
    }

    DdeTestFolder folder;
    olvtest::PollWatcher watcher;
    DdePump pump{watcher};
};

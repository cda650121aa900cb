// The main window's request dispatcher over the real link library.
#include "shell/network_glue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "comm/command_packet.h"
#include "image/emu_plc_list.h"
#include "platform/ini/profile.h"
#include "tessaloc/link_client.h"
#include "tessaloc/tessaloc.h"

using namespace image;
using namespace comm;

namespace shell {
namespace {

// Waits, with a deadline only as a safety net, until the link reports `present` for `node`.
bool WaitPresence(int32_t node, bool present) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((TessalocStationExists(node) != 0) != present) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(NetworkDispatcher, OwnerWhoseConnectionClosedNoLongerHoldsTheNextRequest) {
    platform::MemoryProfile ini;
    platform::SetProfile(&ini);
    char tmpl[] = "/tmp/netglueXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string link = "unix:" + dir + "/link.sock";
    setenv("TESSALOC_LINK", link.c_str(), 1);
    ASSERT_NE(TessalocOpenLink(nullptr), 0);

    CEmuPlcList stations;
    CEmuPlc* plc = stations.Add("C:\\WORK\\LINE5.KWD(05)");
    ASSERT_NE(plc, nullptr);
    plc->m_station = 5;
    plc->m_open = 1;
    plc->m_owner = 7;
    {
        tessaloc::LinkClient owner;
        ASSERT_TRUE(owner.Connect(*tessaloc::ParseLinkAddress(link)));
        ASSERT_TRUE(owner.SendHello(7));
        ASSERT_TRUE(WaitPresence(7, true));
    }
    ASSERT_TRUE(WaitPresence(7, false)) << "node 7 has left the link";

    // Node 8 asks for ownership (kind 1): node 7 is gone, so it is granted at once.
    NetworkDispatcher dispatcher(stations);
    CommandPacket request{};
    request.src = 8;
    request.dst = 5;
    request.cmd = 0x0F;
    const uint8_t data[] = {0x81, 0x00, 0x00, 0x00, 0x02};
    std::memcpy(request.data, data, sizeof data);
    request.len = sizeof data;
    PacketBuffer packet{};
    std::memcpy(packet.data(), &request, sizeof request);
    dispatcher.Dispatch(packet, plc);
    CommandPacket reply;
    std::memcpy(&reply, packet.data(), sizeof reply);
    EXPECT_EQ(reply.sts, 0x00);
    EXPECT_EQ(reply.data[0], 0x00);
    EXPECT_EQ(reply.data[1], 0x01);
    EXPECT_EQ(plc->m_owner, 8);

    TessalocCloseLink();
    unsetenv("TESSALOC_LINK");
    std::filesystem::remove_all(dir);
    stations.SaveAndDeleteAll();
    platform::SetProfile(nullptr);
}

}  // namespace
}  // namespace shell

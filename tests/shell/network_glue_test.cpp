// The main window's request dispatcher over the real link library.
#include "shell/network_glue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "comm/command_packet.h"
#include "image/emu_plc_list.h"
#include "platform/ini/profile.h"
#include "support/hang_bound.h"
#include "support/link_wait.h"
#include "support/temp_folder.h"
#include "tessaloc/link_client.h"
#include "tessaloc/tessaloc.h"

using namespace image;
using namespace comm;

namespace shell {
namespace {

// Sends a request from `client` and answers it once the link has queued it. Everything the
// client sent before it has then been taken in, and so has every close made before it: the link
// queues a request in the same pass of its I/O thread as an earlier close or after it.
bool RoundTrip(tessaloc::LinkClient& client, uint16_t src) {
    CommandPacket request{};
    request.src = src;
    request.dst = 5;
    tessaloc::PacketBytes p{};
    std::memcpy(p.data(), &request, sizeof request);
    if (!client.SendRequest(p) || !WaitLinkRequest(p.data())) return false;
    TessalocSendReply(p.data());
    return client.ReadReply(p, olvtest::HangBoundMs()) == tessaloc::LinkClient::Result::Reply;
}

TEST(NetworkDispatcher, OwnerWhoseConnectionClosedNoLongerHoldsTheNextRequest) {
    platform::MemoryProfile ini;
    platform::SetProfile(&ini);
    const std::string dir = olvtest::MakeTempFolder("netglue");
    ASSERT_FALSE(dir.empty());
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
        ASSERT_TRUE(RoundTrip(owner, 7));
        ASSERT_NE(TessalocStationExists(7), 0);
    }
    {
        tessaloc::LinkClient later;
        ASSERT_TRUE(later.Connect(*tessaloc::ParseLinkAddress(link)));
        ASSERT_TRUE(RoundTrip(later, 9));
    }
    ASSERT_EQ(TessalocStationExists(7), 0) << "node 7 has left the link";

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

/*
 * Adapts the link library's plain functions to ILink. Each method forwards one call, and packets
 * are passed as the raw bytes of their buffer.
 */
#include "shell/link.h"

#include "tessaloc/tessaloc.h"

namespace shell {
namespace {

class TessalocLink final : public ILink {
public:
    int32_t OpenLink(void* mainWindow) override { return TessalocOpenLink(mainWindow); }
    void CloseLink() override { TessalocCloseLink(); }
    int32_t GetRequest(PacketBuffer& packet) override { return TessalocGetRequest(packet.data()); }
    void SendReply(const PacketBuffer& packet) override { TessalocSendReply(packet.data()); }
    void SetStation(int32_t station, int32_t present) override { TessalocSetStation(station, present); }
    // The library answers with an integer; any nonzero value means the station exists.
    bool StationExists(int32_t station) override { return TessalocStationExists(station) != 0; }
    void WakeRequest() override { TessalocWakeRequest(); }
};

}  // namespace

ILink& TessalocLinkInstance() {
    // A function-local static, made on the first call and shared by every caller after that.
    static TessalocLink link;
    return link;
}

}  // namespace shell

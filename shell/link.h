#pragma once
// The main window's view of the link library and of the network command processor, so that
// tests can run the tick and the link thread over a fake link.
#include <array>
#include <cstdint>

namespace image {
class CEmuPlc;
}  // namespace image

namespace shell {

using image::CEmuPlc;

inline constexpr std::size_t kPacketSize = 278;
using PacketBuffer = std::array<uint8_t, kPacketSize>;

// Destination station of a request packet (bytes 6-7, little-endian).
inline int32_t PacketDestination(const PacketBuffer& p) { return static_cast<int32_t>(p[6] | (p[7] << 8)); }

// Contract: the link-library operations as the main window uses them. GetRequest on the thread
// that opened the link never waits; on another thread it waits until a request comes or
// WakeRequest is called (then 0). Every call may come from either thread.
class ILink {
public:
    virtual ~ILink() = default;
    virtual int32_t OpenLink(void* mainWindow) = 0;
    virtual void CloseLink() = 0;
    virtual int32_t GetRequest(PacketBuffer& packet) = 0;
    virtual void SendReply(const PacketBuffer& packet) = 0;
    virtual void SetStation(int32_t station, int32_t present) = 0;
    virtual bool StationExists(int32_t station) = 0;
    virtual void WakeRequest() = 0;
};

// Serves one request in the packet for a station (null = no such station), leaving the reply in
// the packet. Runs under the main window's lock.
class IRequestDispatcher {
public:
    virtual ~IRequestDispatcher() = default;
    virtual void Dispatch(PacketBuffer& packet, CEmuPlc* plc) = 0;
    // After each request, still under the lock: housekeeping of the network side.
    virtual void AfterRequest() {}
    // The processor's own settings dialog (debugging options); returns the dialog result.
    virtual int Configure(uint64_t parent) { return 0; }
};

// The link library itself.
ILink& TessalocLinkInstance();

}  // namespace shell

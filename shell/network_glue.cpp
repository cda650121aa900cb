#include "shell/network_glue.h"

#include <cstring>

#include "comm/station_ports.h"
#include "image/emu_plc_list.h"
#include "project/project_loader.h"
#include "shell/fault_notice.h"
#include "shell/main_window.h"

namespace shell {

using comm::CommandPacket;
using comm::InstallStationPorts;

static_assert(sizeof(CommandPacket) == kPacketSize);

void NetworkDispatcher::Dispatch(PacketBuffer& packet, CEmuPlc* plc) {
    // A node that left since the last request must not still own the station this one asks for.
    // Only with a station: then the caller holds the lock that guards the station list.
    if (plc) CNetworkLink::ReleaseDepartedOwners(m_stations);
    std::memcpy(m_netLink.GetPacket(), packet.data(), kPacketSize);
    m_netLink.Dispatch(plc);
    std::memcpy(packet.data(), m_netLink.GetPacket(), kPacketSize);
}

void NetworkDispatcher::AfterRequest() { CNetworkLink::ReleaseDepartedOwners(m_stations); }

int NetworkDispatcher::Configure(uint64_t parent) {
    return m_netLink.Configure(static_cast<platform::WindowId>(parent));
}

void WindowSinks::PostModeRequest(int32_t modeCode, int32_t station) {
    m_window.PostModeMessage(modeCode, station);
}

void WindowSinks::ShowFaultNotice(CEmuPlc& plc, const ExecFrame& frame, const std::string& path) {
    FaultNoticeFrame copy;
    copy.faultindex = frame.m_faultindex;
    copy.file = frame.m_file;
    copy.rung = static_cast<int32_t>(frame.m_rung);
    copy.position = frame.m_position;
    copy.bpfile = frame.m_bpfile;
    copy.bprung = frame.m_bprung;
    shell::ShowFaultNotice(copy, path, &m_window, &plc, plc.GetStation());
}

void InstallLowerLayers() {
    static const bool installed = [] {
        engine::InstallEngine();
        ::project::InstallProjectLoader();
        InstallStationPorts();
        return true;
    }();
    (void)installed;
}

}  // namespace shell

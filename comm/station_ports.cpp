/*
 * Makes each station's serial link and channel-0 port over the one port the factory holds.
 */
#include "comm/station_ports.h"

#include "comm/ch0_port.h"
#include "comm/serial_link.h"

namespace comm {

using image::SetStationPortFactory;

std::unique_ptr<ISerialLink> CStationPortFactory::MakeSerialLink(const std::string& key) {
    return std::make_unique<CSerialLink>(key, m_port);
}

std::unique_ptr<ICh0Port> CStationPortFactory::MakeCh0Port(const std::string& key) {
    return std::make_unique<CCh0Port>(key, m_port);
}

void InstallStationPorts() {
    // Static, so the registered pointer outlives this call; repeated calls reuse one factory.
    static CStationPortFactory factory;
    SetStationPortFactory(&factory);
}

}  // namespace comm

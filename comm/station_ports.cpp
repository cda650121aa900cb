#include "comm/station_ports.h"

#include "comm/serial_link.h"

std::unique_ptr<ISerialLink> CStationPortFactory::MakeSerialLink(const std::string& key) {
    return std::make_unique<CSerialLink>(key, m_port);
}

void InstallStationPorts() {
    static CStationPortFactory factory;
    SetStationPortFactory(&factory);
}

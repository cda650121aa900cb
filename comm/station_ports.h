// The serial objects of every station, made over one set of ports.
#pragma once

#include <memory>
#include <string>

#include "comm/serial_port.h"
#include "image/station_hooks.h"

namespace comm {

using image::ICh0Port;
using image::ISerialLink;
using image::IStationPortFactory;

class CStationPortFactory : public IStationPortFactory {
public:
    explicit CStationPortFactory(ISerialPort& port = SerialPort()) : m_port(port) {}
    std::unique_ptr<ISerialLink> MakeSerialLink(const std::string& key) override;
    std::unique_ptr<ICh0Port> MakeCh0Port(const std::string& key) override;

protected:
    ISerialPort& m_port;
};

// Installs one factory over the link library's ports for the whole process.
void InstallStationPorts();

}  // namespace comm

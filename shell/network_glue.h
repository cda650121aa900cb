#pragma once
// Connects the main window to the layers below it: the network command processor, the scan's
// fault notice and mode requests, and the engine and project loader seams.
#include <memory>

#include "comm/mode_request.h"
#include "comm/network_link.h"
#include "engine/scan.h"
#include "shell/link.h"

namespace image {
class CEmuPlcList;
}  // namespace image

namespace shell {

using comm::CNetworkLink;
using comm::IModeRequestSink;
using image::CEmuPlcList;
using image::ExecFrame;

class CMainWindow;

// The network command processor behind the main window's request dispatch.
class NetworkDispatcher final : public IRequestDispatcher {
public:
    explicit NetworkDispatcher(CEmuPlcList& stations) : m_stations(stations) {}
    void Dispatch(PacketBuffer& packet, CEmuPlc* plc) override;
    void AfterRequest() override;
    int Configure(uint64_t parent) override;
    CNetworkLink& Processor() { return m_netLink; }

private:
    CEmuPlcList& m_stations;
    CNetworkLink m_netLink;
};

// Mode requests from the serving thread become queued mode messages of the main window;
// faults caught by the scan open fault notices over it.
class WindowSinks final : public IModeRequestSink, public engine::IFaultNotice {
public:
    explicit WindowSinks(CMainWindow& window) : m_window(window) {}
    void PostModeRequest(int32_t modeCode, int32_t station) override;
    void ShowFaultNotice(CEmuPlc& plc, const ExecFrame& frame, const std::string& path) override;

private:
    CMainWindow& m_window;
};

// Connects engine and project loader to the image (once per process).
void InstallLowerLayers();

}  // namespace shell

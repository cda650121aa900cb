#include "shell/dde_service.h"

#include <cstdio>
#include <memory>

#include "comm/dde_station.h"
#include "shell/dde_glue.h"
#include "shell/qt_ui_services.h"

namespace shell {

using comm::DdeServerStart;
using comm::DdeServerStop;
using comm::SetDdeWatcher;
using comm::StationDdeSink;

namespace {
std::unique_ptr<QtDdeWatcher>& Watcher() {
    static std::unique_ptr<QtDdeWatcher> watcher;
    return watcher;
}

void HoldDdeServer(bool held) {
    if (platform::dde::Instance* instance = comm::DdeInstance()) instance->SetHeld(held);
}
}  // namespace

void UseDdeServer(CEmuApp::Services& services) {
    if (!services.ddeStart) {
        services.ddeStart = [] {
            Watcher() = std::make_unique<QtDdeWatcher>();
            SetDdeWatcher(Watcher().get());
            std::string error;
            if (!DdeServerStart(&error))
                std::fprintf(stderr, "olvane: no DDE service: %s; running without DDE\n", error.c_str());
            // A request must not change a station that an open box or dialog works on: requests
            // wait while one is open and are served once the last one is answered.
            if (auto* qt = QtUiServices::Current()) {
                qt->AddLoopsStartedListener([] { HoldDdeServer(true); });
                qt->AddLoopsEndedListener([] { HoldDdeServer(false); });
                HoldDdeServer(qt->ModalDepth() > 0);
            }
        };
    }
    if (!services.ddeStop) {
        services.ddeStop = [] {
            DdeServerStop();
            SetDdeWatcher(nullptr);
            Watcher().reset();
        };
    }
    if (!services.dde) services.dde = &StationDdeSink();
}

}  // namespace shell

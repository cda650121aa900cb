#include "shell/dde_service.h"

#include <cstdio>
#include <memory>

#include "comm/dde_glue.h"
#include "comm/dde_station.h"

namespace shell {

using comm::DdeServerStart;
using comm::DdeServerStop;
using comm::QtDdeWatcher;
using comm::SetDdeWatcher;
using comm::StationDdeSink;

namespace {
std::unique_ptr<QtDdeWatcher>& Watcher() {
    static std::unique_ptr<QtDdeWatcher> watcher;
    return watcher;
}
}  // namespace

void UseDdeServer(CEmuApp::Services& services) {
    if (!services.ddeStart) {
        services.ddeStart = [] {
            Watcher() = std::make_unique<QtDdeWatcher>();
            SetDdeWatcher(Watcher().get());
            std::string error;
            if (!DdeServerStart(&error))
                std::fprintf(stderr, "Olvane: no DDE service: %s; running without DDE\n", error.c_str());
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

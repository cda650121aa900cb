/*
 * Holds each seam as a pointer to the installed implementation, starting at a namespace-scope
 * default instance of the interface itself. Passing nullptr to a setter points the seam back to
 * that default, so every accessor returns a usable reference.
 */
#include "image/station_hooks.h"
#include "image/station_host.h"

namespace image {

namespace {
IStationHost g_defaultHost;
// Pointers to static objects are constant-initialized, so a setter called from a static
// initializer before main is not overwritten later.
IStationHost* g_host = &g_defaultHost;
IStationLoader g_defaultLoader;
IStationLoader* g_loader = &g_defaultLoader;
IScanHooks g_defaultHooks;
IScanHooks* g_hooks = &g_defaultHooks;
IStationEngine g_defaultEngine;
IStationEngine* g_engine = &g_defaultEngine;
IStationPortFactory g_defaultFactory;
IStationPortFactory* g_factory = &g_defaultFactory;
}  // namespace

IStationHost& StationHost() { return *g_host; }
void SetStationHost(IStationHost* host) { g_host = host ? host : &g_defaultHost; }
IStationLoader& StationLoader() { return *g_loader; }
void SetStationLoader(IStationLoader* loader) { g_loader = loader ? loader : &g_defaultLoader; }
IScanHooks& ScanHooks() { return *g_hooks; }
void SetScanHooks(IScanHooks* hooks) { g_hooks = hooks ? hooks : &g_defaultHooks; }
IStationEngine& StationEngine() { return *g_engine; }
void SetStationEngine(IStationEngine* engine) { g_engine = engine ? engine : &g_defaultEngine; }
IStationPortFactory& StationPortFactory() { return *g_factory; }
void SetStationPortFactory(IStationPortFactory* factory) {
    g_factory = factory ? factory : &g_defaultFactory;
}

}  // namespace image

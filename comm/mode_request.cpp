/*
 * Holds the process-wide mode-request sink; while no sink is set, a do-nothing sink is returned,
 * so callers always get a usable reference.
 */
#include "comm/mode_request.h"

namespace comm {

namespace {

class DropModeRequests : public IModeRequestSink {
public:
    void PostModeRequest(int32_t, int32_t) override {}
};

DropModeRequests g_drop;
IModeRequestSink* g_sink = nullptr;

}  // namespace

IModeRequestSink& ModeRequestSink() { return g_sink ? *g_sink : g_drop; }
void SetModeRequestSink(IModeRequestSink* sink) { g_sink = sink; }

}  // namespace comm

// A mode change asked for over the protocol is applied on the UI thread, never on the
// thread that serves the request: the handler only posts it through this seam.
#pragma once

#include <cstdint>

namespace comm {

class IModeRequestSink {
public:
    virtual ~IModeRequestSink() = default;
    // Called on the serving thread under the main window's lock. The station is named
    // by its number and looked up again on the UI thread, which applies the protocol
    // mode code (image/mode_request.h; other codes change nothing). Must not block.
    virtual void PostModeRequest(int32_t modeCode, int32_t station) = 0;
};

// The installed sink; until one is set, requests are dropped. Not owned; nullptr
// restores the default. Set once at start-up.
IModeRequestSink& ModeRequestSink();
void SetModeRequestSink(IModeRequestSink* sink);

}  // namespace comm

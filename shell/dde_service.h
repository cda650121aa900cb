#pragma once
// The program's DDE service, its sockets watched by the Qt event loop.
#include "shell/emu_app.h"

namespace shell {

// Fills the DDE seams left empty: start (a failure is said once on stderr and the program runs
// without DDE), stop, and the sink of the stations' topics.
void UseDdeServer(CEmuApp::Services& services);

}  // namespace shell

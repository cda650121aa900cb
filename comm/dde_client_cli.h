// The command-line DDE client: talks the line protocol of platform/dde to a running service and
// prints what it answers. The program in tools/ only calls RunDdeClient.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace comm {

namespace ddecli {

// Runs the client with its arguments (without the program name); returns the exit code: 0 done,
// 1 refused, 2 usage error or no service (with a message on `err`).
int RunDdeClient(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err);

}  // namespace ddecli

}  // namespace comm

// ddeclient: talks to a running DDE service (the emulator's is Hestrel) over its socket.
#include <iostream>
#include <string>
#include <vector>

#include "comm/dde_client_cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return comm::ddecli::RunDdeClient(args, std::cin, std::cout, std::cerr);
}

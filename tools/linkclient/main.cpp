// linkclient: sends one request of the controller command protocol to a running emulator.
#include <iostream>
#include <string>
#include <vector>

#include "comm/link_client_cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return comm::linkcli::RunLinkClient(args, std::cout, std::cerr);
}

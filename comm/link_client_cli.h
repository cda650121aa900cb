// The command-line client of the link: builds requests, sends them to a running
// emulator and prints the replies. The program in tools/ only calls RunLinkClient.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comm/command_packet.h"

namespace comm {

namespace linkcli {

// An address as the client accepts it: a data address of the program's own address text
// ("N7:3", "F8:0", "B3:0/2", "T4:0.ACC", "O:0/0" for slot 0, word 0, bit 0), or
// "raw:FILE,TYPE,ELEMENT[,SUB]" with the protocol file type in hex.
struct ClientAddress {
    uint16_t file = 0;
    uint8_t type = 0;
    uint16_t element = 0;
    uint16_t sub = 0;
    bool hasSub = false;
    bool isFloat = false;
    int bit = -1;  // 0-15 for a bit address
};

std::optional<ClientAddress> ParseAddress(std::string_view text, std::string* error = nullptr);

// Request data (function code first) of the functions the client offers.
std::vector<uint8_t> TypedReadData(const ClientAddress& a, uint8_t size);
std::vector<uint8_t> TypedWriteData(const ClientAddress& a, std::span<const uint8_t> bytes);
std::vector<uint8_t> ChangeModeData(uint8_t modeCode);
// A masked write of one bit of the address's word.
std::vector<uint8_t> BitWriteData(const ClientAddress& a, bool on);

CommandPacket MakeRequest(uint16_t src, uint16_t dst, uint16_t tns, uint16_t cmd,
                          std::span<const uint8_t> data);

// One line with the reply's header fields, then its data in hex, then the meaning of a status
// other than 0.
std::string FormatReply(const CommandPacket& reply);
// What a reply's status (and, for 0xF0, its extended status) means.
std::string ReplyStatusText(const CommandPacket& reply);
// The fields of a diagnostic-status reply a person looks for: mode, faults, processor name.
std::string FormatDiagnosticStatus(const CommandPacket& reply);
// The transaction number of the next request: a random start per process, then counting, so
// that a late reply to an earlier request is told apart.
uint16_t NextTransaction();

// Runs the client with its arguments (without the program name); returns the exit code:
// 0 reply with status 0, 1 reply with another status, 2 bad arguments or no link.
int RunLinkClient(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace linkcli

}  // namespace comm

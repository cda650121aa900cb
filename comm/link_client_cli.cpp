/*
 * Implements the linkclient command line. RunLinkClient reads the options, then a command name and
 * a destination station, and builds the request data with the encoders here: typed read, typed
 * write, masked bit write, mode change, diagnostic and raw. It wraps that data in a CommandPacket
 * with a transaction number and exchanges it either over the emulator's link socket or as a frame
 * on a serial device. FormatAnswer or FormatReply prints the reply, with status texts from
 * ReplyStatusText. Exit status is 0 for a reply with status 0, 1 for another status, and 2 for bad
 * usage or a failed exchange.
 */
#include "comm/link_client_cli.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <sstream>

#include "comm/protocol_types.h"
#include "comm/serial_client.h"
#include "comm/serial_frame.h"
#include "comm/serial_settings.h"
#include "image/address.h"
#include "image/fault_index.h"
#include "image/file_types.h"
#include "image/status_bits.h"
#include "image/struct_dict.h"
#include "platform/strings/string_table.h"
#include "tessaloc/link_client.h"

namespace comm {

using namespace proto;

namespace linkcli {
namespace {

// Accepts only text that strtoul consumes completely in `base`, with no leading sign, at most ten
// characters and a value not above `max`. For example "300" with max 0xFF fails, while "ff" in
// base 16 gives 255. On failure `out` is left as it was.
bool ParseNumber(std::string_view s, uint32_t max, uint32_t& out, int base = 10) {
    if (s.empty() || s.size() > 10) return false;
    std::string text(s);
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, base);
    if (*end != '\0' || text[0] == '-' || text[0] == '+' || v > max) return false;
    out = uint32_t(v);
    return true;
}

// Appends the bytes from args[from] on; the first word that is no hex byte, or null.
const std::string* ParseHexBytes(const std::vector<std::string>& args, size_t from,
                                 std::vector<uint8_t>& out) {
    // The bytes before the bad word are already appended; every caller then refuses with a usage
    // error, so they are never sent.
    for (size_t i = from; i < args.size(); ++i) {
        uint32_t v;
        if (!ParseNumber(args[i], 0xFF, v, 16)) return &args[i];
        out.push_back(uint8_t(v));
    }
    return nullptr;
}

// A value below 0xFF takes one byte. Otherwise a 0xFF marker is followed by the low and the high
// byte. For example 7 gives 07, while 300 gives FF 2C 01 and 255 gives FF FF 00.
void PushField(std::vector<uint8_t>& d, uint16_t v) {
    if (v < 0xFF) {
        d.push_back(uint8_t(v));
        return;
    }
    d.push_back(0xFF);
    d.push_back(uint8_t(v));
    d.push_back(uint8_t(v >> 8));
}

// Field order is file, type byte, element, then sub only when the address has one.
void PushAddress(std::vector<uint8_t>& d, const ClientAddress& a) {
    PushField(d, a.file);
    d.push_back(a.type);
    PushField(d, a.element);
    if (a.hasSub) PushField(d, a.sub);
}

struct ModeName {
    const char* name;
    uint8_t code;
};
// These names are accepted by the mode command and shown by the status decoding, matched by code.
constexpr ModeName kModes[] = {{"halt", MODE_CODE_HALT},
                               {"run", MODE_CODE_RUN},
                               {"test", MODE_CODE_TEST},
                               {"scan", MODE_CODE_SINGLESCAN},
                               {"step", MODE_CODE_ONERUNG}};

// Printed to `out` by --help, and to `err` when linkclient is run with no arguments at all.
const char* kUsage =
    "usage: linkclient [-v] [--link ADDR] [--src NODE] [--tns N] [--hello] [--timeout MS]\n"
    "                  COMMAND DST ...\n"
    "       linkclient [-v] --serial DEVICE [--baud N] [--parity even|odd|none] [--crc] [--src NODE]\n"
    "                  [--tns N] [--timeout MS] COMMAND DST ...\n"
    "       linkclient --help\n"
    "  echo DST [HEXBYTE...]        echo the bytes back; prints them\n"
    "  counters DST                 diagnostic counters; prints their bytes\n"
    "  status DST                   diagnostic status; prints mode, faults, processor name\n"
    "  read DST ADDRESS [COUNT]     typed read of COUNT elements (default 1); prints their values\n"
    "  write DST ADDRESS VALUE...   typed write (integers, or decimals for F files; 0 or 1 for a bit)\n"
    "  mode DST halt|run|test|scan|step|CODE\n"
    "                               mode change (the station applies it just after it answers)\n"
    "  raw DST CMD [HEXBYTE...]     any command with its data; prints the whole reply\n"
    "A reply with a status other than 0 prints that status and its meaning (exit status 1); a write\n"
    "  or mode change that was done prints nothing. -v (--verbose) prints the whole reply first:\n"
    "  its header fields, then its data in hex.\n"
    "ADDR is unix:PATH or tcp:127.0.0.1:PORT with the port the program printed (default\n"
    "  $TESSALOC_LINK, else unix:$XDG_RUNTIME_DIR/olvane/link; without XDG_RUNTIME_DIR\n"
    "  unix:${XDG_CACHE_HOME:-$HOME/.cache}/olvane-run/link, or without a home\n"
    "  unix:$TMPDIR/olvane-UID/link);\n"
    "ADDRESS is a data address as the program writes it: N7:3, F8:0, B3:0/2, T4:0.ACC, C5:0.ACC,\n"
    "  O:0/0 (slot, word, bit), or raw:FILE,TYPEHEX,ELEMENT[,SUB].\n"
    "Each request has its own transaction number (random start) unless --tns gives one; only the\n"
    "  reply with that number is taken.\n"
    "With --serial the request goes as a frame on the serial DEVICE (default 9600 baud, no\n"
    "  parity, BCC check) after what was waiting there is dropped; a NAKed frame is sent again\n"
    "  up to 3 times. The whole exchange, resends included, ends after --timeout MS (default\n"
    "  5000), and at once when the line hangs up.\n";

const char* kSeeHelp = "linkclient --help shows the usage\n";

// Exact match against the text of each baud choice; case and spacing must agree.
bool IsBaudText(const std::string& text) {
    for (int32_t i = 0; i < kBaudChoices.count; ++i)
        if (text == BaudText(i)) return true;
    return false;
}

// The index is 0 for even, 1 for odd and 2 for none, matching RunLinkClient's default of 2. On no
// match `index` is untouched.
bool ParityIndex(const std::string& text, uint16_t& index) {
    const char* names[] = {"even", "odd", "none"};
    for (uint16_t i = 0; i < 3; ++i)
        if (text == names[i]) {
            index = i;
            return true;
        }
    return false;
}

bool ExchangeOnLink(const tessaloc::LinkAddress& address, const std::string& link, bool hello,
                    const CommandPacket& req, int timeout, CommandPacket& reply, std::ostream& err) {
    // One deadline for the whole call: a slow peer cannot stretch it a byte at a time.
    const tessaloc::Deadline deadline = tessaloc::DeadlineIn(timeout);
    std::string why;
    // The client is local, so the connection ends when this function returns, whatever the
    // outcome.
    tessaloc::LinkClient client;
    if (!client.Connect(address, &why, deadline)) {
        err << "linkclient: cannot connect to " << link << ": " << why << "\n";
        return false;
    }
    using Result = tessaloc::LinkClient::Result;
    tessaloc::PacketBytes bytes{};
    // The packet struct is copied bytewise into the fixed buffer the link client sends.
    std::memcpy(bytes.data(), &req, sizeof req);
    tessaloc::PacketBytes replyBytes{};
    // With --hello, the hello carrying the source node goes first, and the request is sent only if
    // the hello went through.
    const bool sent = (!hello || client.SendHello(req.src, deadline)) && client.SendRequest(bytes, deadline);
    // A send gives up only at the deadline, or when the emulator has closed the connection.
    const Result result = sent                                  ? client.ReadReply(replyBytes, deadline)
                          : platform::DeadlineNow() >= deadline ? Result::Timeout
                                                                : Result::Closed;
    switch (result) {
        case Result::Reply:
            break;
        case Result::Timeout:
            err << "linkclient: no reply (timeout)\n";
            return false;
        case Result::Closed:
            // The emulator closes a connection beyond its limits unanswered: the likeliest cause.
            err << "linkclient: the emulator refused or closed the connection before answering; the likely "
                   "cause is its limit on connections, per process and in all (see Limits in docs/link.md)\n";
            return false;
        case Result::Bad:
            err << "linkclient: no reply (what came back is no reply of the link)\n";
            return false;
    }
    // The reply packet is filled only on Result::Reply; every other outcome has already returned
    // false with its message on `err`.
    std::memcpy(&reply, replyBytes.data(), sizeof reply);
    return true;
}

// The request as a frame: destination, source, command and status one byte each, the
// transaction number two, then the data.
bool ExchangeOnSerial(const std::string& device, const std::string& baud, uint16_t parity, int32_t check,
                      const CommandPacket& req, int timeout, CommandPacket& reply, std::ostream& err) {
    std::string why;
    SerialClient client;
    if (!client.Open(device, baud, parity, &why)) {
        err << "linkclient: cannot open " << device << ": " << why << "\n";
        return false;
    }
    // The status byte of a request is always 0. The transaction number goes low byte first, so
    // 0x1234 is sent as 34 12.
    std::vector<uint8_t> body = {uint8_t(req.dst),        uint8_t(req.src),     uint8_t(req.cmd), 0,
                                 uint8_t(req.tns & 0xFF), uint8_t(req.tns >> 8)};
    body.insert(body.end(), req.data, req.data + req.len);
    std::vector<uint8_t> answer;
    // Resends after a NAK and the overall deadline are handled inside Exchange; only its final
    // outcome reaches this switch.
    switch (client.Exchange(body, check, timeout, answer)) {
        case SerialClient::Result::Reply:
            break;
        case SerialClient::Result::Timeout:
            err << "linkclient: no reply (timeout)\n";
            return false;
        case SerialClient::Result::Refused:
            err << "linkclient: request refused (NAK after " << SerialClient::kRetries << " resends)\n";
            return false;
        case SerialClient::Result::BadReply:
            err << "linkclient: no reply with a good check\n";
            return false;
        case SerialClient::Result::HungUp:
            err << "linkclient: no reply (" << device << " hung up)\n";
            return false;
    }
    // A reply too short to hold its header is refused before any field is read from it.
    if (answer.size() < kFrameHeader) {
        err << "linkclient: reply shorter than its header\n";
        return false;
    }
    // The packet is cleared first, so data bytes beyond the reply's length stay zero; any data
    // beyond kMaxData is cut.
    reply = CommandPacket{};
    reply.dst = answer[0];
    reply.src = answer[1];
    reply.cmd = answer[2];
    reply.sts = answer[3];
    // The transaction number is read low byte first, mirroring how it was sent.
    reply.tns = uint16_t(answer[4] | answer[5] << 8);
    const size_t n = std::min(answer.size() - kFrameHeader, kMaxData);
    std::memcpy(reply.data, answer.data() + kFrameHeader, n);
    reply.len = uint16_t(n);
    return true;
}

// "status 0x50: " and what the status means, as one line.
std::string StatusLine(const CommandPacket& r) {
    char head[32];
    // The status is printed as two hex digits, e.g. 0x10 as "status 0x10: ", followed by its text.
    std::snprintf(head, sizeof head, "status 0x%02X: ", r.sts);
    return head + ReplyStatusText(r) + "\n";
}

// The reply's data bytes in hex, each after a blank; with `perLine`, a line break before each
// run of that many.
std::string HexData(const CommandPacket& r, size_t perLine = 0) {
    // Each byte is written as a blank and two hex digits. With perLine 16 and 20 bytes, a line
    // break comes before bytes 0 and 16, so the output starts on a new line. The length is capped
    // at kMaxData.
    std::string s;
    const size_t n = std::min<size_t>(r.len, kMaxData);
    for (size_t i = 0; i < n; ++i) {
        char b[8];
        std::snprintf(b, sizeof b, "%s %02X", perLine && i % perLine == 0 ? "\n" : "", r.data[i]);
        s += b;
    }
    return s;
}

// The reply's data bytes in hex on one line after `label`.
std::string DataLine(const char* label, const CommandPacket& r) { return label + HexData(r) + "\n"; }

// The values of a typed read's reply.
std::string ValuesLine(const ClientAddress& a, const CommandPacket& r) {
    // For a bit address only the first word matters: bit 2 of word 0x0004 prints "values: 1".
    // Otherwise the data is read as signed 16-bit words, or as 4-byte floats low byte first, and a
    // trailing partial element is ignored.
    if (a.bit >= 0 && r.len >= 2) return "values: " + std::to_string((LoadU16(r.data) >> a.bit) & 1) + "\n";
    std::ostringstream s;
    const size_t n = std::min<size_t>(r.len, kMaxData), size = a.isFloat ? 4 : 2;
    s << "values:";
    for (size_t k = 0; k + size <= n; k += size) {
        if (a.isFloat) {
            const uint32_t bits = uint32_t(r.data[k]) | uint32_t(r.data[k + 1]) << 8 |
                                  uint32_t(r.data[k + 2]) << 16 | uint32_t(r.data[k + 3]) << 24;
            float f;
            std::memcpy(&f, &bits, 4);
            s << " " << f;
        } else {
            s << " " << int16_t(LoadU16(r.data + k));
        }
    }
    s << "\n";
    return s.str();
}

// What the command asked for, read from its reply: the fields of a status, the values read, the
// bytes echoed or counted, or what a status other than 0 means; nothing for a write or a mode
// change that was done. `raw` asks for the whole reply.
std::string FormatAnswer(const std::string& command, const std::optional<ClientAddress>& addr,
                         const CommandPacket& r) {
    // raw always gets the whole reply. For any other command, a status other than 0 prints only
    // its status line.
    if (command == "raw") return FormatReply(r);
    if (r.sts != STS_OK) return StatusLine(r);
    if (command == "status") {
        const std::string fields = FormatDiagnosticStatus(r);
        // When the reply is too short to decode as a status, the raw data bytes are shown instead.
        return fields.empty() ? DataLine("data:", r) : fields;
    }
    if (command == "read" && addr) return ValuesLine(*addr, r);
    if (command == "echo" || command == "counters") return DataLine("data:", r);
    // A write or mode change that succeeded, or a read without an address, prints nothing.
    return {};
}

}  // namespace

// The raw form splits on commas into three or four parts: file, element and sub are decimal, and
// the type is hex. For example "raw:7,A,3,2" gives file 7, type 0x0A, element 3 and sub 2. The raw
// form sets neither isFloat nor bit.
std::optional<ClientAddress> ParseAddress(std::string_view text, std::string* error) {
    auto fail = [&](const char* why) -> std::optional<ClientAddress> {
        if (error) *error = why;
        return std::nullopt;
    };
    ClientAddress a;
    if (text.substr(0, 4) == "raw:") {
        std::vector<std::string_view> parts;
        std::string_view rest = text.substr(4);
        for (size_t at; (at = rest.find(',')) != std::string_view::npos; rest = rest.substr(at + 1))
            parts.push_back(rest.substr(0, at));
        parts.push_back(rest);
        if (parts.size() < 3 || parts.size() > 4) return fail("raw address needs FILE,TYPE,ELEMENT[,SUB]");
        uint32_t f, t, e, s = 0;
        if (!ParseNumber(parts[0], 0xFFFF, f) || !ParseNumber(parts[1], 0xFF, t, 16) ||
            !ParseNumber(parts[2], 0xFFFF, e) || (parts.size() == 4 && !ParseNumber(parts[3], 0xFFFF, s)))
            return fail("bad number in raw address");
        a.file = uint16_t(f), a.type = uint8_t(t), a.element = uint16_t(e), a.sub = uint16_t(s);
        a.hasSub = parts.size() == 4;
        return a;
    }
    // The program's own address text, with the dictionary of its type letters and member names.
    std::optional<image::CStructHolder> dictionary;
    // A CStructHolder is made for the parse only when none is current for addresses, and it lives
    // until this function returns.
    if (!image::CStructHolder::CurrentForAddresses()) dictionary.emplace();
    image::CAddress parsed;
    if (!parsed.ParseAddress(text)) {
        // Uses the parser's own error text when it has one.
        const std::string why = parsed.ErrorText().empty() ? "not a data address" : parsed.ErrorText();
        return fail(why.c_str());
    }
    if (parsed.HasIndirect() || parsed.IsIndexed() || parsed.HasPattern())
        return fail("an indirect, indexed or pattern address names no single place");
    // Output and input files map to the slot types. Other types go through InternalToProtocolType,
    // where 0 means the protocol has no type for them.
    const int32_t type = parsed.GetType();
    if (type == image::FT_OUTPUT || type == image::FT_INPUT)
        a.type = type == image::FT_OUTPUT ? PT_OUTPUT_SLOT : PT_INPUT_SLOT;
    else if (!(a.type = InternalToProtocolType(type)))
        return fail("no file type of the protocol reaches this address");
    const int32_t file = parsed.GetFileNumber(), element = parsed.GetElement(), sub = parsed.GetSubElement();
    // A negative sub means the address has none, so only its upper bound is checked.
    if (file < 0 || file > 0xFFFF || element < 0 || element > 0xFFFF || sub > 0xFFFF)
        return fail("number out of range");
    a.file = uint16_t(file);
    a.element = uint16_t(element);
    a.hasSub = sub >= 0;
    a.sub = a.hasSub ? uint16_t(sub) : 0;
    a.isFloat = type == image::FT_FLOAT;
    // Bits above 15 are refused. Callers treat bit >= 0 as a bit address and a negative bit as a
    // whole element.
    if (parsed.GetBit() > 15) return fail("bit number beyond the word");
    a.bit = parsed.GetBit();
    return a;
}

std::vector<uint8_t> TypedReadData(const ClientAddress& a, uint8_t size) {
    // The function code follows the number of address fields: the three-field form when there is a
    // sub. `size` is the byte count to read.
    std::vector<uint8_t> d{a.hasSub ? FNC_TYPED_READ3 : FNC_TYPED_READ2, size};
    PushAddress(d, a);
    return d;
}

std::vector<uint8_t> TypedWriteData(const ClientAddress& a, std::span<const uint8_t> bytes) {
    // The size byte is the byte count cut to eight bits; RunLinkClient refuses more than 0xFF
    // bytes before calling.
    std::vector<uint8_t> d{a.hasSub ? FNC_TYPED_WRITE3 : FNC_TYPED_WRITE2, uint8_t(bytes.size())};
    PushAddress(d, a);
    d.insert(d.end(), bytes.begin(), bytes.end());
    return d;
}

std::vector<uint8_t> ChangeModeData(uint8_t modeCode) { return {FNC_CHANGE_MODE, modeCode}; }

std::vector<uint8_t> BitWriteData(const ClientAddress& a, bool on) {
    // For bit 2 the mask is 0x0004. Writing 1 sends mask and value 04 00 04 00, and writing 0
    // sends 04 00 00 00. The & 15 keeps the shift within the word.
    const uint16_t mask = uint16_t(1u << (a.bit & 15));
    std::vector<uint8_t> d{FNC_MASKED_WRITE, 2};
    ClientAddress word = a;
    word.hasSub = true;  // the masked write always takes three fields
    PushAddress(d, word);
    d.insert(d.end(),
             {uint8_t(mask), uint8_t(mask >> 8), uint8_t(on ? mask : 0), uint8_t(on ? mask >> 8 : 0)});
    return d;
}

CommandPacket MakeRequest(uint16_t src, uint16_t dst, uint16_t tns, uint16_t cmd,
                          std::span<const uint8_t> data) {
    // Value-initialised, so the status and any unused data are zero. Data longer than kMaxData is
    // cut, though RunLinkClient refuses such requests earlier.
    CommandPacket p{};
    p.src = src;
    p.dst = dst;
    p.tns = tns;
    p.cmd = cmd;
    const size_t n = std::min(data.size(), kMaxData);
    if (n) std::memcpy(p.data, data.data(), n);
    p.len = uint16_t(n);
    return p;
}

std::string FormatReply(const CommandPacket& r) {
    char head[128];
    std::snprintf(head, sizeof head, "reply src=%u dst=%u tns=%u cmd=0x%02X sts=0x%02X len=%u", r.src, r.dst,
                  r.tns, r.cmd, r.sts, r.len);
    // The header fields go on one line, then the data bytes, sixteen per line.
    std::string s = head + HexData(r, 16) + "\n";
    if (r.sts != STS_OK) s += StatusLine(r);
    return s;
}

std::string ReplyStatusText(const CommandPacket& r) {
    switch (r.sts) {
        case STS_OK:
            return "done";
        case STS_NO_STATION:
            return "no station: no open station has that number";
        case STS_DIAG_0A:
            return "answer to diagnostic function 0x0A";
        case STS_NOT_SERVED:
            return "address problem: the function, file, type, element or range is not served here, "
                   "or the requester does not own the station";
        // With the extended status, the first data byte gives the extended code; for an owned
        // station the second data byte is the owner's node.
        case STS_EXTENDED:
            if (r.len >= 1 && r.data[0] == EXT_NOT_SERVED) return "command or function not served";
            if (r.len >= 2 && r.data[0] == EXT_OWNED)
                return "the station is owned by node " + std::to_string(r.data[1]);
            return "extended status";
        default:
            return "unknown status";
    }
}

std::string FormatDiagnosticStatus(const CommandPacket& r) {
    // Decoding needs status 0 and at least 20 data bytes. S:1 is read at offset 18, S:6 at offset
    // 16, and the processor name at offset 5.
    if (r.sts != STS_OK || r.len < 20) return {};
    const uint16_t s1 = LoadU16(r.data + 18), s6 = LoadU16(r.data + 16);
    const uint16_t modeCode = s1 & image::kS1ModeMask;
    std::string s = "mode: ";
    const ModeName* mode = std::find_if(std::begin(kModes), std::end(kModes),
                                        [&](const ModeName& m) { return m.code == modeCode; });
    // A mode code missing from kModes prints as "code N".
    s += mode != std::end(kModes) ? mode->name : "code " + std::to_string(modeCode);
    s += "\nfaults: ";
    if (!(s1 & image::kS1MajorFault)) {
        s += "none";
    } else {
        char code[32];
        std::snprintf(code, sizeof code, "major fault, S:6 = 0x%04X", s6);
        s += code;
        // The text of the fault that stores this code; of each, where several share it. (A code of
        // 0 is stored by none: those faults leave S:6 as it was.)
        std::vector<std::string> texts;
        // The loop is skipped when S:6 is 0.
        for (int32_t i = 0; s6 != 0 && i < image::kFaultCount; ++i)
            if (image::FaultStatusCode(i) == s6) texts.push_back(platform::LoadString(image::FaultTextId(i)));
        if (texts.size() == 1) s += " (" + texts[0] + ")";
        if (texts.size() > 1) {
            s += " (one of: " + texts[0];
            for (size_t k = 1; k < texts.size(); ++k) s += "; " + texts[k];
            s += ")";
        }
    }
    if (s1 & image::kS1ForcesInstalled)
        s += (s1 & image::kS1ForcesEnabled) ? "\nforces: installed, enabled" : "\nforces: installed";
    const char* name = reinterpret_cast<const char*>(r.data + 5);
    // The name is read up to 11 bytes, stopping earlier at a NUL.
    s += "\nprocessor: " + std::string(name, strnlen(name, 11)) + "\n";
    return s;
}

uint16_t NextTransaction() {
    // The counter starts at a random value and wraps at 65536. Being atomic, concurrent callers
    // each get a distinct number.
    static std::atomic<uint16_t> next{uint16_t(std::random_device{}())};
    return next++;
}

int RunLinkClient(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string link = tessaloc::ConfiguredLinkAddress();
    uint32_t src = 1, timeout = 5000;
    std::optional<uint32_t> tns;
    bool hello = false, crc = false, verbose = false;
    std::string serial, baud = "9600";
    uint16_t parity = 2;
    size_t i = 0;
    // Without any argument the whole usage; else the refusal, and where the usage is.
    auto usage = [&](const std::string& why) {
        if (args.empty())
            err << kUsage;
        else
            err << "linkclient: " << why << "\n" << kSeeHelp;
        return 2;
    };
    // Options end at the first argument that does not start with '-', or at a lone "-".
    for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
        const std::string& o = args[i];
        if (o == "--help" || o == "-h") {
            out << kUsage;
            return 0;
        }
        if (o == "--hello" || o == "--crc" || o == "--verbose" || o == "-v") {
            (o == "--crc" ? crc : o == "--hello" ? hello : verbose) = true;
            continue;
        }
        static const char* const kValued[] = {"--link", "--serial", "--baud",   "--parity",
                                              "--src",  "--tns",    "--timeout"};
        if (std::find(std::begin(kValued), std::end(kValued), o) == std::end(kValued))
            return usage("unknown option " + o);
        // A valued option that is the last argument is refused.
        if (i + 1 >= args.size()) return usage("missing value for " + o);
        const std::string& v = args[++i];
        if (o == "--link")
            link = v;
        else if (o == "--serial")
            serial = v;
        else if (o == "--baud" && !IsBaudText(v))
            return usage("bad baud rate " + v);
        else if (o == "--baud")
            baud = v;
        else if (o == "--parity" && !ParityIndex(v, parity))
            return usage("bad parity " + v);
        else if (o == "--parity")
            continue;
        else if ((o == "--src" && ParseNumber(v, 0xFFFF, src)) ||
                 (o == "--tns" && ParseNumber(v, 0xFFFF, tns.emplace())) ||
                 (o == "--timeout" && ParseNumber(v, 600000, timeout)))
            continue;
        else
            return usage("bad option " + o + " " + v);
    }
    if (args.size() - i < 2) return usage("a command and its station number are needed");
    const std::string& command = args[i];
    uint32_t dst;
    if (!ParseNumber(args[i + 1], 0xFFFF, dst)) return usage("bad station number " + args[i + 1]);
    const size_t rest = i + 2;

    uint16_t cmd = CMD_EXTENDED;
    std::vector<uint8_t> data;
    std::optional<ClientAddress> addr;
    std::string why;
    // The address a read or write names, or why it names none.
    auto parseAddress = [&]() {
        addr = ParseAddress(args[rest], &why);
        if (!addr) why = "bad address " + args[rest] + ": " + why;
        return addr.has_value();
    };
    if (command == "echo") {
        cmd = CMD_DIAGNOSTIC;
        data = {FNC_ECHO};
        // The echo data is the echo function code followed by the given bytes.
        if (const std::string* bad = ParseHexBytes(args, rest, data)) return usage("bad hex byte " + *bad);
    } else if (command == "counters" || command == "status") {
        cmd = CMD_DIAGNOSTIC;
        data = {command == "counters" ? FNC_DIAG_COUNTERS : FNC_DIAG_STATUS};
    } else if (command == "read") {
        uint32_t count = 1;
        if (rest >= args.size()) return usage("read needs an address, such as N7:0");
        if (!parseAddress()) return usage(why);
        if (rest + 1 < args.size() && !ParseNumber(args[rest + 1], 0xFF, count))
            return usage("bad count " + args[rest + 1]);
        if (addr->bit >= 0 && count != 1) return usage("a bit address reads one bit");
        // The byte count is count times 2, or times 4 for a float file. It must fit one byte, so
        // reads are capped at 127 words or 63 floats; for example 10 floats ask for 40 bytes.
        const uint32_t perElement = addr->isFloat ? 4 : 2, size = count * perElement;
        if (size > 0xFF)
            return usage("count " + args[rest + 1] + " too large for " + args[rest] + " (at most " +
                         std::to_string(0xFF / perElement) + ")");
        data = TypedReadData(*addr, uint8_t(size));
    } else if (command == "write") {
        if (rest >= args.size()) return usage("write needs an address and a value, such as N7:0 5");
        if (!parseAddress()) return usage(why);
        std::vector<uint8_t> bytes;
        if (addr->bit >= 0) {
            // A bit address takes exactly one value, "0" or "1". The loop below is skipped for it,
            // so its value is never parsed as a number.
            if (rest + 2 != args.size() || (args[rest + 1] != "0" && args[rest + 1] != "1"))
                return usage("a bit address takes one value, 0 or 1");
        } else if (rest + 1 >= args.size()) {
            return usage("write needs a value after " + args[rest]);
        }
        for (size_t k = rest + 1; k < args.size() && addr->bit < 0; ++k) {
            char* end = nullptr;
            if (addr->isFloat) {
                const float f = std::strtof(args[k].c_str(), &end);
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                for (int b = 0; b < 4; ++b) bytes.push_back(uint8_t(bits >> (8 * b)));
            } else {
                // Base 0 accepts hex with 0x and octal with a leading 0. The range covers signed
                // and unsigned words, so -1 is sent as FF FF and 65535 as FF FF too.
                const long v = std::strtol(args[k].c_str(), &end, 0);
                if (v < -32768 || v > 65535) return usage("value out of range: " + args[k]);
                bytes.push_back(uint8_t(v));
                bytes.push_back(uint8_t(uint32_t(v) >> 8));
            }
            // The value's bytes are already appended when the text is checked, but a bad value
            // ends the run, so they are never sent.
            if (!end || *end != '\0') return usage("bad value: " + args[k]);
        }
        // More than 255 bytes is refused, for example 128 words or 64 floats.
        if (bytes.size() > 0xFF) return usage("too many values");
        data = addr->bit >= 0 ? BitWriteData(*addr, args[rest + 1] == "1") : TypedWriteData(*addr, bytes);
    } else if (command == "mode") {
        if (rest >= args.size()) return usage("mode needs a mode, such as run");
        uint32_t code = 0;
        bool found = false;
        for (const ModeName& m : kModes)
            if (args[rest] == m.name) code = m.code, found = true;
        if (!found && !ParseNumber(args[rest], 0xFF, code)) return usage("bad mode " + args[rest]);
        data = ChangeModeData(uint8_t(code));
    } else if (command == "raw") {
        uint32_t c;
        if (rest >= args.size()) return usage("raw needs a command code in hex, such as 0F");
        // The command code is read as hex and may take up to 16 bits.
        if (!ParseNumber(args[rest], 0xFFFF, c, 16)) return usage("bad command code " + args[rest]);
        cmd = uint16_t(c);
        if (const std::string* bad = ParseHexBytes(args, rest + 1, data))
            return usage("bad hex byte " + *bad);
    } else {
        return usage("unknown command " + command);
    }
    // Echo and raw data can exceed the packet's data area; such requests are refused here rather
    // than cut.
    if (data.size() > kMaxData) return usage("request too long");

    const CommandPacket req =
        MakeRequest(uint16_t(src), uint16_t(dst), tns ? uint16_t(*tns) : NextTransaction(), cmd, data);
    CommandPacket reply{};
    if (serial.empty()) {
        const auto address = tessaloc::ParseLinkAddress(link, &why);
        if (!address) return usage("bad link address " + link + ": " + why);
        // ExchangeOnLink has already written its own message, so only the exit status is returned
        // here.
        if (!ExchangeOnLink(*address, link, hello, req, int(timeout), reply, err)) return 2;
    } else if (!ExchangeOnSerial(serial, baud, parity, crc ? CHECK_CRC : CHECK_BCC, req, int(timeout), reply,
                                 err)) {
        return 2;
    }
    // The whole reply first when asked for; a refusal is said once, in the reply's last line.
    if (verbose && command != "raw") out << FormatReply(reply);
    // With -v and a status other than 0, only FormatReply is printed, since its last line is
    // already the status line. The raw command prints its reply once, through FormatAnswer.
    if (!verbose || reply.sts == STS_OK || command == "raw") out << FormatAnswer(command, addr, reply);
    return reply.sts == STS_OK ? 0 : 1;
}

}  // namespace linkcli

}  // namespace comm

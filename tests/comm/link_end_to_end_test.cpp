// The command processor behind the real link library, driven by the command-line client.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "comm/link_client_cli.h"
#include "comm/mode_request.h"
#include "comm/network_link.h"
#include "image/emu_plc_list.h"
#include "image/file_types.h"
#include "platform/ini/profile.h"
#include "support/hang_bound.h"
#include "support/slow_clock.h"
#include "support/station_builder.h"
#include "support/temp_folder.h"
#include "support/trickle_peer.h"
#include "tessaloc/link_client.h"
#include "tessaloc/link_framing.h"
#include "tessaloc/tessaloc.h"

using namespace image;
using namespace comm;

namespace {

class LockedModeSink : public IModeRequestSink {
public:
    void PostModeRequest(int32_t modeCode, int32_t station) override {
        posted.emplace_back(modeCode, station);
    }
    std::vector<std::pair<int32_t, int32_t>> posted;  // guarded by the serving lock
};

// Station 5 with B3 (2 words), T4 (2 timers), N7 (10 words) and F8 (2 elements), served by a link thread as
// the main window runs it: wait for a request, take the lock, find the station, dispatch, reply.
class LinkEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetProfile(&m_ini);
        SetModeRequestSink(&m_modes);
        m_dir = olvtest::MakeTempFolder("linke2e");
        ASSERT_FALSE(m_dir.empty());
        m_link = "unix:" + m_dir + "/link.sock";
        setenv("TESSALOC_LINK", m_link.c_str(), 1);
        CEmuPlc* plc = m_stations.Add("C:\\WORK\\LINE2.KWD(05)");
        ASSERT_NE(plc, nullptr);
        ASSERT_TRUE(olvtest::StationBuilder(*plc)
                        .Station(5)
                        .Open()
                        .ProcType(27)
                        .DataFile(2, FT_STATUS, 83)
                        .DataFile(3, FT_BINARY, 2)
                        .DataFile(4, FT_TIMER, 2)
                        .DataFile(7, FT_INTEGER, 10)
                        .DataFile(8, FT_FLOAT, 2)
                        .Ok());
        for (uint16_t i = 0; i < 10; ++i) plc->GetDataFile(7).m_start[i] = uint16_t(0x0700 + i);
        m_plc = plc;
        m_net = std::make_unique<CNetworkLink>();
        ASSERT_NE(TessalocOpenLink(nullptr), 0);
        TessalocSetStation(5, 1);
        m_thread = std::thread([this] { Serve(); });
    }
    void TearDown() override {
        m_stop = true;
        TessalocWakeRequest();
        m_thread.join();
        TessalocCloseLink();
        unsetenv("TESSALOC_LINK");
        std::filesystem::remove_all(m_dir);
        m_net.reset();
        m_stations.SaveAndDeleteAll();
        SetModeRequestSink(nullptr);
        platform::SetProfile(nullptr);
    }

    void Serve() {
        while (!m_stop) {
            if (!TessalocGetRequest(m_net->GetPacket())) continue;
            std::lock_guard lk(m_lock);
            CNetworkLink::ReleaseDepartedOwners(m_stations);
            CEmuPlc* plc = m_stations.FindByStation(m_net->GetDestination());
            m_net->Dispatch(plc && plc->IsOpen() ? plc : nullptr);
            TessalocSendReply(m_net->GetPacket());
        }
    }

    int Run(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
        args.insert(args.begin(), {"--link", m_link, "--timeout", std::to_string(olvtest::HangBoundMs())});
        std::ostringstream o, e;
        const int rc = comm::linkcli::RunLinkClient(args, o, e);
        if (out) *out = o.str();
        if (err) *err = e.str();
        return rc;
    }

    platform::MemoryProfile m_ini;
    LockedModeSink m_modes;
    std::string m_dir, m_link;
    CEmuPlcList m_stations;
    CEmuPlc* m_plc = nullptr;
    std::unique_ptr<CNetworkLink> m_net;
    std::mutex m_lock;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

TEST_F(LinkEndToEndTest, ClientReadsAndWritesAnAddress) {
    std::string out;
    EXPECT_EQ(Run({"read", "5", "N7:3", "2"}, &out), 0);
    EXPECT_EQ(out, "values: 1795 1796\n");

    EXPECT_EQ(Run({"write", "5", "N7:3", "-2", "0x1234"}, &out), 0);
    EXPECT_EQ(out, "") << "a write that was done";
    {
        std::lock_guard lk(m_lock);
        EXPECT_EQ(m_plc->GetDataFile(7).m_start[3], 0xFFFE);
        EXPECT_EQ(m_plc->GetDataFile(7).m_start[4], 0x1234);
    }
    EXPECT_EQ(Run({"write", "5", "F8:1", "2.5"}, &out), 0);
    EXPECT_EQ(Run({"read", "5", "F8:1"}, &out), 0);
    EXPECT_EQ(out, "values: 2.5\n");
    EXPECT_EQ(Run({"read", "5", "N7:9", "2"}, &out), 1) << "past the file";
    EXPECT_EQ(out.rfind("status 0x50: address problem: ", 0), 0u) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
}

// What each command prints: what it asked for, or what a refusal means; -v (--verbose) puts the
// whole reply before it, and says a refusal once.
TEST_F(LinkEndToEndTest, CommandsPrintTheirAnswerAndVerboseTheWholeReplyFirst) {
    const struct {
        std::vector<std::string> args;
        std::string answer;      // printed alone
        std::string replyLines;  // the reply's lines after its header, with -v
    } rows[] = {
        {{"read", "5", "N7:3", "2"}, "values: 1795 1796\n", " cmd=0x4F sts=0x00 len=4\n 03 07 04 07\n"},
        {{"write", "5", "N7:5", "9"}, "", " cmd=0x4F sts=0x00 len=0\n"},
        {{"echo", "5", "01", "a2", "FF"}, "data: 01 A2 FF\n", " cmd=0x46 sts=0x00 len=3\n 01 A2 FF\n"},
        {{"mode", "5", "run"}, "", " cmd=0x4F sts=0x00 len=0\n"},
        {{"read", "5", "N7:9", "2"},
         "status 0x50: address problem: the function, file, type, element or range is not served here, or "
         "the requester does not own the station\n",
         " cmd=0x4F sts=0x50 len=0\n"},
        {{"echo", "9", "01"},
         "status 0x02: no station: no open station has that number\n",
         " cmd=0x46 sts=0x02 len=0\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args[0] + " " + r.args[1] + " " + r.args[2]);
        std::string out, err;
        const int code = r.answer.rfind("status ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(Run(r.args, &out, &err), code) << err;
        EXPECT_EQ(out, r.answer);
        for (const char* verbose : {"-v", "--verbose"}) {
            std::vector<std::string> args = r.args;
            args.insert(args.begin(), verbose);
            EXPECT_EQ(Run(args, &out, &err), code) << err;
            const std::string header = "reply src=" + r.args[1] + " dst=1 tns=";
            EXPECT_EQ(out.rfind(header, 0), 0u) << out;
            const size_t fields = out.find(" cmd=");
            ASSERT_NE(fields, std::string::npos) << out;
            EXPECT_EQ(out.substr(fields), r.replyLines + r.answer);
        }
    }
    // A raw request's answer is the whole reply.
    std::string plain, verbose;
    EXPECT_EQ(Run({"--tns", "4", "raw", "5", "6", "00", "41"}, &plain), 0);
    EXPECT_EQ(Run({"-v", "--tns", "4", "raw", "5", "6", "00", "41"}, &verbose), 0);
    EXPECT_EQ(plain, "reply src=5 dst=1 tns=4 cmd=0x46 sts=0x00 len=1\n 41\n");
    EXPECT_EQ(verbose, plain);
}

// Bits, members and slots as the program writes them; a bit is written alone.
TEST_F(LinkEndToEndTest, ClientTakesTheProgramsAddresses) {
    {
        std::lock_guard lk(m_lock);
        m_plc->GetDataFile(3).m_start[0] = 0x8001;
    }
    std::string out;
    EXPECT_EQ(Run({"write", "5", "B3:0/2", "1"}, &out), 0) << out;
    EXPECT_EQ(Run({"write", "5", "B3/15", "0"}, &out), 0) << out;
    EXPECT_EQ(Run({"write", "5", "T4:1.ACC", "77"}, &out), 0) << out;
    {
        std::lock_guard lk(m_lock);
        EXPECT_EQ(m_plc->GetDataFile(3).m_start[0], 0x0005);
        EXPECT_EQ(m_plc->GetDataFile(4).m_start[5], 77);
    }
    const struct {
        std::vector<std::string> args;
        const char* values;
    } reads[] = {
        {{"read", "5", "B3:0/2"}, "values: 1\n"}, {{"read", "5", "B3:0/1"}, "values: 0\n"},
        {{"read", "5", "B3/0"}, "values: 1\n"},   {{"read", "5", "T4:1.ACC"}, "values: 77\n"},
        {{"read", "5", "N:2"}, "values: 1794\n"},
    };
    for (const auto& r : reads) {
        EXPECT_EQ(Run(r.args, &out), 0) << r.args[2];
        EXPECT_EQ(out, r.values) << r.args[2];
    }
    EXPECT_EQ(Run({"write", "5", "B3:0/2", "2"}), 2) << "a bit is 0 or 1";
    EXPECT_EQ(Run({"read", "5", "B3:0/2", "2"}), 2) << "one bit at a time";
}

// The fields of the diagnostic status a person looks for, with the text of the fault.
TEST_F(LinkEndToEndTest, StatusShowsModeFaultsAndProcessor) {
    struct Row {
        uint16_t s1, s6;
        const char* expected;
    };
    const Row rows[] = {
        {0x0006, 0, "mode: run\nfaults: none\nprocessor: "},
        {0x0061, 0, "mode: halt\nfaults: none\nforces: installed, enabled\nprocessor: "},
        {0x2001, 0x2A,
         "mode: halt\nfaults: major fault, S:6 = 0x002A (An Indexed address was out of range)\n"},
        // A code that several faults store gives each of their texts.
        {0x2001, 0x14,
         "mode: halt\nfaults: major fault, S:6 = 0x0014 (one of: An Unknown Fault Has Occurred; An attempt "
         "was made to execute an invalid Program file; An Invalid direct instruction parameter was "
         "decoded; Rung contains too many nested branches)\nprocessor: "},
        // No fault stores 0 (breakpoints leave S:6 as it was), nor 0x99.
        {0x2001, 0, "mode: halt\nfaults: major fault, S:6 = 0x0000\nprocessor: "},
        {0x2001, 0x99, "mode: halt\nfaults: major fault, S:6 = 0x0099\nprocessor: "},
        {0x0011, 0, "mode: code 17\n"},
    };
    for (const Row& r : rows) {
        {
            std::lock_guard lk(m_lock);
            m_plc->GetDataFile(2).m_start[1] = r.s1;
            m_plc->GetDataFile(2).m_start[6] = r.s6;
        }
        std::string out;
        EXPECT_EQ(Run({"status", "5"}, &out), 0);
        EXPECT_EQ(out.rfind(r.expected, 0), 0u) << out;
    }
}

TEST_F(LinkEndToEndTest, EachRequestHasItsOwnTransactionNumber) {
    std::string a, b;
    EXPECT_EQ(Run({"-v", "echo", "5"}, &a), 0);
    EXPECT_EQ(Run({"-v", "echo", "5"}, &b), 0);
    const auto tns = [](const std::string& out) {
        const size_t at = out.find("tns=");
        return out.substr(at, out.find(' ', at) - at);
    };
    EXPECT_NE(tns(a), tns(b)) << a << b;
}

TEST_F(LinkEndToEndTest, ClientDiagnosticsAndModeChange) {
    std::string out;
    EXPECT_EQ(Run({"echo", "5", "01", "a2", "FF"}, &out), 0);
    EXPECT_EQ(out, "data: 01 A2 FF\n");
    EXPECT_EQ(Run({"-v", "status", "5"}, &out), 0);
    EXPECT_NE(out.find("len=24\n 00 EE 1F 49"), std::string::npos) << out;
    EXPECT_EQ(Run({"counters", "5"}, &out), 0);
    EXPECT_EQ(out, "data: 03 00 03 00 00 00 00 00 00 00\n");
    EXPECT_EQ(Run({"mode", "5", "run"}, &out), 0);
    EXPECT_EQ(Run({"mode", "5", "9"}, &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(Run({"raw", "5", "6", "0A"}, &out), 1);
    EXPECT_NE(out.find("cmd=0x46 sts=0x10"), std::string::npos) << out;
    std::lock_guard lk(m_lock);
    EXPECT_EQ(m_modes.posted, (std::vector<std::pair<int32_t, int32_t>>{{6, 5}, {9, 5}}));
}

TEST_F(LinkEndToEndTest, RequestForAStationNotOnTheLink) {
    std::string out;
    EXPECT_EQ(Run({"--src", "3", "--tns", "77", "counters", "9"}, &out), 1);
    EXPECT_EQ(out, "status 0x02: no station: no open station has that number\n");
    EXPECT_EQ(Run({"-v", "--src", "3", "--tns", "77", "counters", "9"}, &out), 1);
    EXPECT_EQ(out,
              "reply src=9 dst=3 tns=77 cmd=0x46 sts=0x02 len=0\n"
              "status 0x02: no station: no open station has that number\n");
    std::lock_guard lk(m_lock);
    EXPECT_EQ(m_plc->m_requestcount, 0);
}

TEST_F(LinkEndToEndTest, OwnershipIsReleasedWhenTheOwnersConnectionCloses) {
    const auto address = *tessaloc::ParseLinkAddress(m_link);
    // Asks for ownership (kind 1) as node `src` on `c`; the reply's status and data bytes 0-1.
    auto ask = [](tessaloc::LinkClient& c, uint16_t src) {
        const std::vector<uint8_t> d = {0x81, 0x00, 0x00, 0x00, 0x02};
        const CommandPacket p = comm::linkcli::MakeRequest(src, 5, 1, 0x0F, d);
        tessaloc::PacketBytes b{};
        std::memcpy(b.data(), &p, sizeof p);
        std::vector<uint8_t> got;
        if (c.SendRequest(b) && c.ReadReply(b, olvtest::HangBoundMs()) == tessaloc::LinkClient::Result::Reply)
            got = {b[12], b[22], b[23]};
        return got;
    };
    {
        tessaloc::LinkClient owner, other;
        ASSERT_TRUE(owner.Connect(address));
        ASSERT_TRUE(owner.SendHello(7));
        EXPECT_EQ(ask(owner, 7), (std::vector<uint8_t>{0x00, 0x00, 0x01}));
        ASSERT_TRUE(other.Connect(address));
        EXPECT_EQ(ask(other, 8), (std::vector<uint8_t>{0xF0, 0x1B, 7}));
    }
    // Node 7 has gone: the next request's serving frees the station for another node.
    tessaloc::LinkClient later;
    ASSERT_TRUE(later.Connect(address));
    EXPECT_EQ(ask(later, 8), (std::vector<uint8_t>{0x00, 0x00, 0x01}));
}

// A process beyond its share of the link's connections is closed unanswered: the client names
// the likely cause and where the limits are told, however far it got before the close.
TEST_F(LinkEndToEndTest, ClientSaysWhyAConnectionBeyondTheLimitGotNoAnswer) {
    const auto address = *tessaloc::ParseLinkAddress(m_link);
    std::vector<tessaloc::LinkClient> held(16);
    for (tessaloc::LinkClient& c : held) {
        ASSERT_TRUE(c.Connect(address));
        // Answered, so taken in before the client's own connection comes.
        const CommandPacket p =
            comm::linkcli::MakeRequest(1, 5, 1, proto::CMD_DIAGNOSTIC, std::vector<uint8_t>{proto::FNC_ECHO});
        tessaloc::PacketBytes b{};
        std::memcpy(b.data(), &p, sizeof p);
        ASSERT_TRUE(c.SendRequest(b));
        ASSERT_EQ(c.ReadReply(b, olvtest::HangBoundMs()), tessaloc::LinkClient::Result::Reply);
    }
    for (const std::vector<std::string>& args : {std::vector<std::string>{"status", "5"},
                                                 std::vector<std::string>{"--hello", "read", "5", "N7:0"}}) {
        std::string out, err;
        EXPECT_EQ(Run(args, &out, &err), 2);
        EXPECT_EQ(out, "");
        EXPECT_EQ(err,
                  "linkclient: the emulator refused or closed the connection before answering; the likely "
                  "cause is its limit on connections, per process and in all (see Limits in docs/link.md)\n");
    }
}

struct ArgRow {
    const char* label;
    std::vector<std::string> args;
    const char* refusal;  // the line on stderr; a pointer to the usage follows it
};

// A refused argument is said in one line that names what was wrong or missing, with where the
// usage is, and nothing goes to the link; without any argument the usage is printed whole. A link
// that cannot be reached ends with the same exit status but says so instead.
TEST_F(LinkEndToEndTest, ClientRefusesBadArguments) {
    {
        std::ostringstream o, e;
        EXPECT_EQ(comm::linkcli::RunLinkClient({}, o, e), 2);
        EXPECT_EQ(o.str(), "");
        EXPECT_EQ(e.str().rfind("usage: linkclient [-v] [--link ADDR]", 0), 0u) << e.str();
    }
    const ArgRow rows[] = {
        {"no station", {"status"}, "a command and its station number are needed"},
        {"unknown command", {"frob", "5"}, "unknown command frob"},
        {"bad station", {"status", "x"}, "bad station number x"},
        {"read without address", {"read", "5"}, "read needs an address, such as N7:0"},
        {"bad address", {"read", "5", "Z7:3"}, "bad address Z7:3: Invalid File Type Specified"},
        {"address of no protocol type",
         {"read", "5", "Q7:0"},
         "bad address Q7:0: no file type of the protocol reaches this address"},
        {"bad raw address",
         {"read", "5", "raw:7,89"},
         "bad address raw:7,89: raw address needs FILE,TYPE,ELEMENT[,SUB]"},
        {"count not a number", {"read", "5", "N7:0", "2x"}, "bad count 2x"},
        {"count too large", {"read", "5", "F8:0", "64"}, "count 64 too large for F8:0 (at most 63)"},
        {"count beyond a byte", {"read", "5", "N7:0", "300"}, "bad count 300"},
        {"count of a bit", {"read", "5", "B3:0/2", "2"}, "a bit address reads one bit"},
        {"write without address", {"write", "5"}, "write needs an address and a value, such as N7:0 5"},
        {"write without value", {"write", "5", "N7:0"}, "write needs a value after N7:0"},
        {"write to a bad address",
         {"write", "5", "Z7:3", "1"},
         "bad address Z7:3: Invalid File Type Specified"},
        {"bit write without value", {"write", "5", "B3:0/2"}, "a bit address takes one value, 0 or 1"},
        {"bit write of 2", {"write", "5", "B3:0/2", "2"}, "a bit address takes one value, 0 or 1"},
        {"value out of range", {"write", "5", "N7:0", "70000"}, "value out of range: 70000"},
        {"value not a number", {"write", "5", "N7:0", "12ab"}, "bad value: 12ab"},
        {"bad hex byte", {"echo", "5", "41", "1FF"}, "bad hex byte 1FF"},
        {"mode without mode", {"mode", "5"}, "mode needs a mode, such as run"},
        {"bad mode", {"mode", "5", "fast"}, "bad mode fast"},
        {"raw without command code", {"raw", "5"}, "raw needs a command code in hex, such as 0F"},
        {"bad command code", {"raw", "5", "XYZ"}, "bad command code XYZ"},
        {"bad hex byte of raw", {"raw", "5", "0F", "G1"}, "bad hex byte G1"},
        {"bad option", {"--src", "x", "status", "5"}, "bad option --src x"},
        {"option without value", {"--tns"}, "missing value for --tns"},
        {"unknown option", {"--frob", "status", "5"}, "unknown option --frob"},
        {"unknown short option", {"-x", "status", "5"}, "unknown option -x"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        std::string out, err;
        EXPECT_EQ(Run(r.args, &out, &err), 2);
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "linkclient: " + std::string(r.refusal) + "\nlinkclient --help shows the usage\n");
    }
    {
        std::lock_guard lk(m_lock);
        EXPECT_EQ(m_plc->m_requestcount, 0) << "a refused command reached the station";
    }
    for (const char* help : {"--help", "-h"}) {
        std::ostringstream o, e;
        EXPECT_EQ(comm::linkcli::RunLinkClient({"-v", help, "status", "5"}, o, e), 0);
        EXPECT_EQ(o.str().rfind("usage: linkclient", 0), 0u) << o.str();
        EXPECT_EQ(e.str(), "");
    }

    const struct {
        std::string link;
        std::string said;
    } unreachable[] = {
        {"tcp:10.1.1.1:5", "linkclient: bad link address tcp:10.1.1.1:5: "},
        {"unix:" + m_dir + "/none.sock", "linkclient: cannot connect to unix:" + m_dir + "/none.sock: "},
    };
    for (const auto& u : unreachable) {
        std::ostringstream out, err;
        EXPECT_EQ(comm::linkcli::RunLinkClient({"--link", u.link, "status", "5"}, out, err), 2) << u.link;
        EXPECT_EQ(err.str().rfind(u.said, 0), 0u) << err.str();
    }
}

// A peer that sends its reply a byte at a time, each byte well within --timeout, does not stretch
// the call: --timeout bounds it whole, and the call does not give up before it either, though the
// socket's timers end early (they are set from a clock slower than theirs). The peer would take ten
// seconds to send all but the last byte of its reply; a call still running at the hang bound is let
// go by the peer going away.
TEST(LinkClientDeadline, ASlowPeerDoesNotStretchTheCall) {
    using namespace std::chrono_literals;
    olvtest::SlowDeadlineClock slow;
    const std::string dir = olvtest::MakeTempFolder("linkslow");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/link.sock";
    {
        olvtest::TricklePeer peer(path);
        ASSERT_TRUE(peer.Ok());
        std::vector<uint8_t> almost(tessaloc::kRequestMessageSize - 1, 0);
        tessaloc::PutHeader(almost.data(), TESSALOC_MSG_REPLY, TESSALOC_PACKET_SIZE);
        peer.Trickle(almost, 40ms);
        std::ostringstream out, err;
        std::chrono::steady_clock::duration took{};
        auto call = std::async(std::launch::async, [&] {
            const auto start = platform::DeadlineNow();
            const int rc = comm::linkcli::RunLinkClient(
                {"--link", "unix:" + path, "--timeout", "200", "status", "5"}, out, err);
            took = platform::DeadlineNow() - start;
            return rc;
        });
        const bool ended = call.wait_for(std::chrono::milliseconds(olvtest::HangBoundMs(30000))) ==
                           std::future_status::ready;
        const size_t sent = peer.Sent();
        if (!ended) peer.Stop();
        EXPECT_EQ(call.get(), 2);
        EXPECT_TRUE(ended) << "still running after the hang bound";
        EXPECT_LT(sent, almost.size()) << "the call lasted as long as the trickle";
        EXPECT_EQ(err.str(), "linkclient: no reply (timeout)\n");
        EXPECT_GE(took, 200ms);
    }
    std::filesystem::remove_all(dir);
}

TEST(LinkClientReply, StatusIsPrintedWithItsMeaning) {
    const struct {
        uint16_t sts;
        std::vector<uint8_t> data;
        const char* line;  // after the hex; empty: none
    } rows[] = {
        {0x00, {}, ""},
        {0x02, {}, "status 0x02: no station: no open station has that number\n"},
        {0x10, {}, "status 0x10: answer to diagnostic function 0x0A\n"},
        {0x50, {}, "status 0x50: address problem: "},
        {0xF0, {0x0B}, "status 0xF0: command or function not served\n"},
        {0xF0, {0x1B, 7}, "status 0xF0: the station is owned by node 7\n"},
        {0x37, {}, "status 0x37: unknown status\n"},
    };
    for (const auto& r : rows) {
        CommandPacket p = comm::linkcli::MakeRequest(5, 1, 3, 0x46, r.data);
        p.sts = r.sts;
        const std::string text = comm::linkcli::FormatReply(p);
        const size_t hexEnd = text.find('\n', text.find('\n') + (r.data.empty() ? 0 : 1));
        EXPECT_EQ(text.substr(hexEnd + 1, std::string(r.line).size()), r.line) << text;
        if (!*r.line) {
            EXPECT_EQ(text.find("status "), std::string::npos) << text;
        }
    }
}

struct AddressRow {
    const char* text;
    bool ok;
    uint16_t file;
    uint8_t type;
    uint16_t element, sub;
    bool hasSub;
    int bit;
};

// The program's own address text: what it accepts, the client takes; what it refuses, or what no
// protocol file type reaches, the client refuses.
TEST(LinkClientAddress, TakesTheProgramsAddressesAndRawForms) {
    const AddressRow rows[] = {
        {"N7:3", true, 7, 0x89, 3, 0, false, -1},       {"N:3", true, 7, 0x89, 3, 0, false, -1},
        {"S:1", true, 2, 0x84, 1, 0, false, -1},        {"F8:300", true, 8, 0x8A, 300, 0, false, -1},
        {"ST10:0", true, 10, 0x8D, 0, 0, false, -1},    {"O:0/0", true, 0, 0x8B, 0, 0, true, 0},
        {"I:1.2/17", true, 1, 0x8C, 1, 3, true, 1},     {"B3:0/0", true, 3, 0x85, 0, 0, false, 0},
        {"B3/21", true, 3, 0x85, 1, 0, false, 5},       {"T4:0.ACC", true, 4, 0x86, 0, 2, true, -1},
        {"T4:0/DN", true, 4, 0x86, 0, 0, true, 13},     {"C5:0.ACC", true, 5, 0x87, 0, 2, true, -1},
        {"raw:0,A1,2", true, 0, 0xA1, 2, 0, false, -1}, {"raw:9,c0,0,5", true, 9, 0xC0, 0, 5, true, -1},
        {"N7", false, 0, 0, 0, 0, false, -1},           {"N7:", false, 0, 0, 0, 0, false, -1},
        {"Z7:1", false, 0, 0, 0, 0, false, -1},         {"#N7:[N7:0]", false, 0, 0, 0, 0, false, -1},
        {"N7:*", false, 0, 0, 0, 0, false, -1},         {"M0:1.0", false, 0, 0, 0, 0, false, -1},
        {"1.5", false, 0, 0, 0, 0, false, -1},          {"raw:1,2", false, 0, 0, 0, 0, false, -1},
        {"raw:1,100,2", false, 0, 0, 0, 0, false, -1},
    };
    for (const auto& r : rows) {
        std::string why;
        const auto a = comm::linkcli::ParseAddress(r.text, &why);
        EXPECT_EQ(a.has_value(), r.ok) << r.text << ": " << why;
        if (a.has_value() != r.ok) continue;
        if (!a) {
            EXPECT_FALSE(why.empty()) << r.text;
            continue;
        }
        EXPECT_EQ(a->file, r.file) << r.text;
        EXPECT_EQ(a->type, r.type) << r.text;
        EXPECT_EQ(a->element, r.element) << r.text;
        EXPECT_EQ(a->sub, r.sub) << r.text;
        EXPECT_EQ(a->hasSub, r.hasSub) << r.text;
        EXPECT_EQ(a->bit, r.bit) << r.text;
    }
    // Fields of 255 and more take the long form.
    const auto big = comm::linkcli::ParseAddress("N300:255");
    ASSERT_TRUE(big);
    EXPECT_EQ(comm::linkcli::TypedReadData(*big, 2),
              (std::vector<uint8_t>{0xA1, 2, 0xFF, 0x2C, 0x01, 0x89, 0xFF, 0xFF, 0x00}));
}

}  // namespace

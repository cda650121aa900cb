// The command processor behind the real link library, driven by the command-line client.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "comm/link_client_cli.h"
#include "comm/mode_request.h"
#include "comm/network_link.h"
#include "image/emu_plc_list.h"
#include "image/file_types.h"
#include "platform/ini/profile.h"
#include "support/station_builder.h"
#include "tessaloc/link_client.h"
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

// Station 5 with N7 (10 words) and F8 (2 elements), served by a link thread as the main
// window runs it: wait for a request, take the lock, find the station, dispatch, reply.
class LinkEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetProfile(&m_ini);
        SetModeRequestSink(&m_modes);
        std::string tmpl = (std::filesystem::temp_directory_path() / "linke2eXXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
        m_link = "unix:" + m_dir + "/link.sock";
        setenv("TESSALOC_LINK", m_link.c_str(), 1);
        CEmuPlc* plc = m_stations.Add("C:\\WORK\\LINE2.KWD(05)");
        ASSERT_NE(plc, nullptr);
        ASSERT_TRUE(olvtest::StationBuilder(*plc)
                        .Station(5)
                        .Open()
                        .ProcType(27)
                        .DataFile(2, FT_STATUS, 83)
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

    int Run(std::vector<std::string> args, std::string* out = nullptr) {
        args.insert(args.begin(), {"--link", m_link, "--timeout", "5000"});
        std::ostringstream o, e;
        const int rc = comm::linkcli::RunLinkClient(args, o, e);
        if (out) *out = o.str();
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
    EXPECT_NE(out.find("reply src=5 dst=1 tns=1 cmd=0x4F sts=0x00 len=4\n 03 07 04 07\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("values: 1795 1796"), std::string::npos) << out;

    EXPECT_EQ(Run({"write", "5", "N7:3", "-2", "0x1234"}, &out), 0);
    {
        std::lock_guard lk(m_lock);
        EXPECT_EQ(m_plc->GetDataFile(7).m_start[3], 0xFFFE);
        EXPECT_EQ(m_plc->GetDataFile(7).m_start[4], 0x1234);
    }
    EXPECT_EQ(Run({"write", "5", "F8:1", "2.5"}, &out), 0);
    EXPECT_EQ(Run({"read", "5", "F8:1"}, &out), 0);
    EXPECT_NE(out.find("values: 2.5"), std::string::npos) << out;
    EXPECT_EQ(Run({"read", "5", "N7:9", "2"}, &out), 1) << "past the file";
    EXPECT_NE(out.find("sts=0x50"), std::string::npos) << out;
}

TEST_F(LinkEndToEndTest, ClientDiagnosticsAndModeChange) {
    std::string out;
    EXPECT_EQ(Run({"echo", "5", "01", "a2", "FF"}, &out), 0);
    EXPECT_NE(out.find("len=3\n 01 A2 FF\n"), std::string::npos) << out;
    EXPECT_EQ(Run({"status", "5"}, &out), 0);
    EXPECT_NE(out.find("len=24\n 00 EE 1F 49"), std::string::npos) << out;
    EXPECT_EQ(Run({"counters", "5"}, &out), 0);
    EXPECT_NE(out.find(" 03 00 03 00"), std::string::npos) << out;
    EXPECT_EQ(Run({"mode", "5", "run"}, &out), 0);
    EXPECT_EQ(Run({"mode", "5", "9"}, &out), 0);
    EXPECT_EQ(Run({"raw", "5", "6", "0A"}, &out), 1);
    EXPECT_NE(out.find("cmd=0x46 sts=0x10"), std::string::npos) << out;
    std::lock_guard lk(m_lock);
    EXPECT_EQ(m_modes.posted, (std::vector<std::pair<int32_t, int32_t>>{{6, 5}, {9, 5}}));
}

TEST_F(LinkEndToEndTest, RequestForAStationNotOnTheLink) {
    std::string out;
    EXPECT_EQ(Run({"--src", "3", "--tns", "77", "counters", "9"}, &out), 1);
    EXPECT_NE(out.find("reply src=9 dst=3 tns=77 cmd=0x46 sts=0x02 len=0"), std::string::npos) << out;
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
        if (c.SendRequest(b) && c.ReadReply(b, 5000) == tessaloc::LinkClient::Result::Reply)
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

struct ArgRow {
    const char* label;
    std::vector<std::string> args;
};

TEST_F(LinkEndToEndTest, ClientRefusesBadArguments) {
    const ArgRow rows[] = {
        {"no command", {}},
        {"unknown command", {"frob", "5"}},
        {"bad station", {"status", "x"}},
        {"bad address", {"read", "5", "Q7:3"}},
        {"count too large", {"read", "5", "F8:0", "64"}},
        {"value out of range", {"write", "5", "N7:0", "70000"}},
        {"value not a number", {"write", "5", "N7:0", "12ab"}},
        {"write without value", {"write", "5", "N7:0"}},
        {"bad hex byte", {"echo", "5", "1FF"}},
        {"bad mode", {"mode", "5", "fast"}},
        {"bad option", {"--src", "x", "status", "5"}},
    };
    for (const auto& r : rows) EXPECT_EQ(Run(r.args), 2) << r.label;
    std::ostringstream o, e;
    EXPECT_EQ(comm::linkcli::RunLinkClient({"--link", "tcp:10.1.1.1:5", "status", "5"}, o, e), 2);
    EXPECT_EQ(comm::linkcli::RunLinkClient({"--link", "unix:" + m_dir + "/none.sock", "status", "5"}, o, e),
              2);
}

struct AddressRow {
    const char* text;
    bool ok;
    uint16_t file;
    uint8_t type;
    uint16_t element, sub;
    bool hasSub;
};

TEST(LinkClientAddress, ParsesLettersAndRawForms) {
    const AddressRow rows[] = {
        {"N7:3", true, 7, 0x89, 3, 0, false},        {"B3:2.1", true, 3, 0x85, 2, 1, true},
        {"ST10:0", true, 10, 0x8D, 0, 0, false},     {"S2:1", true, 2, 0x84, 1, 0, false},
        {"F8:300", true, 8, 0x8A, 300, 0, false},    {"raw:0,A1,2", true, 0, 0xA1, 2, 0, false},
        {"raw:9,c0,0,5", true, 9, 0xC0, 0, 5, true}, {"N7", false, 0, 0, 0, 0, false},
        {"N:3", false, 0, 0, 0, 0, false},           {"N7:", false, 0, 0, 0, 0, false},
        {"N7:70000", false, 0, 0, 0, 0, false},      {"Z7:1", false, 0, 0, 0, 0, false},
        {"raw:1,2", false, 0, 0, 0, 0, false},       {"raw:1,100,2", false, 0, 0, 0, 0, false},
    };
    for (const auto& r : rows) {
        const auto a = comm::linkcli::ParseAddress(r.text);
        ASSERT_EQ(a.has_value(), r.ok) << r.text;
        if (!a) continue;
        EXPECT_EQ(a->file, r.file) << r.text;
        EXPECT_EQ(a->type, r.type) << r.text;
        EXPECT_EQ(a->element, r.element) << r.text;
        EXPECT_EQ(a->sub, r.sub) << r.text;
        EXPECT_EQ(a->hasSub, r.hasSub) << r.text;
    }
    // Fields of 255 and more take the long form.
    const auto big = comm::linkcli::ParseAddress("N300:255");
    EXPECT_EQ(comm::linkcli::TypedReadData(*big, 2),
              (std::vector<uint8_t>{0xA1, 2, 0xFF, 0x2C, 0x01, 0x89, 0xFF, 0xFF, 0x00}));
}

}  // namespace

// The DDE server layer: the execute parser, the System topic, commands, result items.
#include "comm/dde_server.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dde_fixture.h"
#include "support/latin1_locale.h"
#include "support/poll_watcher.h"

using namespace comm;

namespace {

// One parser case: the input text, the error the parser must return (empty when it parses), and
// for successful rows the registered name and argument list expected back.
struct ParseRow {
    std::string text;
    std::string error;  // empty: parsed
    std::string name;
    std::vector<std::string> args;
};

// The command table handed to the parser. A name matches only when its length equals the entry's
// and strncasecmp agrees, so "setmode" resolves and the registered spelling "SetMode" is written
// back. Without the length check, "Set" would match "SetMode", because strncasecmp compares only
// three bytes. An unknown name returns false, which the rows expect as "Invalid Command".
bool Lookup(std::string_view name, std::string& registered, int& min, int& max) {
    struct Cmd {
        const char* name;
        int min, max;
    };
    // Many allows up to 300 arguments, so the ceiling the rows reach comes from the parser:
    // Args(127) is refused although 127 is within this entry's maximum.
    static const Cmd kCmds[] = {{"SetMode", 1, 1}, {"DoScan", 0, 0}, {"SetBreak", 1, 1}, {"Many", 0, 300}};
    for (const Cmd& c : kCmds) {
        if (name.size() != std::strlen(c.name) || strncasecmp(name.data(), c.name, name.size()) != 0)
            continue;
        registered = c.name;
        min = c.min;
        max = c.max;
        return true;
    }
    return false;
}

// Builds a Many call with n arguments. For example, n = 3 gives "[Many(a0,a1,a2)]".
std::string Args(int n) {
    std::string s = "[Many(";
    // Only the first argument goes without a leading comma.
    for (int i = 0; i < n; ++i) s += (i ? ",a" : "a") + std::to_string(i);
    return s + ")]";
}

TEST(DdeParser, CommandsAndTheirErrors) {
    const ParseRow rows[] = {
        {"[SetMode(Run)]", "", "SetMode", {"Run"}},
        {"[ setmode ( Run ) ]", "", "SetMode", {"Run"}},
        {"  [DoScan]", "", "DoScan", {}},
        {"[DoScan()]", "", "DoScan", {}},
        {"[SetMode Run]", "Missing ']'", "", {}},
        {"[SetBreak(2-5-TRUE-1-A)]", "Missing ')'", "", {}},
        {"[SetBreak(\"2-5-TRUE-1-A\")]", "", "SetBreak", {"2-5-TRUE-1-A"}},
        {"[SetBreak(\"a\"\"b\")]", "", "SetBreak", {"a\"b"}},
        {"[SetBreak(a\\-b)]", "", "SetBreak", {"a-b"}},
        {"[SetBreak(\"a\\\"b\")]", "", "SetBreak", {"a\"b"}},
        {"[SetBreak($x.y_1)]", "", "SetBreak", {"$x.y_1"}},
        {"SetMode(Run)", "Missing '['", "", {}},
        {"", "Missing '['", "", {}},
        {"[]", "Invalid Command", "", {}},
        {"[9Lives]", "Invalid Command", "", {}},
        {"[Nope]", "Invalid Command", "", {}},
        {"[SetMode]", "Too few arguments", "", {}},
        {"[DoScan(x)]", "Too many arguments", "", {}},
        {"[SetMode(a,b)]", "Too many arguments", "", {}},
        {"[SetMode(Run)", "Missing ']'", "", {}},
        {"[SetMode(Run", "Missing ')'", "", {}},
        {"[SetMode(Run,", "Missing ')'", "", {}},
        // The text ends where it ends: a quote or backslash at the end reads nothing beyond it.
        {"[SetMode(\"Run", "Missing ')'", "", {}},
        {"[SetMode(Run\\", "Missing ')'", "", {}},
        {"[SetMode(\"Run\\", "Missing ')'", "", {}},
        {Args(126), "", "Many", {}},
        {Args(127), "Too many arguments", "", {}},
    };
    // Each row parses on its own fresh view and output.
    for (const ParseRow& r : rows) {
        std::string_view rest = r.text;
        DdeParsedCommand parsed;
        // The parser returns its error text and advances rest past what it consumed.
        EXPECT_EQ(DdeParseCommand(rest, Lookup, parsed), r.error) << r.text;
        if (!r.error.empty()) continue;
        EXPECT_EQ(parsed.name, r.name) << r.text;
        // Many rows list no arguments, while the parsed command holds 126 of them, so their
        // argument lists are not compared.
        if (r.name != "Many") {
            EXPECT_EQ(parsed.args, r.args) << r.text;
        }
        // A single well-formed command leaves nothing after it.
        EXPECT_EQ(rest, "") << r.text;
    }
}

// Command names and unquoted arguments are ASCII letters, digits and $._ in every locale; in a
// Latin-1 one the C library would take accented letters as letters too. Quoted, any byte passes.
TEST(DdeParser, NamesAndUnquotedArgumentsAreAsciiWhateverTheLocale) {
    // Byte 0xE9 ends a bare name or argument, so the closing ']' or ')' is not where the parser
    // expects it. Inside quotes the byte is kept as it is.
    const ParseRow rows[] = {
        {"[DoScan\xE9]", "Missing ']'", "", {}},
        {"[SetMode(Caf\xE9)]", "Missing ')'", "", {}},
        {"[SetMode(\"Caf\xE9\")]", "", "SetMode", {"Caf\xE9"}},
    };
    // The same rows are checked in both locales, and the expected results do not change between
    // them.
    auto check = [&] {
        for (const ParseRow& r : rows) {
            std::string_view rest = r.text;
            DdeParsedCommand parsed;
            EXPECT_EQ(DdeParseCommand(rest, Lookup, parsed), r.error) << r.text;
            if (r.error.empty()) {
                EXPECT_EQ(parsed.name, r.name) << r.text;
                EXPECT_EQ(parsed.args, r.args) << r.text;
            }
        }
    };
    check();
    // The second check runs while latin1 is in scope, and the test stops if that locale could not
    // be made.
    olvtest::Latin1Locale latin1;
    ASSERT_TRUE(latin1.Ok()) << "no Latin-1 locale could be made with localedef";
    // Failures from the second check carry the locale name, which tells them apart from the first
    // check.
    SCOPED_TRACE(olvtest::Latin1Locale::kName);
    check();
}

TEST(DdeParser, RestStartsAtTheNextCommand) {
    // Two commands separated by spaces and a tab, with a trailing space.
    std::string_view rest = "[DoScan]  \t[SetMode(Run)] ";
    DdeParsedCommand parsed;
    ASSERT_EQ(DdeParseCommand(rest, Lookup, parsed), "");
    // The whitespace between commands is skipped, so rest starts at the next '[' and still holds
    // the trailing space.
    EXPECT_EQ(rest, "[SetMode(Run)] ");
    ASSERT_EQ(DdeParseCommand(rest, Lookup, parsed), "");
    EXPECT_EQ(parsed.args, std::vector<std::string>{"Run"});
    // After the last command, the trailing whitespace is consumed as well.
    EXPECT_EQ(rest, "");
}

// Runs without the socket fixture, so it must remove every topic it adds; the lists belong to the
// process.
TEST(DdeLists, NewestFirstAndResultOnce) {
    DdeAddTopic("A");
    DdeAddTopic("B");
    ASSERT_EQ(DdeTopics().size(), 2u);
    // Newest first: B, added after A, sits at index 0.
    EXPECT_EQ(DdeTopics()[0]->name, "B");
    // A differently cased name returns the existing topic rather than adding a second one.
    EXPECT_EQ(DdeAddTopic("b"), DdeTopics()[0].get());  // the same topic, without regard to case
    const DdeTopic* a = DdeFindTopic("A");
    ASSERT_TRUE(a);
    // Each new topic starts with these two items.
    ASSERT_EQ(a->items.size(), 2u);
    EXPECT_EQ(a->items[0]->name, "Formats");
    EXPECT_EQ(a->items[1]->name, "TopicItemList");
    DdeAddExecCommand("A", "One", nullptr, 0, 0);
    DdeAddExecCommand("A", "Two", nullptr, 0, 0);
    std::vector<std::string> names;
    for (const auto& c : a->commands) names.push_back(c->name);
    // Newest first. The single Result entry lies between One and Two, so it was added with the
    // first command and not again with the second.
    EXPECT_EQ(names, (std::vector<std::string>{"Two", "Result", "One"}));
    // Names are the layer's own copies.
    {
        // The string is overwritten after registration, yet the item is still found by its first
        // name.
        std::string temporary = "Gone";
        DdeAddItem("A", temporary, {1}, nullptr, nullptr);
        temporary.assign(100, 'x');
    }
    // Item lookup ignores case.
    EXPECT_TRUE(DdeFindItem("A", "GONE"));
    EXPECT_TRUE(DdeRemoveItem("A", "gone"));
    // The second removal finds nothing and returns false.
    EXPECT_FALSE(DdeRemoveItem("A", "gone"));
    EXPECT_TRUE(DdeRemoveExecCommand("A", "one"));
    // Topics are also removed without regard to case, and only once.
    EXPECT_TRUE(DdeRemoveTopic("a"));
    EXPECT_FALSE(DdeRemoveTopic("A"));
    EXPECT_TRUE(DdeRemoveTopic("B"));
    EXPECT_EQ(DdeFormatName(1), "TEXT");
    // A number with no name, here 13, gives an empty string.
    EXPECT_EQ(DdeFormatName(13), "");
    EXPECT_EQ(DdeFormatFromName("dib"), 8u);
    // Any other name is registered as a clipboard format, once, and named by it.
    const uint32_t rich = DdeFormatFromName("Rich Text");
    // Registered formats are numbered from 0xC000 up.
    EXPECT_GE(rich, 0xC000u);
    EXPECT_EQ(DdeFormatFromName("RICH TEXT"), rich);
    EXPECT_EQ(DdeFormatName(rich), "Rich Text");
    // A number that was never registered has no name.
    EXPECT_EQ(DdeFormatName(rich + 1000), "");
    EXPECT_NE(DdeFormatFromName("1"), 1u);  // a number is a name like any other
    // The empty name gives 0 and is not registered.
    EXPECT_EQ(DdeFormatFromName(""), 0u);
}

// A command that answers its argument, or refuses with "no" when it is "no".
bool Echo(const std::string&, const std::string&, char* result, std::size_t size, int argc,
          const char* const* argv) {
    // The result is argv[0], or "none" with no argument, plus a newline, cut to size by snprintf.
    const std::string text = std::string(argc ? argv[0] : "none") + "\n";
    std::snprintf(result, size, "%s", text.c_str());
    // Only the argument "no" is refused, and its text is still written as the result.
    return !(argc && std::string(argv[0]) == "no");
}

// Starts the layer as "Hestrel" on the fixture's watcher. It then adds Echo (0 to 1 arguments) and
// item Value, which answers "v" to any request, both to T.01. As the Topics reply shows, adding to
// a topic that does not exist creates it.
class DdeLayerTest : public DdeSocketTest {
protected:
    void SetUp() override {
        DdeSocketTest::SetUp();
        std::string error;
        // A failed init stops the test with the layer's error text.
        ASSERT_TRUE(DdeInit("Hestrel", nullptr, &error)) << error;
        DdeAddExecCommand("T.01", "Echo", Echo, 0, 1);
        DdeAddItem(
            "T.01", "Value", {1}, [](uint32_t, HSZ, HSZ) { return platform::dde::CreateDataHandle("v"); },
            nullptr);
    }
};

TEST_F(DdeLayerTest, SystemTopicItems) {
    auto c = Open("System");
    struct Row {
        const char* line;
        const char* reply;
    } rows[] = {
        {"REQUEST TEXT Topics", "DATA TEXT T.01%09System%00"},
        {"REQUEST TEXT SysItems", "DATA TEXT Protocols%09SysItems%09Topics%09Formats%09TopicItemList%00"},
        {"REQUEST TEXT topicitemlist",
         "DATA TEXT Protocols%09SysItems%09Topics%09Formats%09TopicItemList%00"},
        {"REQUEST TEXT Formats", "DATA TEXT TEXT%00"},
        {"REQUEST TEXT Protocols", "DATA TEXT Execute%20Control%201%00"},
        {"REQUEST BITMAP Topics", "NACK"},
        {"REQUEST TEXT Nothing", "NACK"},
        {"EXECUTE [Echo(x)]", "NACK"},  // System has no commands
    };
    // Replies are percent-encoded: %09 is a tab, %20 a space and %00 a NUL. Lists are
    // tab-separated and end in a NUL. Only TEXT is served, so BITMAP is refused.
    for (const auto& r : rows) EXPECT_EQ(pump.Ask(*c, r.line), r.reply) << r.line;
    auto t = Open("T.01");
    EXPECT_EQ(pump.Ask(*t, "REQUEST TEXT TopicItemList"), "DATA TEXT Value%09Formats%09TopicItemList%00");
    // With no argument, TOPICS lists every topic; with a name, only that topic if it exists;
    // otherwise the list is empty.
    EXPECT_EQ(pump.Ask(*t, "TOPICS"), "TOPICS T.01 System");
    EXPECT_EQ(pump.Ask(*t, "TOPICS T.01"), "TOPICS T.01");
    EXPECT_EQ(pump.Ask(*t, "TOPICS nothing"), "TOPICS");
    // Open itself expects the ACK, so connecting in lower case is checked there.
    auto lower = Open("t.01");  // topics are found without regard to case
    auto none = pump.Connect();
    EXPECT_EQ(pump.Ask(*none, "CONNECT Nothing"), "NACK");
}

TEST_F(DdeLayerTest, FormatsNameEveryFormatOnce) {
    const uint32_t rich = DdeFormatFromName("Rich Text");
    DdeAddItem("T.01", "Styled", {rich, 1, 8}, nullptr, nullptr);
    auto c = Open("System");
    // TEXT appears once, although both Value and Styled carry it.
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT Formats"), "DATA TEXT Rich%20Text%09TEXT%09DIB%00");
    // At most 127 names.
    std::vector<uint32_t> many;
    // 130 distinct registered formats, F0 to F129.
    for (int i = 0; i < 130; ++i) many.push_back(DdeFormatFromName("F" + std::to_string(i)));
    // Adding an item to T.02 creates that topic.
    DdeAddItem("T.02", "Wide", many, nullptr, nullptr);
    auto t = Open("T.02");
    const std::string formats = pump.Ask(*t, "REQUEST TEXT Formats");
    EXPECT_EQ(formats.substr(0, 16), "DATA TEXT F0%09F");
    // At most 127 names come out: 126 tabs plus the final NUL, each written as a '%'. The names
    // themselves contain none.
    EXPECT_EQ(std::count(formats.begin(), formats.end(), '%'), 126 + 1);  // TABs and the NUL
    // F126 is the 127th name, and the list ends with it.
    EXPECT_NE(formats.find("F126%00"), std::string::npos);
}

TEST_F(DdeLayerTest, ResultIsOneShot) {
    auto c = Open("T.01");
    // Result(R) names the item that receives the text of the last command run; here that is Echo's
    // "done\n".
    EXPECT_EQ(pump.Ask(*c, "EXECUTE [Result(R)][Echo(done)]"), "ACK");
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT R"), "DATA TEXT done%0A%00");
    // The result item is removed after its first read.
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT R"), "NACK");
    // A parse error is the result; the execute is not processed.
    EXPECT_EQ(pump.Ask(*c, "EXECUTE [Result(R)][Echo(a,b)]"), "NACK");
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT R"), "DATA TEXT Too%20many%20arguments%00");
    // A refusal stops the text; what ran before it stays done.
    EXPECT_EQ(pump.Ask(*c, "EXECUTE [Result(R)][Echo(no)][Echo(later)]"), "NACK");
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT R"), "DATA TEXT no%0A%00");
    // No command after Result: the result is the text Result left, and a new Result replaces the item.
    EXPECT_EQ(pump.Ask(*c, "EXECUTE [Result(R)][Result(S)]"), "ACK");
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT R"), "NACK");
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT S"), "DATA TEXT Result%00");
}

TEST_F(DdeLayerTest, ExecuteTextEndsAtItsFirstNul) {
    auto c = Open("T.01");
    // %00 ends the execute text, so Echo(b) never runs.
    EXPECT_EQ(pump.Ask(*c, "EXECUTE [Result(R)][Echo(a)]%00[Echo(b)]"), "ACK");
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT R"), "DATA TEXT a%0A%00");
    // The open quote reaches the NUL and reads no further, giving the same error as a text that
    // simply ends there.
    EXPECT_EQ(pump.Ask(*c, "EXECUTE [Result(R)][Echo(\"a%00"), "NACK");
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT R"), "DATA TEXT Missing%20')'%00");
}

TEST_F(DdeLayerTest, ResultsStayWithTheirOwnConversation) {
    auto a = Open("T.01");
    auto b = Open("T.01");  // the most recent conversation on the topic
    EXPECT_EQ(pump.Ask(*a, "EXECUTE [Result(RA)][Echo(for_a)]"), "ACK");
    EXPECT_EQ(pump.Ask(*b, "EXECUTE [Result(RB)][Echo(for_b)]"), "ACK");
    // a's execute has no Result of its own, yet its text replaces RA. b's item RB is untouched.
    EXPECT_EQ(pump.Ask(*a, "EXECUTE [Echo(again_a)]"), "ACK");
    EXPECT_EQ(pump.Ask(*b, "REQUEST TEXT RB"), "DATA TEXT for_b%0A%00");
    EXPECT_EQ(pump.Ask(*a, "REQUEST TEXT RA"), "DATA TEXT again_a%0A%00");
    // A client that leaves takes its result item with it.
    EXPECT_EQ(pump.Ask(*b, "EXECUTE [Result(RB)]"), "ACK");
    ASSERT_TRUE(DdeFindItem("T.01", "RB"));
    // Closing the client is noticed only as the watcher runs, so up to 100 rounds are given for RB
    // to go.
    b.reset();
    for (int i = 0; i < 100 && DdeFindItem("T.01", "RB"); ++i) watcher.RunOnce(25);
    EXPECT_FALSE(DdeFindItem("T.01", "RB"));
}

TEST_F(DdeLayerTest, ResultNameOfAnotherItemIsRefused) {
    auto c = Open("T.01");
    // An existing item's name is refused as a result name. Value keeps answering and is not
    // consumed by reads.
    EXPECT_EQ(pump.Ask(*c, "EXECUTE [Result(value)][Echo(x)]"), "NACK");
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT Value"), "DATA TEXT v");
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT Value"), "DATA TEXT v");
    // The standard items are refused the same way.
    EXPECT_EQ(pump.Ask(*c, "EXECUTE [Result(TopicItemList)]"), "NACK");
    EXPECT_EQ(pump.Ask(*c, "REQUEST TEXT TopicItemList"), "DATA TEXT Value%09Formats%09TopicItemList%00");
    // Nor an empty name: that item would belong to no conversation and never go.
    EXPECT_EQ(pump.Ask(*c, "EXECUTE [Result(\"\")][Echo(x)]"), "NACK");
    EXPECT_FALSE(DdeFindItem("T.01", ""));
}

TEST_F(DdeLayerTest, CommandThatRemovesItsTopicEndsTheConversationAfterItsReply) {
    std::vector<std::string> ran;
    DdeAddExecCommand(
        "T.01", "Drop",
        [&](const std::string& topic, const std::string&, char* result, std::size_t size, int,
            const char* const*) {
            ran.push_back("drop");
            // The topic and its items are dropped in mid-execute. Re-adding Echo creates the topic
            // anew.
            DdeRemoveTopic(topic);
            DdeAddExecCommand(topic, "Echo", Echo, 0, 1);  // made again, as a reload does
            std::snprintf(result, size, "Ok\n");
            return true;
        },
        0, 0);
    auto c = Open("T.01");
    auto other = Open("T.01");
    // The ACK still comes back. Then every conversation on the old topic closes, and the second
    // Drop and the Echo never run.
    EXPECT_EQ(pump.Ask(*c, "EXECUTE [Result(R)][Drop][Drop][Echo(x)]"), "ACK");
    EXPECT_EQ(pump.Next(*c), "<closed>");
    EXPECT_EQ(pump.Next(*other), "<closed>");
    EXPECT_EQ(ran.size(), 1u);
    // The recreated topic accepts new conversations, and its fresh Echo works.
    auto again = Open("T.01");
    EXPECT_EQ(pump.Ask(*again, "EXECUTE [Result(R)][Echo(back)]"), "ACK");
    EXPECT_EQ(pump.Ask(*again, "REQUEST TEXT R"), "DATA TEXT back%0A%00");
}

TEST_F(DdeLayerTest, PokeAdvisesTheItem) {
    int pokes = 0;
    DdeAddItem(
        "T.01", "P", {1}, [](uint32_t, HSZ, HSZ) { return platform::dde::CreateDataHandle("p"); },
        [&](uint32_t, HSZ, HSZ, const HDDEDATA& d) {
            ++pokes;
            return *d == "yes";
        });
    auto watcherClient = Open("T.01");
    EXPECT_EQ(pump.Ask(*watcherClient, "ADVSTART TEXT P"), "ACK");
    EXPECT_EQ(pump.Ask(*watcherClient, "ADVSTART TEXT Nothing"), "NACK");
    auto c = Open("T.01");
    EXPECT_EQ(pump.Ask(*c, "POKE TEXT P no"), "NACK");
    EXPECT_EQ(pump.Ask(*c, "POKE TEXT P yes"), "ACK");
    // Value has no poke callback, so it is refused without a call, and pokes stays 2.
    EXPECT_EQ(pump.Ask(*c, "POKE TEXT Value yes"), "NACK");  // no poke callback
    EXPECT_EQ(pokes, 2);
    // The advise carries what P's request callback returns, not the poked data.
    EXPECT_EQ(pump.Next(*watcherClient), "ADVISE TEXT P p");
}

TEST(DdeInitTest, NeedsAnEventLoopAndAFreeSocket) {
    DdeTestFolder folder;
    std::string error;
    // With no watcher set, init fails before anything is created.
    EXPECT_FALSE(DdeInit("Hestrel", nullptr, &error));
    EXPECT_EQ(error, "no event loop to serve it");
    olvtest::PollWatcher watcher;
    SetDdeWatcher(&watcher);
    olvtest::PollWatcher otherLoop;
    // A second instance on its own loop holds the name first, so DdeInit fails.
    platform::dde::Instance other(nullptr, otherLoop);
    ASSERT_TRUE(other.RegisterService(other.CreateStringHandle("Hestrel")));
    EXPECT_FALSE(DdeInit("Hestrel", nullptr, &error));
    EXPECT_NE(error.find("another program serves it"), std::string::npos) << error;
    // The failure leaves no instance and no System topic behind.
    EXPECT_EQ(DdeInstance(), nullptr);
    EXPECT_FALSE(DdeFindTopic("System"));
    // Cleared so later tests start without a watcher.
    SetDdeWatcher(nullptr);
}

}  // namespace

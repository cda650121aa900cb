/*
 * A DDE server layer over platform::dde. One process-wide ServerState holds the instance, the
 * registered service name, the topics with their items and execute commands, and the open
 * conversations. DdeInit creates the instance with DdeCallback, which keeps track of conversations
 * and answers wildcard connects from the topic list. It sends connect, execute, request, poke and
 * advise transactions to the topic's or item's handlers, and passes everything else, and unknown
 * topics, to the application callback. Topics that have commands but no execute handler run
 * execute text through DdeParseCommand, where a Result command sends the command answers into a
 * one-use item. Names compare without case.
 */
#include "comm/dde_server.h"

#include <algorithm>
#include <cstring>

#include "platform/strings/ascii.h"

namespace comm {

namespace {

namespace pd = platform::dde;

// resultItem is the item that this conversation's Result command made.
struct Conversation {
    HCONV conv = 0;
    std::string topic;
    std::string resultItem;  // empty: none
};

// executing is set by RunExecute for the length of a run, so ResultCommand knows which
// conversation issued it.
struct ServerState {
    pd::IFdWatcher* watcher = nullptr;
    std::unique_ptr<pd::Instance> instance;
    std::string service;
    DdeAppCallback app;
    // FindOrAdd inserts at the head, so the Topics item lists the newest topic first.
    std::vector<std::unique_ptr<DdeTopic>> topics;  // newest first
    std::vector<Conversation> convs;                // newest first
    HCONV executing = 0;                            // the conversation whose execute runs
};

ServerState& S() {
    static ServerState s;
    return s;
}

constexpr const char* kSystem = "System";
constexpr const char* kResult = "Result";

using platform::EqualsNoCase;

// Gives an empty string while no instance exists.
std::string Text(HSZ hsz) { return S().instance ? S().instance->QueryString(hsz) : std::string(); }

template <class T>
T* FindNamed(const std::vector<std::unique_ptr<T>>& list, std::string_view name) {
    for (const auto& p : list)
        if (EqualsNoCase(p->name, name)) return p.get();
    return nullptr;
}

// The entry of that name (made at the head of the list when missing), and whether it is new.
template <class T>
std::pair<T*, bool> FindOrAdd(std::vector<std::unique_ptr<T>>& list, const std::string& name) {
    if (T* found = FindNamed(list, name)) return {found, false};
    // The entries are unique_ptr, so pointers to other entries stay valid when the vector grows.
    list.insert(list.begin(), std::make_unique<T>());
    list.front()->name = name;
    return {list.front().get(), true};
}

template <class T>
bool RemoveNamed(std::vector<std::unique_ptr<T>>& list, std::string_view name) {
    auto it =
        std::find_if(list.begin(), list.end(), [&](const auto& p) { return EqualsNoCase(p->name, name); });
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

Conversation* FindConv(HCONV conv) {
    for (Conversation& c : S().convs)
        if (c.conv == conv) return &c;
    return nullptr;
}

// Names joined by TAB.
template <class List>
std::string TabList(const List& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += '\t';
        out += n;
    }
    return out;
}

std::string ItemNames(const DdeTopic& t) {
    std::vector<std::string> names;
    for (const auto& i : t.items) names.push_back(i->name);
    return TabList(names);
}

// Collects the distinct names of every format of every item in the given topics, keeping at most
// 127 names.
std::string FormatNames(const std::vector<const DdeTopic*>& topics) {
    std::vector<std::string> names;
    for (const DdeTopic* t : topics)
        for (const auto& i : t->items)
            for (uint32_t f : i->formats) {
                std::string n = DdeFormatName(f);
                if (names.size() < 127 && std::find(names.begin(), names.end(), n) == names.end())
                    names.push_back(std::move(n));
            }
    return TabList(names);
}

// The System items and the TopicItemList and Formats of every topic.
HDDEDATA SystemRequest(uint32_t, HSZ topic, HSZ item) {
    const DdeTopic* t = DdeFindTopic(Text(topic));
    if (!t) return nullptr;
    const std::string name = Text(item);
    const bool system = EqualsNoCase(t->name, kSystem);
    if (EqualsNoCase(name, "Topics")) {
        std::vector<std::string> names;
        for (const auto& p : S().topics) names.push_back(p->name);
        return DdeTextData(TabList(names));
    }
    if (EqualsNoCase(name, "SysItems") || EqualsNoCase(name, "TopicItemList"))
        return DdeTextData(ItemNames(*t));
    if (EqualsNoCase(name, "Formats")) {
        std::vector<const DdeTopic*> topics;
        if (system)
            for (const auto& p : S().topics) topics.push_back(p.get());
        else
            topics.push_back(t);
        return DdeTextData(FormatNames(topics));
    }
    if (EqualsNoCase(name, "Protocols")) return DdeTextData("Execute Control 1");
    return nullptr;
}

// Does nothing unless the conversation has a result item. Each call replaces the stored data, so
// only the last answer is kept.
void StoreResult(HCONV conv, const char* text) {
    Conversation* c = FindConv(conv);
    if (!c || c->resultItem.empty()) return;
    if (DdeItem* item = DdeFindItem(c->topic, c->resultItem)) item->result = DdeTextData(text);
}

// The Result command: the conversation's answers go to an item of the given name.
bool ResultCommand(const std::string& topic, const std::string&, char* result, std::size_t, int argc,
                   const char* const* argv) {
    Conversation* c = FindConv(S().executing);
    // An empty name would be an item that no conversation owns, and so never goes.
    if (!c || argc != 1 || !*argv[0] || !EqualsNoCase(c->topic, topic)) return false;
    DdeTopic* t = DdeFindTopic(topic);
    if (!t) return false;
    // Only an item of its own may be replaced: a name taken by another item is refused.
    DdeItem* existing = FindNamed(t->items, argv[0]);
    if (existing && !(existing->isResult && EqualsNoCase(existing->name, c->resultItem))) {
        DdeCopyResult(result, kDdeResultSize, "Item Exists");
        return false;
    }
    // The earlier item is removed first, so a conversation holds at most one result item.
    if (!c->resultItem.empty()) DdeRemoveItem(topic, c->resultItem);
    DdeItem* item = DdeAddItem(topic, argv[0], {pd::CF_TEXT}, nullptr, nullptr);
    if (!item) return false;
    item->isResult = true;
    c->resultItem = item->name;
    return true;
}

// Runs an execute text on a topic's commands for one conversation.
bool RunExecute(DdeTopic& topic, HCONV conv, const HDDEDATA& data) {
    // The text ends at its first NUL or at its end.
    std::string text = data ? *data : std::string();
    // Truncates the text at its first NUL.
    text.resize(std::strlen(text.c_str()));
    const std::string topicName = topic.name;
    // Looks the topic up again on every call, because an earlier command may have removed it. It
    // gives the parser the registered spelling of the name and the argument limits.
    const DdeCommandLookup lookup = [&](std::string_view name, std::string& registered, int& min, int& max) {
        DdeTopic* t = DdeFindTopic(topicName);
        const DdeExecCommand* cmd = t ? FindNamed(t->commands, name) : nullptr;
        if (!cmd) return false;
        registered = cmd->name;
        min = cmd->minArgs;
        max = cmd->maxArgs;
        return true;
    };
    std::string_view rest = text;
    auto blank = [](std::string_view s) { return std::all_of(s.begin(), s.end(), platform::IsAsciiSpace); };
    // Saves the outer value and restores it, so an execute started from inside a command leaves
    // the right conversation marked when it returns.
    const HCONV outer = S().executing;
    S().executing = conv;
    bool ok = true;
    // Runs one bracketed command per pass until only blanks remain. DdeParseCommand advances rest
    // only when it succeeds.
    while (!blank(rest)) {
        char result[kDdeResultSize];
        DdeParsedCommand parsed;
        const std::string error = DdeParseCommand(rest, lookup, parsed);
        // The parse error text becomes the result, and the rest of the text is skipped.
        if (!error.empty()) {
            DdeCopyResult(result, kDdeResultSize, error);
            StoreResult(conv, result);
            ok = false;
            break;
        }
        DdeTopic* t = DdeFindTopic(topicName);
        const DdeExecCommand* cmd = t ? FindNamed(t->commands, parsed.name) : nullptr;
        if (!cmd) {
            ok = false;
            break;
        }
        // Copies: the command may remove its own topic, and with it the command record.
        const DdeCommandFn fn = cmd->function;
        std::vector<const char*> argv;
        for (const std::string& a : parsed.args) argv.push_back(a.c_str());
        // The result defaults to the command name; the function may overwrite it.
        DdeCopyResult(result, kDdeResultSize, parsed.name);
        // A command with no function counts as failed.
        const bool done = fn && fn(topicName, parsed.name, result, sizeof result,
                                   static_cast<int>(argv.size()), argv.data());
        // Ensures a NUL terminator even if the function filled the whole buffer.
        result[sizeof result - 1] = '\0';
        StoreResult(conv, result);
        if (!done) {
            ok = false;
            break;
        }
        // A topic removed meanwhile has ended this conversation: nothing more of the text runs.
        Conversation* c = FindConv(conv);
        // This early stop still counts the execute as succeeded.
        if (!c || !EqualsNoCase(c->topic, topicName)) break;
    }
    S().executing = outer;
    return ok;
}

pd::DdeReply AppOr0(const pd::Transaction& t) { return S().app ? S().app(t) : pd::DdeReply{}; }

bool HasFormat(const DdeItem& item, uint32_t format) {
    return std::find(item.formats.begin(), item.formats.end(), format) != item.formats.end();
}

}  // namespace

void SetDdeWatcher(platform::dde::IFdWatcher* watcher) { S().watcher = watcher; }

// The data includes the terminating NUL. For example, "ab" gives 3 bytes.
HDDEDATA DdeTextData(const std::string& text) {
    return pd::CreateDataHandle(std::string_view(text.c_str(), text.size() + 1));
}

// Truncates to size-1 characters and then adds the NUL. For example, size 4 with "hello" gives
// "hel".
void DdeCopyResult(char* result, std::size_t size, std::string_view text) {
    if (size == 0) return;
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(result, text.data(), n);
    result[n] = '\0';
}

platform::dde::Instance* DdeInstance() { return S().instance.get(); }

// Allows one instance at a time and needs the watcher from SetDdeWatcher. The System items are
// added before the service is registered; if registration fails, DdeUninit removes them again.
bool DdeInit(const std::string& service, DdeAppCallback app, std::string* error) {
    ServerState& s = S();
    if (s.instance || !s.watcher) {
        if (error) *error = s.instance ? "already running" : "no event loop to serve it";
        return false;
    }
    s.instance = std::make_unique<pd::Instance>(DdeCallback, *s.watcher);
    s.service = service;
    s.app = std::move(app);
    for (const char* item : {"Topics", "SysItems", "TopicItemList", "Formats", "Protocols"})
        DdeAddItem(kSystem, item, {pd::CF_TEXT}, SystemRequest, nullptr);
    const HSZ hsz = s.instance->CreateStringHandle(service);
    const bool registered = s.instance->RegisterService(hsz, error);
    s.instance->FreeStringHandle(hsz);
    if (!registered) {
        DdeUninit();
        return false;
    }
    return true;
}

// Other topics stay registered. convs is cleared before the System topic is removed, so that
// removal disconnects nothing.
void DdeUninit() {
    ServerState& s = S();
    s.instance.reset();
    s.convs.clear();
    s.app = nullptr;
    s.service.clear();
    DdeRemoveTopic(kSystem);
}

const std::vector<std::unique_ptr<DdeTopic>>& DdeTopics() { return S().topics; }

DdeTopic* DdeFindTopic(std::string_view name) { return FindNamed(S().topics, name); }

DdeItem* DdeFindItem(std::string_view topic, std::string_view item) {
    DdeTopic* t = DdeFindTopic(topic);
    return t ? FindNamed(t->items, item) : nullptr;
}

// For an existing topic, the handlers are replaced and the items are kept. The two default items
// are added only when the topic is created.
DdeTopic* DdeAddTopic(const std::string& name, DdeTopicExecFn execute, DdeRequestFn request, DdePokeFn poke) {
    auto [t, added] = FindOrAdd(S().topics, name);
    t->execute = std::move(execute);
    t->request = std::move(request);
    t->poke = std::move(poke);
    if (added)
        for (const char* item : {"TopicItemList", "Formats"})
            DdeAddItem(name, item, {pd::CF_TEXT}, SystemRequest, nullptr);
    return t;
}

// Each conversation on the topic is disconnected and forgotten before the topic goes; its result
// items go with the topic's items.
bool DdeRemoveTopic(const std::string& name) {
    ServerState& s = S();
    auto it = std::find_if(s.topics.begin(), s.topics.end(),
                           [&](const auto& t) { return EqualsNoCase(t->name, name); });
    if (it == s.topics.end()) return false;
    // Its conversations end (after the reply of a transaction running on one of them).
    for (auto c = s.convs.begin(); c != s.convs.end();) {
        if (EqualsNoCase(c->topic, name)) {
            if (s.instance) s.instance->Disconnect(c->conv);
            c = s.convs.erase(c);
        } else {
            ++c;
        }
    }
    return RemoveNamed(s.topics, name);
}

// Creates the topic if it does not exist. Re-adding an item replaces its formats and handlers but
// keeps isResult and result.
DdeItem* DdeAddItem(const std::string& topic, const std::string& item, std::vector<uint32_t> formats,
                    DdeRequestFn request, DdePokeFn poke) {
    DdeTopic* t = DdeFindTopic(topic);
    if (!t) t = DdeAddTopic(topic);
    DdeItem* i = FindOrAdd(t->items, item).first;
    i->topic = t;
    i->formats = std::move(formats);
    i->request = std::move(request);
    i->poke = std::move(poke);
    return i;
}

bool DdeRemoveItem(const std::string& topic, const std::string& item) {
    DdeTopic* t = DdeFindTopic(topic);
    return t && RemoveNamed(t->items, item);
}

// The first new command on a topic also registers Result with exactly one argument. The recursion
// ends because that call names Result itself.
DdeExecCommand* DdeAddExecCommand(const std::string& topic, const std::string& command, DdeCommandFn function,
                                  int minArgs, int maxArgs) {
    DdeTopic* t = DdeFindTopic(topic);
    if (!t) t = DdeAddTopic(topic);
    auto [c, added] = FindOrAdd(t->commands, command);
    c->topic = t;
    c->function = std::move(function);
    c->minArgs = minArgs;
    c->maxArgs = maxArgs;
    if (added && !EqualsNoCase(command, kResult) && !FindNamed(t->commands, kResult))
        DdeAddExecCommand(topic, kResult, ResultCommand, 1, 1);
    return c;
}

bool DdeRemoveExecCommand(const std::string& topic, const std::string& command) {
    DdeTopic* t = DdeFindTopic(topic);
    return t && RemoveNamed(t->commands, command);
}

void DdePostAdvise(const DdeItem* item) {
    pd::Instance* inst = S().instance.get();
    if (!item || !inst) return;
    // The string handles exist only for this call and are freed after PostAdvise.
    const HSZ topic = inst->CreateStringHandle(item->topic->name);
    const HSZ name = inst->CreateStringHandle(item->name);
    inst->PostAdvise(topic, name);
    inst->FreeStringHandle(name);
    inst->FreeStringHandle(topic);
}

std::string DdeFormatName(uint32_t format) {
    // Formats 1..12 use their standard names; other numbers are looked up as clipboard format
    // names.
    if (format < 1 || format > 12) return pd::ClipboardFormatName(format);
    return pd::FormatName(format);
}

uint32_t DdeFormatFromName(std::string_view name) {
    for (uint32_t f = 1; f <= 12; ++f)
        if (EqualsNoCase(name, pd::FormatName(f))) return f;
    return pd::RegisterClipboardFormat(name);
}

platform::dde::DdeReply DdeCallback(const platform::dde::Transaction& t) {
    ServerState& s = S();
    switch (t.type) {
        case pd::XTYP_CONNECT_CONFIRM:
            // Records the new conversation with the topic named by hsz1.
            s.convs.insert(s.convs.begin(), Conversation{t.conv, Text(t.hsz1), {}});
            return {};
        case pd::XTYP_DISCONNECT: {
            auto it = std::find_if(s.convs.begin(), s.convs.end(),
                                   [&](const Conversation& c) { return c.conv == t.conv; });
            if (it == s.convs.end()) return {};
            // Its result item goes with it.
            const Conversation gone = *it;
            s.convs.erase(it);
            if (!gone.resultItem.empty()) DdeRemoveItem(gone.topic, gone.resultItem);
            return {};
        }
        case pd::XTYP_WILDCONNECT: {
            // A null hsz2 matches any service; otherwise only this service answers.
            if (t.hsz2 && !EqualsNoCase(Text(t.hsz2), s.service)) return {};
            std::vector<std::pair<HSZ, HSZ>> pairs;
            const HSZ service = s.instance ? s.instance->CreateStringHandle(s.service) : 0;
            std::vector<HSZ> made{service};
            for (const auto& topic : s.topics) {
                if (t.hsz1 && !EqualsNoCase(topic->name, Text(t.hsz1))) continue;
                const HSZ h = s.instance ? s.instance->CreateStringHandle(topic->name) : 0;
                made.push_back(h);
                pairs.emplace_back(service, h);
            }
            // A named topic that does not exist gives an empty reply. With no topic named, every
            // topic is listed, which may be no pairs at all.
            if (t.hsz1 && pairs.empty()) return {};
            pd::DdeReply r{0, pd::MakePairs(pairs)};
            // The handles stay readable until the reply is written: free them after it.
            if (s.instance)
                s.instance->Post([made] {
                    if (pd::Instance* inst = S().instance.get())
                        for (HSZ h : made) inst->FreeStringHandle(h);
                });
            return r;
        }
        case pd::XTYP_CONNECT:
        case pd::XTYP_EXECUTE:
        case pd::XTYP_REQUEST:
        case pd::XTYP_ADVREQ:
        case pd::XTYP_ADVSTART:
        case pd::XTYP_POKE:
        case pd::XTYP_ADVDATA:
            break;
        default:
            return AppOr0(t);
    }
    DdeTopic* topic = DdeFindTopic(Text(t.hsz1));
    if (!topic) return AppOr0(t);
    // A connect is accepted for any known topic.
    if (t.type == pd::XTYP_CONNECT) return {1, nullptr};
    if (t.type == pd::XTYP_EXECUTE) {
        bool ok = false;
        // A topic's own execute handler comes before its commands. With neither, the execute is
        // not acknowledged.
        if (topic->execute)
            ok = topic->execute(t.hsz1, t.data);
        else if (!topic->commands.empty())
            ok = RunExecute(*topic, t.conv, t.data);
        return {ok ? pd::DDE_FACK : 0, nullptr};
    }
    DdeItem* item = FindNamed(topic->items, Text(t.hsz2));
    // The item must exist and list the requested format; otherwise the reply is empty.
    if (!item || !HasFormat(*item, t.format)) return {};
    switch (t.type) {
        case pd::XTYP_ADVSTART:
            return {1, nullptr};
        case pd::XTYP_REQUEST:
        case pd::XTYP_ADVREQ: {
            // The item is used up by this one request. Each conversation that named it loses its
            // result item, so a later Result must create it anew.
            if (item->isResult) {
                // One request per Result command: the item goes, and the conversation has none.
                HDDEDATA data = item->result ? item->result : DdeTextData("");
                const std::string topicName = topic->name, itemName = item->name;
                for (Conversation& c : s.convs)
                    if (EqualsNoCase(c.topic, topicName) && EqualsNoCase(c.resultItem, itemName))
                        c.resultItem.clear();
                DdeRemoveItem(topicName, itemName);
                return {0, data};
            }
            // The item's handler comes first, then the topic's.
            const DdeRequestFn& fn = item->request ? item->request : topic->request;
            return {0, fn ? fn(t.format, t.hsz1, t.hsz2) : nullptr};
        }
        default: {  // POKE, ADVDATA
            const DdePokeFn fn = item->poke ? item->poke : topic->poke;
            if (!fn || !fn(t.format, t.hsz1, t.hsz2, t.data)) return {};
            // After a successful poke, advise links are notified. The item is looked up again
            // because the poke handler may have changed the items.
            DdePostAdvise(DdeFindItem(Text(t.hsz1), Text(t.hsz2)));
            return {pd::DDE_FACK, nullptr};
        }
    }
}

// ---------------------------------------------------------------- execute parser

namespace {

void SkipBlanks(std::string_view& s) {
    while (!s.empty() && platform::IsAsciiSpace(s.front())) s.remove_prefix(1);
}

// Unquoted arguments consist of letters, digits, '$', '.' and '_'.
bool UnquotedChar(char c) { return platform::IsAsciiAlnum(c) || c == '$' || c == '.' || c == '_'; }

// One argument (quoted or not) into `out`; `s` moves past it.
void ParseArgument(std::string_view& s, std::string& out) {
    const bool quoted = !s.empty() && s.front() == '"';
    if (quoted) s.remove_prefix(1);
    while (!s.empty()) {
        const char c = s.front();
        if (c == '\\') {
            s.remove_prefix(1);
            if (s.empty()) return;
            out += s.front();
        } else if (quoted && c == '"') {
            s.remove_prefix(1);
            // Two quote characters stand for one; one alone ends the argument.
            if (s.empty() || s.front() != '"') return;
            out += '"';
        } else if (quoted || UnquotedChar(c)) {
            out += c;
        } else {
            return;
        }
        s.remove_prefix(1);
    }
}

}  // namespace

// Parses "[Name(arg, ...)]" with optional blanks between the parts. The name is a letter followed
// by letters and digits. On success it returns an empty string and moves rest past the command and
// the blanks after it. On error it returns the message and leaves rest as it was. For example,
// "[Run(a,\"b c\")] [x]" gives Run with arguments a and "b c", and rest becomes "[x]".
std::string DdeParseCommand(std::string_view& rest, const DdeCommandLookup& lookup, DdeParsedCommand& out) {
    std::string_view s = rest;
    SkipBlanks(s);
    if (s.empty() || s.front() != '[') return "Missing '['";
    s.remove_prefix(1);
    SkipBlanks(s);
    std::size_t n = 0;
    if (!s.empty() && platform::IsAsciiAlpha(s.front()))
        while (n < s.size() && platform::IsAsciiAlnum(s[n])) ++n;
    int minArgs = 0, maxArgs = 0;
    if (n == 0 || !lookup(s.substr(0, n), out.name, minArgs, maxArgs)) return "Invalid Command";
    s.remove_prefix(n);
    out.args.clear();
    SkipBlanks(s);
    if (!s.empty() && s.front() == '(') {
        s.remove_prefix(1);
        SkipBlanks(s);
        // "()" and "( )" give no arguments, while "(,)" gives two empty ones.
        if (!s.empty() && s.front() == ')') {
            s.remove_prefix(1);
        } else {
            while (true) {
                // The cap is checked before each argument is read, so a (kDdeMaxArgs+1)th argument
                // is refused.
                if (out.args.size() == static_cast<std::size_t>(kDdeMaxArgs)) return "Too many arguments";
                SkipBlanks(s);
                out.args.emplace_back();
                ParseArgument(s, out.args.back());
                SkipBlanks(s);
                if (s.empty()) return "Missing ')'";
                if (s.front() == ')') {
                    s.remove_prefix(1);
                    break;
                }
                if (s.front() != ',') return "Missing ')'";
                s.remove_prefix(1);
            }
        }
    }
    SkipBlanks(s);
    if (s.empty() || s.front() != ']') return "Missing ']'";
    s.remove_prefix(1);
    const int argc = static_cast<int>(out.args.size());
    // The argument counts are checked only once the closing ']' has been read.
    if (argc < minArgs) return "Too few arguments";
    if (argc > maxArgs) return "Too many arguments";
    SkipBlanks(s);
    rest = s;
    return {};
}

}  // namespace comm

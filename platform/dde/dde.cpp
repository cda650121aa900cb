/*
 * Serves and reaches DDE-style conversations over Unix stream sockets, one socket per service name
 * in the folder from MakeSocketFolder, speaking newline-terminated text lines. Instance owns a
 * listening socket and its accepted conversations, all driven through an IFdWatcher. On readiness
 * OnReady reads input and splits it into lines; HandleLine turns each line into a Transaction for
 * the callback and queues the reply in the conversation's output buffer. Work that must not run
 * deep in a call stack, such as closing, delayed flushes and resumed line processing, goes through
 * Post, which wakes the loop over a socket pair. String handles are reference-counted atoms local
 * to the instance, and ClientConnection is the connecting side, with deadlines.
 */
#include "platform/dde/dde.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock/deadline.h"
#include "platform/fs/private_folder.h"
#include "platform/strings/ascii.h"

namespace platform {

namespace dde {

namespace {

// Used on both ends of the wake socket pair, so Post never blocks on a full buffer and RunPosted's
// drain loop ends.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// RegisterClipboardFormat never hands out numbers below this, so ClipboardFormatName returns empty
// for them.
constexpr uint32_t kFirstRegisteredFormat = 0xC000;

struct FormatRegistry {
    std::mutex lock;
    std::vector<std::string> names;  // format kFirstRegisteredFormat + index
};

// Built on first use and shared by all threads; its own lock guards the names.
FormatRegistry& Formats() {
    static FormatRegistry registry;
    return registry;
}

}  // namespace

// Case-insensitive: registering Text and TEXT gives the same number. Returns 0 for an empty name
// or once the numbers up to 0xFFFF are used up.
uint32_t RegisterClipboardFormat(std::string_view name) {
    if (name.empty()) return 0;
    FormatRegistry& r = Formats();
    std::lock_guard guard(r.lock);
    for (std::size_t i = 0; i < r.names.size(); ++i)
        if (EqualsNoCase(r.names[i], name)) return kFirstRegisteredFormat + static_cast<uint32_t>(i);
    // Allows at most 0xFFFF - 0xC000 + 1 = 16384 names, so the last number handed out is 0xFFFF.
    if (r.names.size() > 0xFFFF - kFirstRegisteredFormat) return 0;
    r.names.emplace_back(name);
    return kFirstRegisteredFormat + static_cast<uint32_t>(r.names.size() - 1);
}

std::string ClipboardFormatName(uint32_t format) {
    FormatRegistry& r = Formats();
    std::lock_guard guard(r.lock);
    if (format < kFirstRegisteredFormat || format - kFirstRegisteredFormat >= r.names.size()) return {};
    return r.names[format - kFirstRegisteredFormat];
}

// Lays the pairs out as raw HSZ values back to back, ending with a zero pair that ReadPairs stops
// at.
HDDEDATA MakePairs(const std::vector<std::pair<HSZ, HSZ>>& pairs) {
    std::string bytes;
    auto put = [&](HSZ h) { bytes.append(reinterpret_cast<const char*>(&h), sizeof h); };
    for (const auto& [a, b] : pairs) {
        put(a);
        put(b);
    }
    put(0);
    put(0);
    return CreateDataHandle(bytes);
}

// Reads whole pairs only. A trailing partial pair or a zero pair ends the list, and missing data
// gives an empty list.
std::vector<std::pair<HSZ, HSZ>> ReadPairs(const HDDEDATA& data) {
    std::vector<std::pair<HSZ, HSZ>> pairs;
    if (!data) return pairs;
    for (std::size_t at = 0; at + 2 * sizeof(HSZ) <= data->size(); at += 2 * sizeof(HSZ)) {
        HSZ a, b;
        std::memcpy(&a, data->data() + at, sizeof a);
        std::memcpy(&b, data->data() + at + sizeof a, sizeof b);
        if (a == 0 && b == 0) break;
        pairs.emplace_back(a, b);
    }
    return pairs;
}

// ---------------------------------------------------------------- socket folder

std::string ServiceFolder(std::string* error) { return MakeSocketFolder(SocketKind::Dde, error); }

// Refuses names that could leave the folder or be cut short by a NUL: empty, "." and "..", or any
// name containing a slash.
std::string ServiceSocketPath(std::string_view service, std::string* error) {
    if (service.empty() || service == "." || service == ".." || service.find('/') != std::string_view::npos ||
        service.find('\0') != std::string_view::npos) {
        if (error) *error = "bad service name";
        return {};
    }
    const std::string folder = ServiceFolder(error);
    if (folder.empty()) return {};
    return folder + "/" + std::string(service);
}

// Lists only entries that are sockets themselves, sorted by name; lstat does not follow links, and
// "." and ".." are not sockets, so they drop out.
std::vector<std::string> ListServices() {
    std::vector<std::string> names;
    const std::string folder = ServiceFolder();
    if (folder.empty()) return names;
    DIR* d = opendir(folder.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        struct stat st {};
        const std::string path = folder + "/" + e->d_name;
        if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------- instance

Instance::Instance(Callback callback, IFdWatcher& watcher)
    : m_callback(std::move(callback)), m_watcher(watcher), m_thread(std::this_thread::get_id()) {
    // Post writes wake-up bytes to [0] and the watcher reads them from [1]; the read end is
    // watched only if the pair was created.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_wakeFds) == 0) {
        SetNonBlocking(m_wakeFds[0]);
        SetNonBlocking(m_wakeFds[1]);
        m_watcher.Add(m_wakeFds[1], [this](bool, bool) { RunPosted(); });
    }
}

// Unregisters first so that no new connection arrives, then closes every conversation without
// telling the callback. The ids are copied because Close erases entries from m_convs.
Instance::~Instance() {
    if (m_service) UnregisterService(m_service);
    std::vector<HCONV> ids;
    for (const auto& [id, c] : m_convs) ids.push_back(id);
    for (HCONV id : ids) Close(id, false);
    if (m_wakeFds[1] >= 0) {
        m_watcher.Remove(m_wakeFds[1]);
        ::close(m_wakeFds[0]);
        ::close(m_wakeFds[1]);
    }
}

// Texts equal without regard to case share one handle and its reference count; a new text gets the
// next number from m_nextAtom.
HSZ Instance::CreateStringHandle(std::string_view text) {
    for (auto& [h, a] : m_atoms) {
        if (EqualsNoCase(a.text, text)) {
            ++a.refs;
            return h;
        }
    }
    const HSZ h = m_nextAtom++;
    m_atoms[h] = Atom{std::string(text), 1};
    return h;
}

// The atom is erased when its count reaches zero; an unknown handle is ignored.
void Instance::FreeStringHandle(HSZ hsz) {
    auto it = m_atoms.find(hsz);
    if (it != m_atoms.end() && --it->second.refs <= 0) m_atoms.erase(it);
}

void Instance::KeepStringHandle(HSZ hsz) {
    auto it = m_atoms.find(hsz);
    if (it != m_atoms.end()) ++it->second.refs;
}

std::string Instance::QueryString(HSZ hsz) const {
    auto it = m_atoms.find(hsz);
    return it == m_atoms.end() ? std::string() : it->second.text;
}

// Orders by upper-cased text; unequal handles never compare as 0.
int Instance::CmpStringHandles(HSZ a, HSZ b) const {
    if (a == b) return 0;
    return ToUpperAscii(QueryString(a)) < ToUpperAscii(QueryString(b)) ? -1 : 1;
}

// One service per instance. The path of the listening socket comes from the service name; on
// failure, error explains the errno.
bool Instance::RegisterService(HSZ service, std::string* error) {
    if (m_listenFd >= 0) {
        if (error) *error = "a service is registered already";
        return false;
    }
    const std::string path = ServiceSocketPath(QueryString(service), error);
    if (path.empty()) return false;
    const int fd = ListenPrivately(path, 16);
    if (fd < 0) {
        if (error) {
            struct stat st {};
            *error = errno == ENAMETOOLONG ? path + ": path too long"
                     : errno != EADDRINUSE ? path + ": " + std::strerror(errno)
                     // A socket somebody answers on is not ours; anything else is not a socket.
                     : ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)
                         ? path + ": another program serves it"
                         : path + ": exists and is not a socket";
        }
        return false;
    }
    m_listenFd = fd;
    m_listenPaused = false;
    // A descriptor held in reserve, so that Accept can still take and refuse one connection when
    // the process runs out of descriptors.
    if (m_spareFd < 0) m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_socketPath = path;
    m_service = service;
    // The instance keeps its own reference to the service handle, which UnregisterService frees.
    KeepStringHandle(service);
    m_watcher.Add(fd, [this](bool, bool) { Accept(); });
    return true;
}

// Only the registered service can be unregistered. The socket file is unlinked so the name is free
// for another server.
bool Instance::UnregisterService(HSZ service) {
    if (m_listenFd < 0 || CmpStringHandles(service, m_service) != 0) return false;
    m_watcher.Remove(m_listenFd);
    ::close(m_listenFd);
    unlink(m_socketPath.c_str());
    m_listenFd = -1;
    if (m_spareFd >= 0) ::close(m_spareFd);
    m_spareFd = -1;
    m_socketPath.clear();
    FreeStringHandle(m_service);
    m_service = 0;
    return true;
}

// Sends the error line without blocking and ignores the result, then closes the descriptor.
void Instance::Refuse(int fd, const char* line) {
    [[maybe_unused]] const ssize_t n = ::send(fd, line, std::strlen(line), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

// Takes pending connections until accept would block, making each a new Conv with its own watcher
// entry.
void Instance::Accept() {
    while (m_listenFd >= 0) {
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EMFILE && errno != ENFILE) return;
            // Out of descriptors, the connection would stay ready and the loop spin: the spare
            // one makes room to take it and turn it away.
            if (m_spareFd >= 0) {
                ::close(m_spareFd);
                const int shed = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                const int why = errno;
                if (shed >= 0) Refuse(shed, "ERR too many open files\n");
                m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                if (shed >= 0) continue;
                // accept fails so before it looks for a connection: none may be waiting.
                if (m_spareFd >= 0 && why != EMFILE && why != ENFILE) return;
            }
            // No spare either: stop listening until a conversation of ours closes.
            m_listenPaused = true;
            // Read interest on the listening socket is turned off here; Close turns it back on.
            m_watcher.SetInterest(m_listenFd, false, false);
            return;
        }
        // The limit is reported on stderr once per instance; each later connection gets an error
        // line and is closed.
        if (m_convs.size() >= kMaxConversations) {
            if (!m_toldFull) {
                m_toldFull = true;
                std::fprintf(
                    stderr,
                    "olvane: DDE service %s: %zu conversations open, further connections are refused\n",
                    QueryString(m_service).c_str(), kMaxConversations);
            }
            Refuse(fd, "ERR too many conversations\n");
            continue;
        }
        // Each connection takes the next id from m_nextConv, and the watcher callback captures
        // that id, not the pointer.
        auto c = std::make_unique<Conv>();
        c->id = m_nextConv++;
        c->fd = fd;
        const HCONV id = c->id;
        m_convs[id] = std::move(c);
        m_watcher.Add(fd, [this, id](bool r, bool w) { OnReady(id, r, w); });
    }
}

Instance::Conv* Instance::Find(HCONV id) {
    auto it = m_convs.find(id);
    return it == m_convs.end() ? nullptr : it->second.get();
}

// Writable readiness flushes pending output first, and the conversation is looked up again before
// any reading.
void Instance::OnReady(HCONV id, bool readable, bool writable) {
    Conv* c = Find(id);
    if (!c) return;
    if (writable) {
        Flush(*c);
        if (!(c = Find(id))) return;
    }
    if (!readable) return;
    // Lines wait while a transaction runs or the instance is held.
    if (LinesWait()) return Wait(*c);
    ReadInput(*c);
    ProcessLines(id);
}

// Records the conversation once in m_waitingConvs and, through Arm, turns off its read interest so
// the watcher stops reporting the same unread data.
void Instance::Wait(Conv& c) {
    if (!c.waiting) {
        c.waiting = true;
        m_waitingConvs.push_back(c.id);
    }
    Arm(c);
}

// Read interest is wanted only while the conversation can take more input. The watcher is called
// only when the wanted interest differs from what was last set.
void Instance::Arm(Conv& c) {
    const bool read = !c.waiting && !c.closing && !c.eof && !c.broken;
    if (read == c.readArmed && c.wantWrite == c.writeArmed) return;
    c.readArmed = read;
    c.writeArmed = c.wantWrite;
    m_watcher.SetInterest(c.fd, read, c.wantWrite);
}

// Reads until the socket would block, until end of file or an error (both mark eof), or until the
// buffer holds more than a full line.
void Instance::ReadInput(Conv& c) {
    char buf[16384];
    while (!c.eof && !c.closing) {
        const ssize_t n = ::read(c.fd, buf, sizeof buf);
        if (n > 0) {
            c.in.append(buf, static_cast<std::size_t>(n));
            // Enough for a whole line and more: the rest waits in the socket.
            if (c.in.size() > kMaxLine + 1) return;
            continue;
        }
        // Errors other than would-block and EINTR are treated like end of file.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) c.eof = true;
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

// Handles complete lines one at a time, looking the conversation up afresh each round because the
// callback may close it.
void Instance::ProcessLines(HCONV id) {
    while (true) {
        Conv* c = Find(id);
        if (!c || c->closing) return;
        if (LinesWait()) return Wait(*c);
        const std::size_t lf = c->in.find('\n');
        // A newline beyond kMaxLine, or more than kMaxLine buffered without one, ends the
        // conversation with an error. At end of file, an unterminated fragment is left unhandled
        // and the conversation closes once its output is sent.
        if (lf == std::string::npos || lf > kMaxLine) {
            if (c->in.size() > kMaxLine) {
                c->in.clear();
                c->closing = true;
                Queue(*c, "ERR line too long\n");
            } else if (c->eof) {
                c->closing = true;
                Flush(*c);
            }
            return;
        }
        std::string line = c->in.substr(0, lf);
        c->in.erase(0, lf + 1);
        HandleLine(*c, line);
        AfterTransaction();
    }
}

DdeReply Instance::Call(const Transaction& t) {
    // Lines of every client wait while the callback runs (it may open a modal box); each
    // conversation is stopped only when its socket turns out to have something meanwhile.
    ++m_busy;
    // A default DdeReply is returned when no callback is set.
    DdeReply r = m_callback ? m_callback(t) : DdeReply{};
    --m_busy;
    return r;
}

// Splits the line into fields, then dispatches on the verb. TOPICS and CONNECT work without a
// topic; the verbs in kVerbs need CONNECT first. Replies go through reply, which finds the
// conversation again because a callback may have closed it.
void Instance::HandleLine(Conv& c, std::string_view line) {
    const HCONV id = c.id;
    auto fields = SplitLine(line);
    if (!fields) return Queue(c, "ERR malformed line\n");
    std::vector<std::string>& f = *fields;
    const std::string verb = f[0];
    const std::size_t args = f.size() - 1;
    auto reply = [&](const std::string& text) {
        if (Conv* now = Find(id)) Queue(*now, text);
    };

    if (verb == "TOPICS") {
        if (args > 1) return reply("ERR usage: TOPICS [topic]\n");
        // Topic 0 asks for all topics.
        const HSZ topic = args ? CreateStringHandle(f[1]) : 0;
        const DdeReply r = Call({XTYP_WILDCONNECT, 0, 0, topic, m_service, nullptr});
        std::vector<std::string> out{"TOPICS"};
        // Takes the topic names from the pairs the callback returned; the service half is not
        // used.
        for (const auto& [service, t] : ReadPairs(r.data)) out.push_back(QueryString(t));
        if (topic) FreeStringHandle(topic);
        return reply(JoinLine(out));
    }
    if (verb == "CONNECT") {
        if (args != 1) return reply("ERR usage: CONNECT topic\n");
        if (c.connected) return reply("ERR already connected\n");
        const HSZ topic = CreateStringHandle(f[1]);
        // A zero value from XTYP_CONNECT refuses the connection, and the topic handle is freed. On
        // acceptance the conversation keeps that reference until Close.
        if (Call({XTYP_CONNECT, 0, 0, topic, m_service, nullptr}).value == 0) {
            FreeStringHandle(topic);
            return reply("NACK\n");
        }
        Conv* now = Find(id);
        if (!now) return FreeStringHandle(topic);
        now->topic = topic;
        now->connected = true;
        Call({XTYP_CONNECT_CONFIRM, 0, id, topic, m_service, nullptr});
        return reply("ACK\n");
    }

    struct Verb {
        const char* name;
        std::size_t args;
        const char* usage;
    };
    // The exact count of fields after each verb; a wrong count gets that verb's usage line.
    static const Verb kVerbs[] = {
        {"REQUEST", 2, "ERR usage: REQUEST fmt item\n"}, {"POKE", 3, "ERR usage: POKE fmt item bytes\n"},
        {"EXECUTE", 1, "ERR usage: EXECUTE bytes\n"},    {"ADVSTART", 2, "ERR usage: ADVSTART fmt item\n"},
        {"ADVSTOP", 2, "ERR usage: ADVSTOP fmt item\n"},
    };
    const Verb* v = nullptr;
    for (const Verb& k : kVerbs)
        if (verb == k.name) v = &k;
    if (!v) return reply("ERR unknown request\n");
    if (args != v->args) return reply(v->usage);
    if (!c.connected) return reply("ERR not connected\n");
    const HSZ topic = c.topic;

    if (verb == "EXECUTE") {
        // The command text goes to the callback as data; a DDE_FACK value gives ACK.
        const DdeReply r = Call({XTYP_EXECUTE, 0, id, topic, 0, CreateDataHandle(f[1])});
        return reply(r.value == DDE_FACK ? "ACK\n" : "NACK\n");
    }
    const uint32_t format = FormatFromName(f[1]);
    if (format == 0) return reply("ERR unknown format\n");
    // The item handle is held for this line only and freed at the end; ADVSTART takes an extra
    // reference for the link.
    const HSZ item = CreateStringHandle(f[2]);
    std::string answer;
    if (verb == "REQUEST") {
        const DdeReply r = Call({XTYP_REQUEST, format, id, topic, item, nullptr});
        answer = r.data ? JoinLine({"DATA", FormatName(format), *r.data}) : "NACK\n";
    } else if (verb == "POKE") {
        const DdeReply r = Call({XTYP_POKE, format, id, topic, item, CreateDataHandle(f[3])});
        answer = r.value == DDE_FACK ? "ACK\n" : "NACK\n";
    } else if (verb == "ADVSTART") {
        Conv* now = Find(id);
        const bool known = now && std::any_of(now->links.begin(), now->links.end(), [&](const Link& l) {
                               return l.format == format && l.item == item;
                           });
        // A link already present is acknowledged without calling back; otherwise the callback must
        // return nonzero to start it.
        if (known || Call({XTYP_ADVSTART, format, id, topic, item, nullptr}).value == 0) {
            answer = known ? "ACK\n" : "NACK\n";
        } else if ((now = Find(id))) {
            KeepStringHandle(item);
            now->links.push_back({format, item, f[2]});
            answer = "ACK\n";
        }
    } else {  // ADVSTOP
        Conv* now = Find(id);
        auto it = now ? std::find_if(now->links.begin(), now->links.end(),
                                     [&](const Link& l) { return l.format == format && l.item == item; })
                      : std::vector<Link>::iterator();
        // The link's own reference is dropped before the callback is told.
        if (now && it != now->links.end()) {
            FreeStringHandle(it->item);
            now->links.erase(it);
            Call({XTYP_ADVSTOP, format, id, topic, item, nullptr});
            answer = "ACK\n";
        } else {
            answer = "NACK\n";
        }
    }
    FreeStringHandle(item);
    reply(answer);
}

// Finds every link for this topic and item on connected conversations that are not closing, asks
// the callback once per link for the current data, and buffers the ADVISE line. It returns true on
// every path.
bool Instance::PostAdvise(HSZ topic, HSZ item) {
    std::vector<std::pair<HCONV, Link>> targets;
    for (const auto& [id, c] : m_convs) {
        if (!c->connected || c->closing || c->topic != topic) continue;
        for (const Link& l : c->links)
            if (l.item == item) targets.emplace_back(id, l);
    }
    // The data is collected now, the caller (who may hold a lock over it) waiting; the lines are
    // written from the event loop.
    for (const auto& [id, l] : targets) {
        // An earlier callback in this loop may have closed this conversation.
        if (!Find(id)) continue;
        const DdeReply r = Call({XTYP_ADVREQ, l.format, id, topic, item, nullptr});
        if (!r.data) continue;
        m_deferred.emplace_back(id, JoinLine({"ADVISE", FormatName(l.format), l.itemName, *r.data}));
    }
    // Inside a transaction its end takes them, after its reply.
    if (m_busy) return true;
    std::vector<std::pair<HCONV, std::string>> lines;
    // Outside a transaction the lines are appended now, but they are written from a posted flush.
    lines.swap(m_deferred);
    for (auto& [id, line] : lines)
        if (Conv* c = Find(id); c && !c->broken) {
            c->out += line;
            FlushLater(id);
        }
    return true;
}

// Collects ids and keeps at most one flush task posted at a time; ids added before it runs are
// flushed with it.
void Instance::FlushLater(HCONV id) {
    m_flushLater.push_back(id);
    if (m_flushPosted) return;
    m_flushPosted = true;
    Post([this] {
        m_flushPosted = false;
        std::vector<HCONV> ids;
        ids.swap(m_flushLater);
        for (HCONV id : ids)
            if (Conv* c = Find(id)) Flush(*c);
    });
}

// Clearing connected first means the later Close does not send XTYP_DISCONNECT; closing stops
// further lines. Inside a transaction the flush is left to AfterTransaction or the posted task.
bool Instance::Disconnect(HCONV id) {
    Conv* c = Find(id);
    if (!c) return false;
    c->connected = false;
    c->closing = true;
    if (m_busy)
        FlushLater(id);
    else
        Flush(*c);
    return true;
}

// While held, arriving lines are parked as during a transaction; releasing outside a transaction
// resumes them at once.
void Instance::SetHeld(bool held) {
    if (held == m_held) return;
    m_held = held;
    // Inside a transaction its own end takes the waiting lines.
    if (!m_busy && !held) AfterTransaction();
}

// Appends the line and tries to send it right away.
void Instance::Queue(Conv& c, const std::string& line) {
    if (c.fd < 0) return;
    c.out += line;
    Flush(c);
}

// Sends as much as the socket takes. Would-block leaves the rest and asks for write readiness; any
// other error marks the conversation broken and drops its output.
void Instance::Flush(Conv& c) {
    while (!c.out.empty() && !c.broken) {
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        c.broken = true;  // the other side is gone
    }
    // A client that does not read is dropped rather than let it hold the program back.
    if (c.out.size() > kMaxPendingOutput) c.broken = true;
    if (c.broken) c.out.clear();
    c.wantWrite = !c.out.empty();
    Arm(c);
    // A broken conversation, or a closing one with everything sent, is closed by a posted task,
    // which tells the callback only if the conversation is still connected.
    if (c.broken || (c.closing && c.out.empty())) {
        // Closed from the event loop, so that no caller up the stack loses its conversation.
        const HCONV id = c.id;
        Post([this, id] {
            if (Conv* now = Find(id)) Close(id, now->connected);
        });
    }
}

// Removes the conversation from the map before anything else, so callbacks run here cannot find
// it. It then releases the descriptor, resumes a paused listener, tells the callback when asked,
// and frees the topic and link handles.
void Instance::Close(HCONV id, bool tell) {
    auto it = m_convs.find(id);
    if (it == m_convs.end()) return;
    std::unique_ptr<Conv> c = std::move(it->second);
    m_convs.erase(it);
    m_watcher.Remove(c->fd);
    ::close(c->fd);
    if (m_listenPaused && m_listenFd >= 0) {
        // A descriptor is free again: take the connections that waited.
        m_listenPaused = false;
        // The spare is reopened first, so a later shortage can be handled again.
        if (m_spareFd < 0) m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        m_watcher.SetInterest(m_listenFd, true, false);
    }
    if (tell && c->connected) Call({XTYP_DISCONNECT, 0, id, c->topic, 0, nullptr});
    for (const Link& l : c->links) FreeStringHandle(l.item);
    if (c->topic) FreeStringHandle(c->topic);
}

// Runs only at the outermost end of a transaction. Buffered advises and delayed flushes are sent
// first. Then, unless the instance is held, every waiting conversation gets its read interest
// back, and one that already has a line, end of file or an over-long buffer gets a posted
// ProcessLines.
void Instance::AfterTransaction() {
    if (m_busy) return;
    // Advises posted during the transaction follow its reply.
    std::vector<std::pair<HCONV, std::string>> deferred;
    deferred.swap(m_deferred);
    std::vector<HCONV> flush;
    for (auto& [id, line] : deferred)
        if (Conv* c = Find(id)) {
            c->out += line;
            flush.push_back(id);
        }
    flush.insert(flush.end(), m_flushLater.begin(), m_flushLater.end());
    m_flushLater.clear();
    for (HCONV id : flush)
        if (Conv* c = Find(id)) Flush(*c);
    if (m_held) return;
    // Lines that waited are taken now, one conversation at a time.
    std::vector<HCONV> waited;
    waited.swap(m_waitingConvs);
    for (HCONV id : waited) {
        Conv* c = Find(id);
        if (!c) continue;
        c->waiting = false;
        Arm(*c);
        if (!c->closing && (c->in.find('\n') != std::string::npos || c->in.size() > kMaxLine || c->eof)) {
            Post([this, id] {
                if (Find(id)) ProcessLines(id);
            });
        }
    }
}

// The queue is locked and one byte is written to the wake socket. If the buffer is full the byte
// is dropped, but unread bytes already keep the loop awake.
void Instance::Post(std::function<void()> fn) {
    {
        std::lock_guard lock(m_postLock);
        m_posted.push_back(std::move(fn));
    }
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFds[0], &byte, 1);
}

// Drains every wake byte first, then swaps the queue out under the lock and runs the tasks without
// it, so a task may post again; those tasks run on the next wake.
void Instance::RunPosted() {
    char buf[256];
    while (::read(m_wakeFds[1], buf, sizeof buf) > 0) {
    }
    std::vector<std::function<void()>> posted;
    {
        std::lock_guard lock(m_postLock);
        posted.swap(m_posted);
    }
    for (auto& fn : posted) fn();
}

// ---------------------------------------------------------------- client

ClientConnection::~ClientConnection() {
    if (m_fd >= 0) ::close(m_fd);
}

namespace {
// The deadline `timeoutMs` from now; negative: none.
Deadline DeadlineAfter(int timeoutMs) {
    // Example: 500 gives now plus half a second, and -1 gives Deadline::max, which never passes.
    return timeoutMs >= 0 ? DeadlineNow() + std::chrono::milliseconds(timeoutMs) : Deadline::max();
}
}  // namespace

// Connects before the deadline; on failure the descriptor is closed and m_fd is reset to -1.
bool ClientConnection::Open(const std::string& path, std::string* error, int timeoutMs) {
    sockaddr_un addr;
    if (!UnixSocketAddress(path, addr)) {
        if (error) *error = path + ": path too long";
        return false;
    }
    // A service whose loop stands still leaves its queue full: the connect would wait for ever.
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || !ConnectBefore(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr,
                                   DeadlineAfter(timeoutMs), m_sendMs)) {
        if (error) *error = path + ": " + std::strerror(errno);
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

// Appends the newline and sends the whole line before the deadline; timedOut tells a timeout apart
// from other failures.
bool ClientConnection::SendLine(std::string_view line, int timeoutMs, bool* timedOut) {
    std::string data(line);
    data += '\n';
    const bool sent = SendBefore(m_fd, data.data(), data.size(), DeadlineAfter(timeoutMs), m_sendMs);
    if (timedOut) *timedOut = !sent && errno == ETIMEDOUT;
    return sent;
}

// Returns a buffered line first, otherwise polls and reads until a newline arrives. It fails on
// end of file, an error, more than kMaxLine buffered without a newline, or the deadline. Data
// after the newline stays in m_in for the next call.
bool ClientConnection::ReadLine(std::string& line, int timeoutMs, bool* timedOut) {
    if (timedOut) *timedOut = false;
    const Deadline deadline = DeadlineAfter(timeoutMs);
    while (true) {
        const std::size_t lf = m_in.find('\n');
        if (lf != std::string::npos) {
            line = m_in.substr(0, lf);
            m_in.erase(0, lf + 1);
            return true;
        }
        if (m_in.size() > kMaxLine) return false;
        pollfd p{m_fd, POLLIN, 0};
        const int n = poll(&p, 1, MsLeft(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            // poll's timer may end a little before the deadline: the clock decides.
            if (DeadlineNow() < deadline) continue;
            if (timedOut) *timedOut = true;
            return false;
        }
        char buf[16384];
        const ssize_t got = ::read(m_fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        m_in.append(buf, static_cast<std::size_t>(got));
    }
}

}  // namespace dde

}  // namespace platform

// Our DDE management library: one server instance with its transaction callback, string and
// data handles, the name service, hot links and conversations, carried over one Unix socket per
// service (one connection per conversation, the line protocol of platform/dde/wire.h).
//
// Threading: everything but Post runs on the thread that made the instance (the UI thread); the
// event loop tells the instance about its sockets through an IFdWatcher. One transaction runs at a
// time: lines that arrive while one runs (a modal box inside it) wait until it has returned, and
// likewise while the instance is held. A transaction costs the same however many conversations
// are open: only a conversation whose lines had to wait has its socket watch changed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/dde/wire.h"

namespace platform {

namespace dde {

using HSZ = uint32_t;    // string handle; 0 none
using HCONV = uint32_t;  // conversation handle; 0 none
// A data handle is its bytes; null is "no data".
using HDDEDATA = std::shared_ptr<const std::string>;

inline HDDEDATA CreateDataHandle(std::string_view bytes) {
    return std::make_shared<const std::string>(bytes);
}

enum TransactionType : uint32_t {
    XTYP_CONNECT = 1,
    XTYP_CONNECT_CONFIRM,
    XTYP_DISCONNECT,
    XTYP_WILDCONNECT,
    XTYP_EXECUTE,
    XTYP_REQUEST,
    XTYP_ADVREQ,
    XTYP_ADVSTART,
    XTYP_ADVSTOP,
    XTYP_POKE,
    XTYP_ADVDATA,
};
inline constexpr uint32_t DDE_FACK = 0x8000;

// What a transaction answers: a value (1 accepted, DDE_FACK processed, 0 refused) or data.
struct DdeReply {
    uint32_t value = 0;
    HDDEDATA data;
};

// One transaction: hsz1 is the topic, hsz2 the item (XTYP_CONNECT and XTYP_WILDCONNECT: the
// service). A WILDCONNECT answers data holding (service, topic) handle pairs, 4 bytes each in
// host order, ended by a pair of zeros.
struct Transaction {
    uint32_t type = 0;
    uint32_t format = 0;
    HCONV conv = 0;
    HSZ hsz1 = 0;
    HSZ hsz2 = 0;
    HDDEDATA data;
};
using Callback = std::function<DdeReply(const Transaction&)>;

// The process's registered clipboard formats (0xC000-0xFFFF): a name (without regard to case)
// gets the same format every time; 0 for an empty name or when the range is used up.
uint32_t RegisterClipboardFormat(std::string_view name);
// The name a format was registered with; empty for any other format.
std::string ClipboardFormatName(uint32_t format);

// Reads (and encodes) the HSZ pairs of a WILDCONNECT answer.
HDDEDATA MakePairs(const std::vector<std::pair<HSZ, HSZ>>& pairs);
std::vector<std::pair<HSZ, HSZ>> ReadPairs(const HDDEDATA& data);

// How the instance asks the event loop to watch a socket. `ready` is called on the instance's
// thread when the socket can be read (or written, while writing is asked for).
class IFdWatcher {
public:
    virtual ~IFdWatcher() = default;
    virtual void Add(int fd, std::function<void(bool readable, bool writable)> ready) = 0;
    virtual void SetInterest(int fd, bool read, bool write) = 0;
    virtual void Remove(int fd) = 0;
};

// The folder of the service sockets: $XDG_RUNTIME_DIR/dde, else "dde" in the user's own socket
// folder (platform::SocketFolder), made private as MakePrivateFolder does; empty with a reason
// when it is no folder of this user.
std::string ServiceFolder(std::string* error = nullptr);
// The socket of a service in that folder; empty when there is no folder or the name cannot be a
// file name.
std::string ServiceSocketPath(std::string_view service, std::string* error = nullptr);

// Conversations one instance serves at once. Every conversation is a descriptor and every advise
// is a line to each of them: 256 keep the program well inside the usual limit of 1,024 open files
// (the link, project files and the display need theirs) and an advise to all of them inside a few
// milliseconds. A connection beyond it is answered "ERR too many conversations" and closed.
inline constexpr std::size_t kMaxConversations = 256;

class Instance {
public:
    Instance(Callback callback, IFdWatcher& watcher);
    // DdeUninitialize: unregisters every service and closes every conversation.
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // String handles: the same text (without regard to case) gives the same handle, counted.
    HSZ CreateStringHandle(std::string_view text);
    void FreeStringHandle(HSZ hsz);
    void KeepStringHandle(HSZ hsz);
    std::string QueryString(HSZ hsz) const;
    // 0 when both name the same text without regard to case.
    int CmpStringHandles(HSZ a, HSZ b) const;

    // DNS_REGISTER: listens on the service's socket (a stale socket is replaced; a live one of
    // another program refuses, with the reason in `error`). DNS_UNREGISTER: closes and unlinks it.
    bool RegisterService(HSZ service, std::string* error = nullptr);
    bool UnregisterService(HSZ service);
    const std::string& SocketPath() const { return m_socketPath; }

    // Sends every conversation on the topic with a hot link on the item an ADVISE line with the
    // data its XTYP_ADVREQ answers now. The lines are written from the event loop once the caller
    // has returned (so not under a lock the caller holds); posted inside a transaction, they
    // follow its reply.
    bool PostAdvise(HSZ topic, HSZ item);
    // Ends a conversation from this side (no XTYP_DISCONNECT comes back). Inside a transaction on
    // it, the conversation ends after its reply has been written.
    bool Disconnect(HCONV conv);
    // While held (a box or dialog of the program is open), client lines and new connections wait
    // as they do during a transaction; advises and replies already due still go out. Releasing
    // takes the lines that waited.
    void SetHeld(bool held);

    // Runs fn on the instance's thread soon; callable from any thread.
    void Post(std::function<void()> fn);
    bool OnInstanceThread() const { return std::this_thread::get_id() == m_thread; }

    // Conversations open (for tests).
    std::size_t ConversationCount() const { return m_convs.size(); }

private:
    struct Link {
        uint32_t format;
        HSZ item;
        std::string itemName;  // as the client spelt it
    };
    struct Conv {
        HCONV id = 0;
        int fd = -1;
        std::string in;
        std::string out;
        HSZ topic = 0;
        bool connected = false;
        bool closing = false;  // ends once its output is written
        bool eof = false;      // nothing more to read
        bool broken = false;   // writing failed, or the client stopped reading
        bool wantWrite = false;
        bool waiting = false;   // lines wait (a transaction runs or the instance is held): not read
        bool readArmed = true;  // what the watcher was last told
        bool writeArmed = false;
        std::vector<Link> links;
    };

    void Accept();
    void OnReady(HCONV id, bool readable, bool writable);
    void ReadInput(Conv& c);
    void ProcessLines(HCONV id);
    void HandleLine(Conv& c, std::string_view line);
    DdeReply Call(const Transaction& t);
    // Tells the watcher what the conversation needs now, when that changed.
    void Arm(Conv& c);
    // Stops reading a conversation until the lines may be taken again.
    void Wait(Conv& c);
    void Queue(Conv& c, const std::string& line);
    void Flush(Conv& c);
    // Flushes the conversations whose output was left for the event loop.
    void FlushLater(HCONV id);
    void Close(HCONV id, bool tell);
    void AfterTransaction();
    // Answers a connection that is not served with an error line and closes it.
    void Refuse(int fd, const char* line);
    void RunPosted();
    Conv* Find(HCONV id);
    bool LinesWait() const { return m_busy > 0 || m_held; }

    Callback m_callback;
    IFdWatcher& m_watcher;
    std::thread::id m_thread;
    struct Atom {
        std::string text;
        int refs = 0;
    };
    std::map<HSZ, Atom> m_atoms;
    HSZ m_nextAtom = 1;
    HSZ m_service = 0;
    std::string m_socketPath;
    int m_listenFd = -1;
    bool m_listenPaused = false;  // out of descriptors: no accept until a conversation closes
    int m_spareFd = -1;           // given up to refuse a connection when descriptors run out
    bool m_toldFull = false;      // the cap has been reported on stderr
    std::map<HCONV, std::unique_ptr<Conv>> m_convs;
    HCONV m_nextConv = 1;
    int m_busy = 0;
    bool m_held = false;
    std::vector<std::pair<HCONV, std::string>> m_deferred;  // advises posted inside a transaction
    std::vector<HCONV> m_waitingConvs;                      // conversations with Conv::waiting
    std::vector<HCONV> m_flushLater;                        // output left for the event loop
    bool m_flushPosted = false;
    int m_wakeFds[2] = {-1, -1};
    std::mutex m_postLock;
    std::vector<std::function<void()>> m_posted;
};

// The client side of a conversation: a blocking connection to a service's socket.
class ClientConnection {
public:
    ClientConnection() = default;
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // Connects to the socket at `path`, waiting at most timeoutMs (negative: no limit) while the
    // service takes no conversation; false with a reason.
    bool Open(const std::string& path, std::string* error, int timeoutMs = -1);
    // Sends `line` and a LF; false when the service went away, or had not taken it all after
    // timeoutMs (negative: no limit), with `timedOut` telling which.
    bool SendLine(std::string_view line, int timeoutMs = -1, bool* timedOut = nullptr);
    // The next line without its LF; false at the end of the connection or after timeoutMs
    // (negative: no limit), with `timedOut` telling which.
    bool ReadLine(std::string& line, int timeoutMs, bool* timedOut = nullptr);
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    int m_sendMs = 0;  // the socket's send bound (platform/clock/deadline.h)
    std::string m_in;
};

// The services whose sockets are in the service folder, in name order.
std::vector<std::string> ListServices();

}  // namespace dde

}  // namespace platform

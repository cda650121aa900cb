/*
 * Implements the ddeclient command line. ParseOptions turns the arguments into Options, and
 * RunDdeClient checks the command against a table of argument counts. It then opens a Session on
 * the named service's socket and speaks its line protocol: TOPICS, or CONNECT to a topic followed
 * by one request, poke, execute or advise exchange, or a pass-through session fed from stdin.
 * Session owns the connection, sends joined field lines, reads and splits the answers, keeps
 * ADVISE lines that arrive while it waits for another answer, and reports failures on the error
 * stream. Exit codes are 0 done, 1 refused, 2 usage, connection or protocol failure.
 */
#include "comm/dde_client_cli.h"

#include <unistd.h>

#include <optional>

#include "platform/dde/dde.h"

namespace comm {

namespace ddecli {

namespace {

namespace pd = platform::dde;

constexpr const char* kUsage =
    "usage: ddeclient [--service NAME] [--timeout MS] [--encoded] COMMAND\n"
    "       ddeclient --help\n"
    "  services                        services with a socket\n"
    "  topics                          the service's topics\n"
    "  request TOPIC ITEM [FMT]        one item's value\n"
    "  poke TOPIC ITEM DATA [FMT]      sends data to an item\n"
    "  execute TOPIC TEXT [--result]   runs commands; --result prints their result text\n"
    "  advise TOPIC ITEM [--count N]   one value a line as the item changes\n"
    "  session TOPIC                   protocol lines from stdin, answers to stdout\n"
    "A service NAME listens on $XDG_RUNTIME_DIR/dde/NAME; without XDG_RUNTIME_DIR on\n"
    "  ${XDG_CACHE_HOME:-$HOME/.cache}/olvane-run/dde/NAME, or without a home on\n"
    "  $TMPDIR/olvane-UID/dde/NAME.\n";

constexpr const char* kSeeHelp = "ddeclient --help shows the usage\n";

// timeoutMs bounds each answer. timeoutGiven tells whether the timeout came from the command line,
// which only advise looks at. A count of -1 means no limit. words holds the command followed by
// its arguments.
struct Options {
    std::string service = "Hestrel";
    int timeoutMs = 5000;
    bool timeoutGiven = false;
    bool encoded = false;
    bool result = false;
    bool help = false;
    long count = -1;
    std::vector<std::string> words;
};

// Accepts only plain decimal digits, with no sign, and at most 9 of them, so n cannot overflow
// even a 32-bit long (999999999 fits). For example, "12" with max 100 gives 12, while "-1", "1e3"
// and "" fail. out is left unchanged on failure.
bool ParseNumber(const std::string& s, long max, long& out) {
    if (s.empty() || s.size() > 9) return false;
    long n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n > max) return false;
    out = n;
    return true;
}

// Options may stand anywhere among the words. The value lambda consumes the next argument by
// advancing i, and sets the error itself when that argument is missing. "-h" means help only
// before the first word, so a later "-h" stays a word (for example, poke data). "--" and any
// single-dash word also stay words, since only longer "--" forms count as options.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string* {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return nullptr;
            }
            return &args[++i];
        };
        if (a == "--service") {
            const std::string* v = value();
            if (!v) return std::nullopt;
            o.service = *v;
        } else if (a == "--timeout") {
            const std::string* v = value();
            long ms = 0;
            // Sets the message only when a value existed; for a missing value, value() has already
            // set it.
            if (!v || !ParseNumber(*v, 3600000, ms)) {
                if (v) error = "bad timeout: " + *v;
                return std::nullopt;
            }
            o.timeoutMs = static_cast<int>(ms);
            o.timeoutGiven = true;
        } else if (a == "--count") {
            const std::string* v = value();
            // Accepts counts of 1..1000000000; 0 is refused.
            if (!v || !ParseNumber(*v, 1000000000, o.count) || o.count == 0) {
                if (v) error = "bad count: " + *v;
                return std::nullopt;
            }
        } else if (a == "--encoded") {
            o.encoded = true;
        } else if (a == "--result") {
            o.result = true;
        } else if (a == "--help" || (a == "-h" && o.words.empty())) {
            o.help = true;
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            error = "unknown option " + a;
            return std::nullopt;
        } else {
            o.words.push_back(a);
        }
    }
    return o;
}

// A text as it prints: without its terminating NUL, ending with a newline.
std::string Printable(const std::string& data, bool encoded) {
    // The encoded form goes through EncodeField. Plain text drops one trailing NUL, which text
    // pokes carry, and adds a newline unless one is there. For example, "abc\0" prints as "abc\n"
    // and "" prints as "\n".
    if (encoded) return pd::EncodeField(data) + "\n";
    std::string text = data;
    if (!text.empty() && text.back() == '\0') text.pop_back();
    if (text.empty() || text.back() != '\n') text += '\n';
    return text;
}

// Keeps a reference to the Options, which must outlive the Session. m_advises queues ADVISE lines
// in the order they arrived.
class Session {
public:
    Session(const Options& o, std::ostream& err) : m_o(o), m_err(err) {}

    // 0 connected, else the exit code.
    int Open() {
        std::string error;
        // The path is empty when ServiceSocketPath fails, and then error says why.
        const std::string path = pd::ServiceSocketPath(m_o.service, &error);
        if (path.empty() || !m_conn.Open(path, &error, TakeBound())) {
            m_err << "ddeclient: no service " << m_o.service << ": " << error << "\n";
            return 2;
        }
        return 0;
    }
    // Sends a line and reads the answer (ADVISE lines before it are kept for Next).
    std::optional<std::vector<std::string>> Ask(const std::vector<std::string>& fields) {
        std::string line = pd::JoinLine(fields);
        // The last character JoinLine produced is dropped, so the line has the same form as the
        // getline lines that session mode sends.
        line.pop_back();
        if (!SendLine(line)) return std::nullopt;
        while (true) {
            auto reply = Read(m_o.timeoutMs);
            if (!reply) return std::nullopt;
            // ADVISE lines may arrive before the answer. They are queued for NextAdvise rather
            // than taken as the answer.
            if ((*reply)[0] == "ADVISE") {
                m_advises.push_back(*reply);
                continue;
            }
            // ERR answers are reported here but still returned, so callers only turn them into
            // exit codes.
            if ((*reply)[0] == "ERR") SayRefusal(*reply);
            return reply;
        }
    }
    // The next ADVISE line; nothing at the end of the connection or after the timeout.
    std::optional<std::vector<std::string>> NextAdvise(int timeoutMs) {
        // Lines that are neither ADVISE nor an error are dropped while it waits. Read reports a
        // timeout or a closed connection itself.
        while (m_advises.empty()) {
            auto line = Read(timeoutMs);
            if (!line) return std::nullopt;
            if ((*line)[0] == "ADVISE") m_advises.push_back(*line);
        }
        auto a = m_advises.front();
        m_advises.erase(m_advises.begin());
        return a;
    }
    // 0 when the topic took the conversation, else the exit code. A service that refuses the
    // conversation itself (ERR) has said why; only a NACK says there is no such topic.
    int Connect(const std::string& topic) {
        // Ask failures and ERR answers give 2 and have already been reported. Any other answer,
        // such as a NACK, gives 1.
        auto r = Ask({"CONNECT", topic});
        if (!r) return 2;
        if ((*r)[0] == "ACK") return 0;
        if ((*r)[0] == "ERR") return 2;
        m_err << "ddeclient: no topic " << topic << "\n";
        return 1;
    }
    // Sends a line as it is; false, having said why, when the service has gone or took nothing
    // within the timeout.
    bool SendLine(const std::string& line) {
        bool timedOut = false;
        // A failed send is either a timeout or a closed connection; only the closed case goes to
        // Lost, which looks for the service's reason.
        if (m_conn.SendLine(line, TakeBound(), &timedOut)) return true;
        if (timedOut)
            m_err << "ddeclient: the service took nothing within " << m_o.timeoutMs << " ms\n";
        else
            Lost();
        return false;
    }
    pd::ClientConnection& Conn() { return m_conn; }

private:
    // How long the service may take to take the conversation or a line: the timeout, which bounds
    // each answer too (--timeout 0, answers at once, leaves these unbounded).
    int TakeBound() const { return m_o.timeoutMs > 0 ? m_o.timeoutMs : -1; }

    // Reports every failure on the error stream, so callers return without adding a message.
    std::optional<std::vector<std::string>> Read(int timeoutMs) {
        std::string line;
        bool timedOut = false;
        if (!m_conn.ReadLine(line, timeoutMs, &timedOut)) {
            if (timedOut)
                m_err << "ddeclient: no answer within " << timeoutMs << " ms\n";
            else
                m_err << "ddeclient: the service closed the conversation\n";
            return std::nullopt;
        }
        auto fields = pd::SplitLine(line);
        if (!fields) {
            m_err << "ddeclient: malformed line from the service\n";
            return std::nullopt;
        }
        return fields;
    }
    // The service closed the conversation before taking a line. One that refuses a conversation
    // (it serves too many, or has no descriptor left) says why in an ERR line before it closes,
    // which may have come before the line could go: that reason is the one said.
    std::optional<std::vector<std::string>> Lost() {
        std::string line;
        std::optional<std::vector<std::string>> fields;
        // A timeout of 0 only picks up a line that has already arrived. The return value is always
        // empty, so Lost exists for the message alone.
        if (m_conn.ReadLine(line, 0)) fields = pd::SplitLine(line);
        if (fields && (*fields)[0] == "ERR")
            SayRefusal(*fields);
        else
            m_err << "ddeclient: the service closed the conversation\n";
        return std::nullopt;
    }
    // What the service said with an ERR line, as it said it.
    void SayRefusal(const std::vector<std::string>& fields) {
        m_err << "ddeclient: the service says:";
        for (std::size_t i = 1; i < fields.size(); ++i) m_err << ' ' << fields[i];
        m_err << "\n";
    }

    const Options& m_o;
    std::ostream& m_err;
    pd::ClientConnection m_conn;
    std::vector<std::vector<std::string>> m_advises;
};

// True for format names that map to CF_TEXT. Those get a NUL terminator when poked and print raw
// when requested; other formats print encoded.
bool IsText(const std::string& format) { return pd::FormatFromName(format) == pd::CF_TEXT; }

}  // namespace

// Help is honoured only when the parse succeeded, so "--help" together with an unknown option
// reports the option instead.
int RunDdeClient(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err) {
    std::string error;
    const auto parsed = ParseOptions(args, error);
    if (parsed && parsed->help) {
        out << kUsage;
        return 0;
    }
    // Without any argument the whole usage; else the refusal, and where the usage is.
    auto usage = [&](const std::string& why) {
        if (args.empty())
            err << kUsage;
        else
            err << "ddeclient: " << why << "\n" << kSeeHelp;
        return 2;
    };
    if (!parsed) return usage(error);
    if (parsed->words.empty()) return usage("a command is needed, such as topics");
    const Options& o = *parsed;
    const std::string& cmd = o.words[0];
    const std::size_t n = o.words.size() - 1;
    // What each command takes after it, and how that is said when some of it is missing.
    struct Shape {
        const char* name;
        std::size_t min, max;
        const char* needs;
    };
    // min and max count the words after the command. For example, request takes 2 or 3, the third
    // being an optional format.
    static const Shape kShapes[] = {{"services", 0, 0, ""},
                                    {"topics", 0, 0, ""},
                                    {"request", 2, 3, "a topic and an item"},
                                    {"poke", 3, 4, "a topic, an item and the data"},
                                    {"execute", 2, 2, "a topic and the commands' text"},
                                    {"advise", 2, 2, "a topic and an item"},
                                    {"session", 1, 1, "a topic"}};
    const Shape* shape = nullptr;
    // There is no break; the names are distinct, so at most one row can match.
    for (const Shape& s : kShapes)
        if (cmd == s.name) shape = &s;
    if (!shape) return usage("unknown command " + cmd);
    if (n < shape->min) return usage(cmd + " needs " + shape->needs);
    if (n > shape->max) {
        std::string extra;
        // Lists the surplus words. For example, "topics a b" ends the message with ": a b".
        for (std::size_t i = 1 + shape->max; i < o.words.size(); ++i) extra += " " + o.words[i];
        return usage("too many arguments for " + cmd + ":" + extra);
    }
    // services needs no connection; it lists the services that have a socket.
    if (cmd == "services") {
        for (const std::string& s : pd::ListServices()) out << s << "\n";
        return 0;
    }

    Session session(o, err);
    if (int code = session.Open()) return code;
    if (cmd == "topics") {
        auto r = session.Ask({"TOPICS"});
        if (!r || (*r)[0] == "ERR") return 2;
        for (std::size_t i = 1; i < r->size(); ++i)
            out << (o.encoded ? pd::EncodeField((*r)[i]) : (*r)[i]) << "\n";
        return 0;
    }
    // Every remaining command takes the topic as its first word (min is at least 1).
    if (int code = session.Connect(o.words[1])) return code;

    if (cmd == "request") {
        const std::string format = n == 3 ? o.words[3] : "TEXT";
        auto r = session.Ask({"REQUEST", format, o.words[2]});
        if (!r) return 2;
        // A usable answer is DATA with a format field and a value field. An ERR answer exits with
        // 2 and any other answer with 1.
        if ((*r)[0] != "DATA" || r->size() != 3) {
            err << "ddeclient: no data for " << o.words[2] << "\n";
            return (*r)[0] == "ERR" ? 2 : 1;
        }
        // Non-text formats print encoded, since their bytes may not be printable.
        out << Printable((*r)[2], o.encoded || !IsText((*r)[1]));
        return 0;
    }
    if (cmd == "poke") {
        const std::string format = n == 4 ? o.words[4] : "TEXT";
        std::string data = o.words[3];
        // Text pokes carry a trailing NUL, which Printable strips again when the item is
        // requested.
        if (IsText(format)) data += '\0';
        auto r = session.Ask({"POKE", format, o.words[2], data});
        if (!r) return 2;
        if ((*r)[0] == "ACK") return 0;
        err << "ddeclient: " << o.words[2] << " did not take the data\n";
        return (*r)[0] == "ERR" ? 2 : 1;
    }
    if (cmd == "execute") {
        std::string text = o.words[2];
        // The process id makes the item name unique per client. The Result command prepended to
        // the text makes the service store the command answers in that item, which is then fetched
        // with REQUEST even when the execute failed, so an error text still prints.
        const std::string resultItem = "ddeclient" + std::to_string(::getpid());
        if (o.result) text = "[Result(" + resultItem + ")]" + text;
        auto r = session.Ask({"EXECUTE", text});
        if (!r) return 2;
        const bool done = (*r)[0] == "ACK";
        if (o.result) {
            auto d = session.Ask({"REQUEST", "TEXT", resultItem});
            if (d && (*d)[0] == "DATA" && d->size() == 3) out << Printable((*d)[2], o.encoded);
        }
        if (!done) err << "ddeclient: the command was not done\n";
        // Exits with 0 when done, 2 after an ERR, and 1 otherwise.
        return done ? 0 : (*r)[0] == "ERR" ? 2 : 1;
    }
    if (cmd == "advise") {
        auto r = session.Ask({"ADVSTART", "TEXT", o.words[2]});
        if (!r) return 2;
        if ((*r)[0] != "ACK") {
            err << "ddeclient: no hot link on " << o.words[2] << "\n";
            return 1;
        }
        for (long got = 0; o.count < 0 || got < o.count; ++got) {
            // The default 5000 ms does not apply here: without --timeout, the wait for each change
            // has no bound.
            auto a = session.NextAdvise(o.timeoutGiven ? o.timeoutMs : -1);
            // Without --count, a close or a timeout is the normal end, giving 0. With --count,
            // receiving fewer lines than asked gives 1.
            if (!a) return o.count < 0 ? 0 : 1;
            // The value is the fourth field of an ADVISE line; a line of any other shape prints as
            // an empty line.
            out << Printable(a->size() == 4 ? (*a)[3] : std::string(), o.encoded) << std::flush;
        }
        return 0;
    }
    // session: every line read goes out as it is; every line that comes back is printed.
    std::string line;
    int code = 0;
    // Blank input lines are skipped. Replies print until the first one that is not an ADVISE line,
    // since ADVISE lines may come before the answer. A timeout exits with 2 and a closed
    // connection with code.
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (!session.SendLine(line)) return 2;
        while (true) {
            std::string reply;
            bool timedOut = false;
            if (!session.Conn().ReadLine(reply, o.timeoutMs, &timedOut)) {
                err << (timedOut ? "ddeclient: no answer\n"
                                 : "ddeclient: the service closed the conversation\n");
                return timedOut ? 2 : code;
            }
            out << reply << "\n" << std::flush;
            if (reply.compare(0, 7, "ADVISE ") != 0) break;
        }
    }
    return code;
}

}  // namespace ddecli

}  // namespace comm

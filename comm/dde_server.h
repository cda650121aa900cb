// The DDE server layer: topics, items and execute commands of one service, the System topic, the
// execute parser and the per-conversation result item, over platform/dde. One server per process;
// every call on the UI thread (the thread that called DdeInit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dde/dde.h"

namespace comm {

using platform::dde::HCONV;
using platform::dde::HDDEDATA;
using platform::dde::HSZ;

// Callbacks of items and topics: a request answers data (null: none); a poke answers whether it
// took the data.
using DdeRequestFn = std::function<HDDEDATA(uint32_t format, HSZ topic, HSZ item)>;
using DdePokeFn = std::function<bool(uint32_t format, HSZ topic, HSZ item, const HDDEDATA& data)>;
// A topic-wide execute: the data as sent; true = processed.
using DdeTopicExecFn = std::function<bool(HSZ topic, const HDDEDATA& data)>;
// An execute command, called with its registered name: `result` (of `size` bytes) takes its result
// text, zero-terminated; left as it is, the result is the command's name. True = done.
using DdeCommandFn = std::function<bool(const std::string& topic, const std::string& command, char* result,
                                        std::size_t size, int argc, const char* const* argv)>;
// Transactions the layer does not handle.
using DdeAppCallback = std::function<platform::dde::DdeReply(const platform::dde::Transaction&)>;

struct DdeTopic;

struct DdeItem {
    std::string name;
    DdeTopic* topic = nullptr;
    std::vector<uint32_t> formats;
    DdeRequestFn request;
    DdePokeFn poke;
    bool isResult = false;  // a Result item: one request, then it goes
    HDDEDATA result;        // the last result stored into it
};

struct DdeExecCommand {
    std::string name;
    DdeTopic* topic = nullptr;
    DdeCommandFn function;
    int minArgs = 0;
    int maxArgs = 0;
};

struct DdeTopic {
    std::string name;
    std::vector<std::unique_ptr<DdeItem>> items;            // newest first
    std::vector<std::unique_ptr<DdeExecCommand>> commands;  // newest first
    DdeTopicExecFn execute;
    DdeRequestFn request;
    DdePokeFn poke;
};

// Where the server's sockets are watched (the Qt glue, or a poll loop in tests). Not owned.
void SetDdeWatcher(platform::dde::IFdWatcher* watcher);

// Starts the service; false (and no service) when the instance or its socket cannot be made,
// with the reason in `error`.
bool DdeInit(const std::string& service, DdeAppCallback app = nullptr, std::string* error = nullptr);
void DdeUninit();
// The running instance, or null.
platform::dde::Instance* DdeInstance();

DdeTopic* DdeAddTopic(const std::string& name, DdeTopicExecFn execute = nullptr,
                      DdeRequestFn request = nullptr, DdePokeFn poke = nullptr);
bool DdeRemoveTopic(const std::string& name);
DdeTopic* DdeFindTopic(std::string_view name);
DdeItem* DdeAddItem(const std::string& topic, const std::string& item, std::vector<uint32_t> formats,
                    DdeRequestFn request, DdePokeFn poke);
bool DdeRemoveItem(const std::string& topic, const std::string& item);
DdeItem* DdeFindItem(std::string_view topic, std::string_view item);
DdeExecCommand* DdeAddExecCommand(const std::string& topic, const std::string& command, DdeCommandFn function,
                                  int minArgs, int maxArgs);
bool DdeRemoveExecCommand(const std::string& topic, const std::string& command);
// Advises the item to every conversation with a hot link on it; nothing for a null item.
void DdePostAdvise(const DdeItem* item);

// A CF_TEXT data handle: the text and its terminating NUL.
HDDEDATA DdeTextData(const std::string& text);
// Copies a result text into a result buffer of `size` bytes, cut to fit, zero-terminated.
void DdeCopyResult(char* result, std::size_t size, std::string_view text);

// The topics, newest first.
const std::vector<std::unique_ptr<DdeTopic>>& DdeTopics();

// "TEXT" ... "WAVE" for the formats 1-12, else the registered clipboard format's name (empty when
// it has none); and back (without regard to case), any other name registered as a clipboard format.
std::string DdeFormatName(uint32_t format);
uint32_t DdeFormatFromName(std::string_view name);

// The transaction callback (exposed for tests that drive it without sockets).
platform::dde::DdeReply DdeCallback(const platform::dde::Transaction& t);

// --- execute strings

inline constexpr int kDdeMaxArgs = 126;
inline constexpr std::size_t kDdeResultSize = 256;

struct DdeParsedCommand {
    std::string name;  // as registered
    std::vector<std::string> args;
};
// Finds a command by name (without regard to case): its registered name and argument counts.
using DdeCommandLookup =
    std::function<bool(std::string_view name, std::string& registered, int& minArgs, int& maxArgs)>;
// Parses one command at the start of `rest` (white space before it skipped); on success `rest`
// moves past it and the white space after it and the result is empty, else the result is the
// error text ("Missing '['", "Invalid Command", "Missing ')'", "Missing ']'", "Too few arguments",
// "Too many arguments").
std::string DdeParseCommand(std::string_view& rest, const DdeCommandLookup& lookup, DdeParsedCommand& out);

}  // namespace comm

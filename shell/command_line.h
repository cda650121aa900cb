#pragma once
// The program's command line: switches and the station text.
#include <cstdint>
#include <string>
#include <vector>

#include "image/load_failure.h"

namespace shell {

class CEmuCommandLineInfo {
public:
    enum ShellCommand { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppUnregister };

    // One parameter; a switch arrives without its leading '/' or '-'.
    void ParseParam(const std::string& param, bool isFlag, bool isLast);
    // Splits the arguments after the program name and parses each.
    void Parse(const std::vector<std::string>& args);

    ShellCommand m_shellCommand = FileNew;
    bool m_runEmbedded = false;
    bool m_runAutomated = false;
    bool m_oleUserControl = true;  // false when started by OLE rather than by the user
    std::string m_fileName;
    std::string m_printerName, m_driverName, m_portName;
    int32_t m_register = 0;
    int32_t m_unregister = 0;
    int32_t m_partialUnregister = 0;
    int32_t m_switchCount = 0;

private:
    void ParseFlag(const std::string& flag);
    void ParseNotFlag(const std::string& param);
    void ParseLast(bool isLast);
    int m_printParams = 0;  // parameters still expected after "pt"
};

// Station number meaning "not set".
inline constexpr int32_t kNoStation = 500;
// Paths this long cannot be kept in the station's 260-character fields, so none opens.
inline constexpr size_t kPathLimit = 256;

// Parsed "file station mode" text of the command line and of the open-station message.
struct OpenText {
    std::string file;  // absolute, each name spelled as the user gave it
    int32_t station = kNoStation;
    int32_t mode = 0;
};

// Splits the text at blanks and commas into file, station and mode; false when the file is
// empty, 256 characters or longer once made absolute, or no regular file that opens for reading,
// with the reason in *why (when given) for a file that was named.
bool ParseOpenText(const std::string& text, OpenText& out, image::LoadFailure* why = nullptr);
// As ParseOpenText, for a text whose file is to be loaded now: a named file that cannot be gets
// the line OLVANE_DEBUG=1 writes for every failed load.
bool ParseOpenTextToLoad(const std::string& text, OpenText& out);

// The whole text after the program name, as the station text of the command line.
std::string CommandLineText(const std::vector<std::string>& args);

}  // namespace shell

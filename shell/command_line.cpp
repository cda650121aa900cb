/*
 * Turns the program's arguments into a shell command and file name, and the station text "file
 * station mode" into an OpenText whose file is checked before any load. CEmuCommandLineInfo::Parse
 * walks the arguments in order: switches set the command and registration flags, plain words fill
 * the file name and, after pt, the printer fields, and the last argument may turn FileNew into
 * FileOpen. ParseOpenTextToLoad wraps ParseOpenText and adds the failure report.
 */
#include "shell/command_line.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "image/emu_plc.h"
#include "platform/path/absolute_path.h"

namespace shell {

using image::IsIrregularFile;

namespace {
// The number at the start of a field, 0 when there is none; beyond 32 bits it stops at the limit.
int32_t LeadingNumber(const std::string& field) {
    // strtoll skips leading blanks and gives 0 for no digits and its own limits on overflow, which
    // the clamp maps; "12abc" gives 12, "99999999999" gives INT32_MAX.
    const long long v = std::strtoll(field.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}
}  // namespace

bool ParseOpenText(const std::string& text, OpenText& out, image::LoadFailure* why) {
    out = OpenText{};
    std::string tokens[3];
    int count = 0;
    size_t pos = 0;
    // At most three tokens are taken, each a run between blanks or commas: "a.prj, 3,1" gives
    // a.prj, 3 and 1, and a fourth token is ignored.
    while (count < 3) {
        pos = text.find_first_not_of(" ,", pos);
        if (pos == std::string::npos) break;
        size_t end = text.find_first_of(" ,", pos);
        tokens[count++] = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // When the last token runs to the end, end is npos and the next search ends the loop.
        pos = end;
    }
    // Empty text or only separators returns here, before *why is touched.
    if (count == 0) return false;
    // Made absolute here, so that the station's key and settings do not depend on the folder the
    // program was started in.
    out.file = platform::AbsolutePath(tokens[0]);
    if (count > 1) out.station = LeadingNumber(tokens[1]);
    if (count > 2) out.mode = LeadingNumber(tokens[2]);
    image::LoadFailure failure;
    // out.file stays filled on failure, so the caller can name the file it reports.
    if (out.file.size() >= kPathLimit) {
        failure.SetFileError(ENAMETOOLONG);
    } else if (IsIrregularFile(out.file)) {
        // A FIFO or device would block the probe; it is no project anyway. The probe itself does
        // not wait either, should the file be replaced by one in between.
        failure.SetFileError(EINVAL);
    } else if (const int err = image::FileErrorOf(out.file)) {
        failure.SetFileError(err);
    } else {
        return true;
    }
    if (why) *why = std::move(failure);
    return false;
}

bool ParseOpenTextToLoad(const std::string& text, OpenText& out) {
    image::LoadFailure why;
    if (ParseOpenText(text, out, &why)) return true;
    // Reports only when a file was named, so a blank text fails silently.
    if (!out.file.empty()) image::ReportLoadFailure(out.file, why);
    return false;
}

void CEmuCommandLineInfo::ParseParam(const std::string& param, bool isFlag, bool isLast) {
    if (isFlag) {
        ParseFlag(param);
        // Every switch is counted, including names ParseFlag does not know.
        ++m_switchCount;
    } else {
        ParseNotFlag(param);
    }
    ParseLast(isLast);
}

void CEmuCommandLineInfo::ParseFlag(const std::string& flag) {
    // Names match exactly, case included; any other switch changes nothing.
    if (flag == "pt") {
        m_shellCommand = FilePrintTo;
        m_printParams = 3;
    } else if (flag == "p") {
        m_shellCommand = FilePrint;
    } else if (flag == "Unregister") {
        m_shellCommand = AppUnregister;
    } else if (flag == "dde") {
        m_oleUserControl = false;
        m_shellCommand = FileDDE;
    } else if (flag == "Embedding") {
        m_runEmbedded = true;
        m_oleUserControl = false;
    } else if (flag == "Automation") {
        m_runAutomated = true;
        m_oleUserControl = false;
    } else if (flag == "UNREGSERVER") {
        m_unregister = 1;
        m_shellCommand = AppUnregister;
    } else if (flag == "PARTIALUNREGSERVER") {
        m_unregister = 0;
        m_partialUnregister = 1;
    } else if (flag == "REGSERVER") {
        m_register = 1;
    }
}

void CEmuCommandLineInfo::ParseNotFlag(const std::string& param) {
    // The first plain word is always the file name; after pt and a file name the next three fill
    // printer, driver and port in that order, as 3 - m_printParams runs 0, 1, 2, and later words
    // are dropped.
    if (m_printParams > 0 && !m_fileName.empty()) {
        std::string* fields[3] = {&m_printerName, &m_driverName, &m_portName};
        *fields[3 - m_printParams] = param;
        --m_printParams;
    } else if (m_fileName.empty()) {
        m_fileName = param;
    }
}

void CEmuCommandLineInfo::ParseLast(bool isLast) {
    // Only a start without a command switch opens its file: "x.prj" gives FileOpen, while "/p
    // x.prj" stays FilePrint.
    if (isLast && m_shellCommand == FileNew && !m_fileName.empty()) m_shellCommand = FileOpen;
}

void CEmuCommandLineInfo::Parse(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Only the one leading '/' or '-' is stripped; a lone "-" is a switch with an empty name.
        const bool isFlag = !a.empty() && (a[0] == '/' || a[0] == '-');
        ParseParam(isFlag ? a.substr(1) : a, isFlag, i + 1 == args.size());
    }
}

std::string CommandLineText(const std::vector<std::string>& args) {
    std::string text;
    for (size_t i = 0; i < args.size(); ++i) {
        // Joined with single blanks and no quoting, so ParseOpenText splits the text again at the
        // same blanks.
        if (i) text += ' ';
        text += args[i];
    }
    return text;
}

}  // namespace shell

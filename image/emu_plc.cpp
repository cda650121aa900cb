/*
 * Keeps one emulated station, keyed by an upper-cased project path plus a "(NN)" station suffix,
 * and manages its stored settings, its loading and its live state. The constructor reads the
 * emulation and breakpoint lines from the profile under that key. Open runs Unload, LoadFile and
 * FinishOpen in that order. FinishOpen calls MakeReady, which binds m_status into data file 2,
 * then asks for a station number until it is valid and free, then GoLive opens the ports and
 * publishes the topic. Unload frees the files and clears m_status, so the mode setters check
 * CanChangeMode before writing status word 1.
 */
#include "image/emu_plc.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "image/file_types.h"
#include "image/load_failure.h"
#include "image/station_dialogs.h"
#include "image/station_events.h"
#include "image/station_host.h"
#include "image/status_bits.h"
#include "platform/ini/profile.h"
#include "platform/path/split_path.h"
#include "platform/strings/ascii.h"
#include "platform/strings/string_table.h"

namespace image {

namespace {

// Zero-pads to two digits but does not cut: 5 gives "(05)", 123 gives "(123)" and -1 gives "(-1)".
// That last form is the one PathFromKey accepts.
std::string StationSuffix(int station) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "(%02d)", station);
    return buf;
}

// Reads a decimal number as the settings parser does: blanks, an optional sign, at least one digit.
// False on anything else or a value outside 32 bits.
bool ScanInt(const std::string& s, std::size_t& pos, int32_t& out) {
    while (pos < s.size() && platform::IsAsciiSpace(s[pos])) ++pos;
    bool neg = false;
    if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) neg = s[pos++] == '-';
    std::size_t start = pos;
    int64_t v = 0;
    while (pos < s.size() && platform::IsAsciiDigit(s[pos])) {
        v = v * 10 + (s[pos++] - '0');
        // The limit is 2^31 rather than 2^31-1 so that "-2147483648" still parses. "2147483648"
        // also passes here and is refused below. The check stops a long digit run before the int64
        // can overflow.
        if (v > 0x80000000LL) return false;
    }
    // A field with no digits, such as "" or " -", fails even after a sign has been consumed.
    if (pos == start) return false;
    if (neg) v = -v;
    if (v > 0x7FFFFFFFLL) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// Both bounds are inclusive.
bool InRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Base name and extension of the last component of a path. Only that component goes through the
// splitter, so a long folder part cannot cut the name or the extension away.
void SplitFileName(const std::string& path, std::string* name, std::string* ext) {
    std::size_t sep = path.find_last_of("\\/");
    std::string file = sep == std::string::npos ? path : path.substr(sep + 1);
    // With no separator, a leading drive prefix such as "C:PLANT.KWD" is dropped before splitting,
    // leaving "PLANT.KWD".
    if (file.size() >= 2 && file[1] == ':') file = file.substr(2);
    platform::SplitPath(file, nullptr, nullptr, name, ext);
}

}  // namespace

uint16_t ModeStatusCode(int32_t mode) {
    // Any mode outside 0..5 gets the same code as mode 0.
    static constexpr uint16_t kCodes[] = {1, 6, 8, 1, 9, 7};
    return (mode >= 0 && mode <= 5) ? kCodes[mode] : 1;
}

// ---------------------------------------------------------------- construction

std::string CEmuPlc::StationKey(const std::string& path, int station) {
    // Only the path is upper-cased. "plant.kwd" with station 3 becomes "PLANT.KWD(03)", so
    // DiskPath has to resolve the real spelling on a case-sensitive disk.
    return platform::ToUpperAscii(path) + StationSuffix(station);
}

std::string CEmuPlc::PathFromKey(const std::string& key) {
    // Only a trailing "(digits)" is the station suffix; a '(' elsewhere belongs to the path.
    if (key.empty() || key.back() != ')') return key;
    std::size_t open = key.rfind('(');
    // Rejects a key with nothing between the parentheses. For "X()", open is 1 and 3 > 2, so the
    // whole key is returned.
    if (open == std::string::npos || open + 2 > key.size() - 1) return key;
    std::size_t i = open + 1;
    if (key[i] == '-') ++i;  // "(-1)" is what a negative number gives
    // A lone "(-)" is not a suffix.
    if (i >= key.size() - 1) return key;
    for (; i < key.size() - 1; ++i)
        if (!platform::IsAsciiDigit(key[i])) return key;
    // "A(1)B(07)" yields "A(1)B"; only the last, all-digit group is removed.
    return key.substr(0, open);
}

// The ports are built from the full key, station suffix included. ReadSettings runs last, so
// m_station is set only after the path is known.
CEmuPlc::CEmuPlc(const std::string& key) : m_exec(this) {
    m_plctype.Clear();
    for (auto& slot : m_ioslots) slot[4] = slot[5] = 0xFF;
    m_pathname = PathFromKey(key);
    m_seriallink = StationPortFactory().MakeSerialLink(key);
    m_ch0port = StationPortFactory().MakeCh0Port(key);
    ReadSettings(key);
}

CEmuPlc::~CEmuPlc() { Unload(0); }

void CEmuPlc::ReadSettings(const std::string& key) {
    platform::IProfile& ini = platform::Profile();
    std::string value = ini.GetString(kSectionEmulation, key, "", kIniValueChars + 1);
    // An unreadable line is deleted and replaced by defaults whose station is -1. Cast to
    // unsigned, that station is at least kStationLimit, so FinishOpen asks for a number. Its start
    // field of -1 leaves restoremode at 0.
    if (!ParseEmulationValue(value)) {
        ini.WriteString(kSectionEmulation, key, std::nullopt);
        ParseEmulationValue("2 ,0 ,-1, 500 ,0 ,0 ,-1 ,0 ,40");
    }
    ParseBreakpointsValue(ini.GetString(kSectionBreakpoints, key, "", kIniValueChars + 1));
}

// Expects nine integers separated by commas, with blanks allowed before each comma and number.
// Text after the ninth number is not examined. A malformed line leaves the members untouched and
// returns false.
bool CEmuPlc::ParseEmulationValue(const std::string& value) {
    int32_t f[9];
    std::size_t pos = 0;
    for (int i = 0; i < 9; ++i) {
        if (i > 0) {
            while (pos < value.size() && platform::IsAsciiSpace(value[pos])) ++pos;
            if (pos >= value.size() || value[pos] != ',') return false;
            ++pos;
        }
        if (!ScanInt(value, pos, f[i])) return false;
    }
    // Out-of-range fields take their defaults; the station number is left to the opening dialog.
    m_mainfile = InRange(f[0], 0, 255) ? f[0] : 2;
    m_mainfirstrung = InRange(f[1], 0, 0xFFFF) ? f[1] : 0;
    m_mainlastrung = InRange(f[2], -1, 0xFFFF) ? f[2] : -1;
    // The station is kept even when out of range; FinishOpen's loop is what rejects it.
    m_station = f[3];
    m_debugfile = InRange(f[4], 0, 255) ? f[4] : 0;
    m_debugfirstrung = InRange(f[5], 0, 0xFFFF) ? f[5] : 0;
    m_debuglastrung = InRange(f[6], -1, 0xFFFF) ? f[6] : -1;
    int32_t start = InRange(f[7], -1, MODE_TESTCONTINUOUS) ? f[7] : 0;
    m_speed = InRange(f[8], 0, 100) ? f[8] : 40;
    m_restoremode = 0;
    m_startmode = 0;
    // A start field of -1 means no saved mode. Any value from 0 to MODE_TESTCONTINUOUS restores
    // that mode on opening.
    if (start >= 0) {
        m_restoremode = 1;
        m_startmode = start;
    }
    return true;
}

// Clears every slot, splits on commas and fills slots from groups of five. It stops at the first
// group with a bad number or a file outside 1..255, keeping the slots already filled. Fields left
// over after the last full group are ignored.
void CEmuPlc::ParseBreakpointsValue(const std::string& value) {
    for (BreakpointEntry& b : m_breakpoints) b = BreakpointEntry{};
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        fields.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    std::size_t next = 0;
    for (int slot = 0; slot < kBreakpoints && next + 5 <= fields.size(); ++slot, next += 5) {
        int32_t v[5];
        for (int i = 0; i < 5; ++i) {
            std::size_t pos = 0;
            if (!ScanInt(fields[next + i], pos, v[i])) return;
        }
        // A slot naming no program file would end the list anyway; stop here.
        if (!InRange(v[0], 1, 255)) return;
        BreakpointEntry& b = m_breakpoints[slot];
        b.m_file = v[0];
        b.m_rung = v[1];
        b.m_count = v[2];
        // The countdown starts at the configured count.
        b.m_remaining = v[2];
        // An unknown condition falls back to BP_TRUE instead of rejecting the slot.
        b.m_cond = InRange(v[3], BP_TRUE, BP_ALWAYS) ? v[3] : BP_TRUE;
        b.m_active = v[4] != 0 ? 1 : 0;
    }
}

// ---------------------------------------------------------------- settings

std::string CEmuPlc::MakeKeyName() const { return m_pathname + StationSuffix(m_station); }

// Writes the layout ParseEmulationValue reads. The start field is the current mode only when
// restoremode is 1, otherwise -1, so reading the line back restores the same choice.
std::string CEmuPlc::FormatEmulationValue() const {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%d ,%d ,%d, %d ,%d ,%d ,%d ,%d ,%d", m_mainfile, m_mainfirstrung,
                  m_mainlastrung, m_station, m_debugfile, m_debugfirstrung, m_debuglastrung,
                  m_restoremode == 1 ? m_mode : -1, m_speed);
    return buf;
}

std::string CEmuPlc::FormatBreakpointsValue() const {
    std::string out;
    char buf[80];
    for (const BreakpointEntry& b : m_breakpoints) {
        // The list ends at the first empty slot, just as the parser stops at a slot without a
        // valid file.
        if (b.m_file == 0) break;
        std::snprintf(buf, sizeof buf, "%d,%d,%d,%d,%d", b.m_file, b.m_rung, b.m_count, b.m_cond, b.m_active);
        if (!out.empty()) out += ',';
        out += buf;
    }
    return out;
}

void CEmuPlc::SaveSettings() {
    platform::Profile().WriteString(kSectionEmulation, MakeKeyName(), FormatEmulationValue());
}

void CEmuPlc::SaveBreakpoints() {
    platform::Profile().WriteString(kSectionBreakpoints, MakeKeyName(), FormatBreakpointsValue());
}

void CEmuPlc::DeleteSettings() {
    std::string key = MakeKeyName();
    platform::Profile().WriteString(kSectionEmulation, key, std::nullopt);
    platform::Profile().WriteString(kSectionBreakpoints, key, std::nullopt);
}

// Only the old emulation line is deleted here; StationDialog has already saved the new one by the
// time this runs. The other three sections are read under the old key, deleted and rewritten under
// the new key, whatever their content.
void CEmuPlc::MoveSettings(int oldStation) {
    platform::IProfile& ini = platform::Profile();
    std::string oldKey = m_pathname + StationSuffix(oldStation);
    std::string newKey = MakeKeyName();
    ini.WriteString(kSectionEmulation, oldKey, std::nullopt);
    // Values are moved whole, and the serial link's line moves with the others.
    for (const char* section : {kSectionCh0, kSectionBreakpoints, kSectionTrel}) {
        std::string value = ini.GetString(section, oldKey, "", SIZE_MAX);
        ini.WriteString(section, oldKey, std::nullopt);
        ini.WriteString(section, newKey, value);
    }
}

namespace {
// The nine settings of the record and the members they come from, in record order.
struct SettingField {
    // One table drives both GetSettings and SetSettings. A field added here is copied in both
    // directions, and neither can skip one the other copies.
    int32_t StationSettings::*record;
    int32_t CEmuPlc::*member;
};
constexpr SettingField kSettingFields[] = {
    {&StationSettings::mainfile, &CEmuPlc::m_mainfile},
    {&StationSettings::mainfirstrung, &CEmuPlc::m_mainfirstrung},
    {&StationSettings::mainlastrung, &CEmuPlc::m_mainlastrung},
    {&StationSettings::debugfile, &CEmuPlc::m_debugfile},
    {&StationSettings::debugfirstrung, &CEmuPlc::m_debugfirstrung},
    {&StationSettings::debuglastrung, &CEmuPlc::m_debuglastrung},
    {&StationSettings::station, &CEmuPlc::m_station},
    {&StationSettings::restoremode, &CEmuPlc::m_restoremode},
    {&StationSettings::speed, &CEmuPlc::m_speed},
};
}  // namespace

std::unique_ptr<StationSettings> CEmuPlc::GetSettings() const {
    auto r = std::make_unique<StationSettings>();
    // Copies at most sizeof path - 1 bytes, so a longer path is cut short in the record.
    std::strncpy(r->path, m_pathname.c_str(), sizeof r->path - 1);
    for (const SettingField& f : kSettingFields) (*r).*f.record = this->*f.member;
    return r;
}

void CEmuPlc::SetSettings(const StationSettings& r) {
    std::string path(r.path, strnlen(r.path, sizeof r.path));
    // A path longer than the record holds comes back cut; keep the whole one when it is the same path.
    if (m_pathname.compare(0, sizeof r.path - 1, path) != 0 || m_pathname.size() < path.size())
        m_pathname = path;
    for (const SettingField& f : kSettingFields) this->*f.member = r.*f.record;
}

// ---------------------------------------------------------------- opening and closing

void CEmuPlc::WithdrawNumber() {
    // The cast also sends a negative station to the refusal branch.
    IStationHost& host = StationHost();
    // Only a station that announced itself withdraws its number: another station may hold it.
    if (m_announced && host.LinkOpen() && static_cast<uint32_t>(m_station) < kStationLimit)
        host.TessalocSetStation(m_station, 0);
    m_announced = false;
}

// A nonzero reload keeps the station number registered, so a reopen does not lose it to another
// station. The Closed event fires first, while the files still exist.
void CEmuPlc::Unload(int reload) {
    if (!m_topic.empty()) {
        StationEvents().Closed(*this);
        m_topic.clear();
    }
    if (reload == 0) WithdrawNumber();
    m_labels.clear();
    m_labelcount = 0;
    m_dfil.FreeAll();
    m_pfil.FreeAll();
    m_pfilecount = 0;
    m_dfilecount = 0;
    m_prgbufsize = 0;
    m_datatblsize = 0;
    m_outforce.clear();
    m_outforcelen = 0;
    m_inforce.clear();
    m_inforcelen = 0;
    m_comprec.clear();
    m_comprecsize = 0;
    if (m_ch0port) m_ch0port->Close();
    if (m_seriallink) m_seriallink->Close();
    m_ioconfig.reset();
    for (std::vector<uint16_t>* buf :
         {&m_hsc, &m_pto, &m_pwm, &m_sti, &m_eii, &m_rtc, &m_dat, &m_tpi, &m_mmi, &m_bhi, &m_cs0, &m_ios,
          &m_dls, &m_timerstamps, &m_lcd, &m_es, &m_cs2, &m_ptox, &m_pwmx})
        buf->clear();
    // Nothing may keep pointing into the freed files.
    m_status = nullptr;
    m_exec.Reset();
    m_scanning = 0;
}

int CEmuPlc::Close() {
    if (m_open) {
        Unload(0);
        m_open = 0;
    }
    return 1;
}

// Data file 2 must hold at least StatusFileBytes bytes. A smaller block is replaced by a larger
// one and its old bytes are copied to the front, so existing status words survive.
bool CEmuPlc::BindStatusFile() {
    uint32_t bytes = StatusFileBytes();
    FileTableEntry& s = m_dfil.GetEntry(2);
    if (!s.m_start || static_cast<uint32_t>(s.m_wsize) < bytes) {
        // A project without a status file of the group's size gets one, so that the mode and
        // series words always have somewhere to go.
        std::unique_ptr<uint16_t[]> old = std::move(s.m_start);
        int32_t oldBytes = old ? s.m_wsize : 0;
        if (!s.AllocData(static_cast<int32_t>(bytes))) return false;
        if (old) std::memcpy(s.m_start.get(), old.get(), static_cast<std::size_t>(oldBytes));
        s.m_type = FT_STATUS;
        s.m_esize = static_cast<uint16_t>(bytes / 2);
        // Raises the data file count so that file 2 is counted once it has been created here.
        if (m_dfilecount < 2) m_dfilecount = 2;
    }
    m_status = s.m_start.get();
    return true;
}

// The extension decides the reader. For anything other than KWD or PQZ, the failure is reported
// and 0 is returned.
int CEmuPlc::LoadFile() {
    std::string ext;
    SplitFileName(platform::ToUpperAscii(m_pathname), nullptr, &ext);
    int loaded = 0;
    // Opening a FIFO or a device could block for ever, so such a path is treated as a file that
    // is not there; a folder reaches the readers, which report it as they report any file error.
    const bool known = ext == "KWD" || ext == "PQZ";
    const bool regular = known && !IsIrregularFile(DiskPath());
    // The readers report their own failures; what never reaches them is reported here.
    if (!regular) {
        LoadFailure failure;
        failure.Set(known ? "not a regular file" : "unknown extension");
        ReportLoadFailure(DiskPath(), failure);
    }
    if (ext == "KWD") {
        loaded = regular ? LoadProjectFile() : 0;
    } else if (ext == "PQZ") {
        // For an archive, m_loaderror is cleared before reading, so the message shown below can
        // only come from this attempt.
        m_loaderror.clear();
        if (regular)
            loaded = LoadArchiveFile();
        else
            m_loaderror = ("File Not Found : " + DiskPath()).substr(0, 255);
        if (!loaded && !m_loaderror.empty()) ShowMessage(m_loaderror);
    }
    return loaded;
}

// Unload runs before loading, so a failed load leaves nothing of the previous project behind.
int CEmuPlc::Open(int reload) {
    m_open = 0;
    platform::WaitCursorScope wait;
    Unload(reload);
    return FinishOpen(LoadFile(), reload);
}

// For data already loaded by the caller; it goes through the same number check and announcement as
// Open with reload 0.
int CEmuPlc::OpenLoaded() {
    m_open = 0;
    platform::WaitCursorScope wait;
    return FinishOpen(1, 0);
}

// Prepares an already-loaded station without asking for a number or going live, and unloads it if
// preparation fails.
bool CEmuPlc::ReadyLoaded() {
    m_open = 0;
    if (MakeReady()) return true;
    Unload(0);
    return false;
}

// Moves the registered flag, so only the new object withdraws the number when it unloads.
void CEmuPlc::TakeNumberOf(CEmuPlc& old) {
    m_announced = true;
    old.m_announced = false;
}

// Goes live and announces without the duplicate-number check; the caller is expected to have run
// ReadyLoaded first.
int CEmuPlc::OpenReady() {
    platform::WaitCursorScope wait;
    GoLive(true);
    return m_open;
}

bool CEmuPlc::MakeReady() {
    // A project too big for the memory left is a station that does not open.
    try {
        // A failed allocation here is reported as a station that does not open, not as an
        // exception.
        AllocTimerShadow();
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!BindStatusFile()) return false;
    // Word 58 is written only when the status file has more than 58 words.
    if (StatusFileBytes() / 2 > 58) m_status[58] = m_plctype.SeriesCode();
    // Replaces only the mode bits of word 1, leaving the other bits as loaded.
    m_status[1] = static_cast<uint16_t>((m_status[1] & ~kS1ModeMask) | 1);
    return true;
}

// Each turn of the loop either accepts the number, or shows the dialog and repeats the checks with
// whatever the dialog set. Cancel leaves open false and the project is unloaded.
int CEmuPlc::FinishOpen(int loaded, int reload) {
    IStationHost& host = StationHost();
    bool open = loaded && MakeReady();
    // Keep asking until the number is valid and free, or the user cancels.
    while (open) {
        if (static_cast<uint32_t>(m_station) >= kStationLimit) {
            open = StationDialog(GetMainWindow()) == platform::IDOK;
            continue;
        }
        // On a reload the station already owns its number, so finding it registered is not a
        // conflict.
        if (reload == 1 || !host.TessalocStationExists(m_station)) break;
        char text[160];
        std::snprintf(text, sizeof text, platform::LoadString(platform::IDS_DUPLICATE_STATION).c_str(),
                      m_station);
        platform::Ui().MessageBox(GetMainWindow(), text, platform::LoadString(platform::IDS_APP_NAME),
                                  platform::MB_OK);
        // Clears the number before the dialog, so the dialog does not offer the taken value again.
        m_station = kStationNotSet;
        open = StationDialog(GetMainWindow()) == platform::IDOK;
    }
    if (open)
        GoLive(reload == 0);
    else
        Unload(0);
    return m_open;
}

// Port settings are read under the current key before the ports open. The topic is set before
// Opened fires, so handlers see it.
void CEmuPlc::GoLive(bool announce) {
    m_open = 1;
    if (announce) {
        StationHost().TessalocSetStation(m_station, 1);
        m_announced = true;
    }
    std::string key = MakeKeyName();
    m_ch0port->ReadSettings(key);
    m_seriallink->ReadSettings(key);
    m_ch0port->Open();
    m_seriallink->Open();
    m_topic = TopicName(m_station);
    StationEvents().Opened(*this);
}

// The base name of the path, a dot and the station in at least two digits. Station 3 of a path
// ending in PLANT.KWD gives "PLANT.03", assuming the splitter drops the extension.
std::string CEmuPlc::TopicName(int station) const {
    std::string name;
    SplitFileName(m_pathname, &name, nullptr);
    char topic[300];
    std::snprintf(topic, sizeof topic, "%s.%02d", name.c_str(), station);
    return topic;
}

// ---------------------------------------------------------------- modes

bool CEmuPlc::CanChangeMode() const { return m_open && m_status != nullptr; }

// Writes through m_status without a check; each caller tests CanChangeMode first.
void CEmuPlc::EnterMode(int32_t mode) {
    m_mode = mode;
    m_status[1] = static_cast<uint16_t>((m_status[1] & ~kS1ModeMask) | ModeStatusCode(m_mode));
    StationEvents().ModeChanged(*this);
}

void CEmuPlc::AdviseMode() { StationEvents().ItemChanged(*this, StationItem::Mode); }

void CEmuPlc::RestartClocks() { m_lasttick = 0; }

void CEmuPlc::SetSimpleMode(int32_t mode) {
    if (!CanChangeMode()) return;
    EnterMode(mode);
    AdviseMode();
}

void CEmuPlc::SetHalt() { SetSimpleMode(MODE_HALT); }
void CEmuPlc::SetFault() { SetSimpleMode(MODE_FAULT); }

// Clears the tick base and flags a fresh scan before entering single-scan mode.
void CEmuPlc::SetSingleScan() {
    if (!CanChangeMode()) return;
    RestartClocks();
    m_scanrestart = 1;
    EnterMode(MODE_SINGLESCAN);
    AdviseMode();
}

// ---------------------------------------------------------------- dialogs

int CEmuPlc::StationDialog(platform::WindowId owner) {
    // The dialog edits a copy. Nothing changes unless it returns IDOK.
    std::unique_ptr<StationSettings> settings = GetSettings();
    int oldStation = m_station;
    EmulationDialogRecord record(*settings, *this);
    int result = platform::RunDialog(record, owner);
    if (result != platform::IDOK) return result;
    // The link thread looks stations up by number: it waits while the number changes.
    const auto lock = StationHost().StationLock();
    SetSettings(*settings);
    SaveSettings();
    if (m_open && m_station != oldStation) {
        // Its DDE topic carries the number: it is made again under the new one.
        if (!m_topic.empty()) m_topic = TopicName(m_station);
        StationEvents().Renumbered(*this, oldStation);
        MoveSettings(oldStation);
    }
    return result;
}

// m_nobreak stays set for as long as the dialog runs. The list is saved and advised whatever the
// dialog returns.
void CEmuPlc::BreakpointDialog(platform::WindowId owner) {
    m_nobreak = 1;
    BreakpointsDialogRecord record(m_breakpoints, *this);
    platform::RunDialog(record, owner);
    SaveBreakpoints();
    StationEvents().ItemChanged(*this, StationItem::Breakpoints);
    m_nobreak = 0;
}

void CEmuPlc::Ch0SettingsDialog(platform::WindowId owner) {
    // The channel-0 port is checked for null; LinkSettingsDialog below calls the serial link
    // without a check.
    if (m_ch0port) m_ch0port->SettingsDialog(owner, MakeKeyName());
}

void CEmuPlc::LinkSettingsDialog(platform::WindowId owner) {
    m_seriallink->SettingsDialog(*this, owner, MakeKeyName());
}

// ---------------------------------------------------------------- shared utilities

void LowMemoryBox() {
    platform::Ui().MessageBox(0,
                              "Windows is very low on memory\nShutdown this or other applications\n"
                              "The current operation cannot continue",
                              "CORBANE", platform::MB_OK | platform::MB_ICONERROR | platform::MB_SYSTEMMODAL);
}

std::unique_ptr<uint8_t[]> ZeroAlloc(std::size_t n) {
    // A zero-byte request still allocates one byte, so a null result means only that the
    // allocation failed. The block is zero-filled.
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n == 0 ? 1 : n]());
}

void FreeBlock(std::unique_ptr<uint8_t[]>& block) { block.reset(); }

void AllocErrorBox(long n, platform::WindowId owner) {
    char text[128];
    std::snprintf(text, sizeof text, platform::LoadString(platform::IDS_ALLOC_FAILED).c_str(), n);
    platform::Ui().MessageBox(owner ? owner : GetMainWindow(), text,
                              platform::LoadString(platform::IDS_APP_NAME), platform::MB_OK);
}

platform::WindowId GetMainWindow() { return platform::DefaultOwner(); }

void ShowMessage(const std::string& text) {
    platform::Ui().MessageBox(GetMainWindow(), text, platform::LoadString(platform::IDS_APP_NAME),
                              platform::MB_OK);
}

// The thread is returned unstarted-joined; the caller must join or detach it before the
// std::thread object is destroyed.
std::thread StartThread(void (*function)(void*), void* parameter) { return std::thread(function, parameter); }

}  // namespace image

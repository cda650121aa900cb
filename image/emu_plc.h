// One emulated controller (a station): its image, settings, mode, breakpoints and serial objects.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "image/exec_context.h"
#include "image/file_table.h"
#include "image/io_config.h"
#include "image/operand.h"
#include "image/param_stack.h"
#include "image/plc_type.h"
#include "image/station_hooks.h"
#include "platform/ui/ui_services.h"

namespace image {

// Station modes.
enum : int32_t {
    MODE_HALT = 0,
    MODE_RUN = 1,
    MODE_SINGLESCAN = 2,
    MODE_FAULT = 3,
    MODE_ONERUNG = 4,
    MODE_TESTCONTINUOUS = 5,
};

// Mode code that the low 5 bits of S:1 show for a mode; 1 (halt) for an unknown mode.
uint16_t ModeStatusCode(int32_t mode);

// Station number meaning "not set".
inline constexpr int32_t kStationNotSet = 500;
// Station numbers on the network are below this.
inline constexpr uint32_t kStationLimit = 64;

// Breakpoint conditions.
enum : int32_t { BP_TRUE = 0, BP_FALSE = 1, BP_ALWAYS = 2 };

// One breakpoint slot; a slot with file 0 is free and ends the list.
struct BreakpointEntry {
    int32_t m_file = 0;
    int32_t m_rung = 0;
    int32_t m_cond = 0;
    int32_t m_count = 0;
    int32_t m_remaining = 0;
    int32_t m_active = 0;
};

// The settings block exchanged with the emulation settings dialog and the automation document.
struct StationSettings {
    char path[260] = {};
    int32_t mainfile = 0;
    int32_t mainfirstrung = 0;
    int32_t mainlastrung = 0;
    int32_t debugfile = 0;
    int32_t debugfirstrung = 0;
    int32_t debuglastrung = 0;
    int32_t station = 0;
    int32_t restoremode = 0;
    int32_t speed = 0;
};
static_assert(sizeof(StationSettings) == 296);

// INI sections of a station.
inline constexpr const char* kSectionEmulation = "Emulation";
inline constexpr const char* kSectionBreakpoints = "Breakpoints";
inline constexpr const char* kSectionCh0 = "Ch0";
inline constexpr const char* kSectionTrel = "Trel";

// Project-file loading (project/) and scanning (engine/) are reached through the seams of
// image/station_hooks.h, so that the image links alone; the members below that name them forward.
class CEmuPlc {
public:
    static constexpr int kMWords = 4000;
    static constexpr int kSlots = 31;
    static constexpr int kBreakpoints = 10;
    static constexpr int kDummyWords = 100;
    static constexpr int kIniValueChars = 400;

    // An unopened station for `key` (project path in upper case + "(%02d)") with its INI settings.
    explicit CEmuPlc(const std::string& key);
    // The station key of a project path and station number.
    static std::string StationKey(const std::string& path, int station);
    // The project path of a station key: the key without a trailing "(digits)".
    static std::string PathFromKey(const std::string& key);
    virtual ~CEmuPlc();
    CEmuPlc(const CEmuPlc&) = delete;
    CEmuPlc& operator=(const CEmuPlc&) = delete;

    // --- settings ---
    std::string MakeKeyName() const;
    void MakeKeyName(std::string& out) const { out = MakeKeyName(); }
    void SaveSettings();
    void SaveBreakpoints();
    void DeleteSettings();
    void MoveSettings(int oldStation);
    std::unique_ptr<StationSettings> GetSettings() const;
    void SetSettings(const StationSettings& record);
    // The [Emulation] value and the [Breakpoints] value as this station writes them.
    std::string FormatEmulationValue() const;
    std::string FormatBreakpointsValue() const;
    // Parses an [Emulation] value into the settings; false (nothing changed) unless it holds
    // exactly nine numbers in range.
    bool ParseEmulationValue(const std::string& value);
    // Parses a [Breakpoints] value into the slots (complete groups only).
    void ParseBreakpointsValue(const std::string& value);

    int GetStation() const { return m_station; }
    void SetStation(int station) { m_station = station; }
    int GetMode() const { return m_mode; }
    int IsOpen() const { return m_open; }
    void SetStartMode(int mode) {
        m_restoremode = 1;
        m_startmode = mode;
    }
    void MarkReload() { m_reloadmark = 1; }
    int GetId() const { return m_id; }
    void SetId(int id) { m_id = id; }
    const std::string& GetPathName() const { return m_pathname; }
    void SetPathName(const std::string& path) { m_pathname = path; }
    void SetOldFormat(int v) { m_oldformat = v; }
    int GetOldFormat() const { return m_oldformat; }
    uint16_t GetProcessorWord() const { return m_procword; }
    CFileTable& GetDataFileTable() { return m_dfil; }
    FileTableEntry& GetDataFile(uint32_t n) { return m_dfil.GetEntry(n); }
    FileTableEntry& GetProgramFile(uint32_t n) { return m_pfil.GetEntry(n); }
    void SetOutForceImageOffset(int ofs) { m_dOutForceImageOffset = ofs; }
    void SetInForceImageOffset(int ofs) { m_dInForceImageOffset = ofs; }
    const std::string& GetTopic() const { return m_topic; }
    // The DDE topic of this station under a number: the project's base name, a point, the number.
    std::string TopicName(int station) const;

    // --- opening and closing ---
    int Open(int reload);
    // Opens a new station whose image LoadFile has just read, without reading the file again, so
    // that what a trial load accepted is what opens.
    int OpenLoaded();
    // Opening a station whose image LoadFile has read in the place of the open station that has
    // its number (a download), in three steps that the caller takes under the station lock but
    // the last: ReadyLoaded does all that can fail, asking nobody (false: left closed and
    // unloaded, and nothing else touched); TakeNumberOf makes `old` leave its announced number on
    // the network when it is closed next, for this station; OpenReady then completes the opening
    // under the number set, without looking whether it is free, and announces it. OpenReady
    // cannot fail, but a port that does not open is reported with a box.
    bool ReadyLoaded();
    void TakeNumberOf(CEmuPlc& old);
    int OpenReady();
    // Reads the [Emulation] and [Breakpoints] entries of `key` (as made stations do) again.
    void ReadSettings(const std::string& key);
    // Reads the project file into the image by its extension (.KWD project, .PQZ archive), as
    // Open does; 0 when it does not load, after any message of the loader. Announces nothing.
    int LoadFile();
    void Unload(int reload);
    // Takes the station's number back from the link when this station put it there (another
    // station may hold the same number) and the link is open; Unload does it for a station that ends.
    void WithdrawNumber();
    int Close();
    // The path to open on disk: m_pathname as given when it exists, else found without regard to
    // case component by component (stations recalled from the INI file carry upper-cased paths).
    std::string DiskPath() const;
    // The spelling to open on disk when the caller knows it (File Open); empty = resolve m_pathname.
    void SetDiskPath(const std::string& path) { m_diskpath = path; }
    // Makes sure data file 2 holds the group's status file; false when it cannot be made.
    bool BindStatusFile();

    // --- loaders and major faults (forwarded to the hooks) ---
    int LoadProjectFile() { return StationLoader().LoadProjectFile(*this); }
    int LoadArchiveFile() { return StationLoader().LoadArchiveFile(*this); }
    void AllocTimerShadow() { StationLoader().AllocTimerShadow(*this); }
    void RaiseMajorFault(int faultIndex) { ScanHooks().RaiseMajorFault(*this, faultIndex); }

    // --- scan cycle (the engine's, image/station_hooks.h) ---
    int OnTick() { return StationEngine().OnTick(*this); }
    void RunTimeSlice() { StationEngine().RunTimeSlice(*this); }
    // Executes the current rung: 0 rung done, 1 end of program, -1 an exception was reported.
    int RunRung() { return StationEngine().RunRung(*this); }
    int ExecuteInstruction() { return StationEngine().ExecuteInstruction(*this); }
    void StartProgramFile(int32_t file) { StationEngine().StartProgramFile(*this, file); }
    void RunToEnd() { StationEngine().RunToEnd(*this); }
    int PrescanFile(int32_t file) { return StationEngine().PrescanFile(*this, file); }
    void EndOfScan() { StationEngine().EndOfScan(*this); }
    void AccountScanTime() { StationEngine().AccountScanTime(*this); }
    uint32_t UpdateClocks() { return StationEngine().UpdateClocks(*this); }
    uint32_t GetClock(int which) { return StationEngine().GetClock(*this, which); }
    int ApplyInputForces() { return StationEngine().ApplyInputForces(*this); }
    void CheckBreakpoints(int32_t file, uint32_t rung) {
        StationEngine().CheckBreakpoints(*this, file, rung);
    }
    void ServiceHscFiles() { StationEngine().ServiceHscFiles(*this); }
    int IsTimedInterruptArmed() { return StationEngine().IsTimedInterruptArmed(*this); }
    int IsInterruptRunning() { return StationEngine().IsInterruptRunning(*this); }

    // --- catalogue and layout ---
    uint16_t StatusFileBytes() const { return m_plctype.StatusFileBytes(); }
    int IsLadderFile(int n);
    // Index of the timer addressed by compiled operand bytes among all timers.
    uint16_t TimerIndex(const uint8_t* operand) const;
    // The start-time slot of that timer; the dummy element's first word when the index lies
    // outside m_timerstamps.
    uint16_t& TimerStamp(const uint8_t* operand);
    int FindLabel(uint16_t label);
    // Member-by-member comparison with another image; each difference is reported on `debug`.
    bool Compare(const CEmuPlc& other, std::string* debug = nullptr) const;
    // Code and code size of program file n (null / 0 when absent).
    const uint8_t* GetProgramCode(uint32_t n, int32_t* size);
    static int IsZeroPair(const uint8_t* buffer) { return buffer[0] == 0 && buffer[1] == 0; }
    int IsType29() const { return m_plctype.IsType29(); }
    int IsTier4() const { return m_plctype.IsTier4(); }

    int IsTier2Up() const { return m_plctype.IsTier2Up(); }
    int IsTier2Or2600() const { return m_plctype.IsTier2Or2600(); }
    int IsTier3Up() const { return m_plctype.IsTier3Up(); }
    int Is2600() const { return m_plctype.Is2600(); }
    int Is3100() const { return m_plctype.Is3100(); }
    int Is2800() const { return m_plctype.Is2800(); }
    int Is2700() const { return m_plctype.Is2700(); }
    int Is3000() const { return m_plctype.Is3000(); }

    // File data (memory layout).
    uint16_t* GetFileData(uint32_t file, int32_t type);
    uint16_t ElementCount(uint32_t file, int32_t type);
    uint16_t ExtendedElementCount(int32_t type) const;
    static uint16_t WordsPerElement(int32_t type) { return CFileTable::WordsPerElement(type); }
    uint16_t* M1Word(int32_t w);
    uint16_t* M0Word(int32_t w);
    // Words that GetFileData(file, type) may reach (0 when it gives null).
    uint32_t FileDataWords(uint32_t file, int32_t type);

    // --- operand access and parameter stack ---
#include "image/emu_plc_operands.inc"
    // The buffer of a function-file type (file selects CS 0 or 2); null for other types.
    std::vector<uint16_t>* FunctionBuffer(uint32_t file, int32_t type);

    // --- modes ---
    void SetHalt();
    void SetSingleScan();
    void SetFault();
    // The mode changes that scan (the engine's).
    void SetRun() { StationEngine().SetRun(*this); }
    void DoSingleScan() { StationEngine().DoSingleScan(*this); }
    void SetOneRung() { StationEngine().SetOneRung(*this); }
    void SetTestContinuous() { StationEngine().SetTestContinuous(*this); }
    void ApplyStartMode() { StationEngine().ApplyStartMode(*this); }
    // The steps of a mode change, for the engine's mode changes.
    bool CanChangeMode() const;
    // Takes the mode, writes its code into the status file and tells the host.
    void EnterMode(int32_t mode);
    void AdviseMode();
    void RestartClocks();

    // --- DDE (the station's topic) ---
    // The text of item "Breakpoints", "Mode", "FileRung" or "BreakState"; false for other items.
    bool DdeItemText(std::string_view item, std::string& text) const;
    // Runs an execute command ("SetBreak", "ClrBreak", "SetMode", "DoScan", "ClrFault", "Reload";
    // the engine's, beside the mode changes);
    // `result` holds "Ok\n" on entry and the answer on return; 1 done, 0 refused. Called with the
    // station lock in `lock`; Reload releases it and may close the station: after a Reload the
    // caller must not touch the station.
    int DdeCommand(std::string_view command, int argc, const char* const* argv, std::string& result,
                   std::unique_lock<std::recursive_mutex>& lock) {
        return StationEngine().DdeCommand(*this, command, argc, argv, result, lock);
    }
    // Pokes are taken and ignored.
    void DdePoke(std::string_view item, std::string_view data);

    // --- dialogs ---
    int StationDialog(platform::WindowId owner);
    void BreakpointDialog(platform::WindowId owner);
    void Ch0SettingsDialog(platform::WindowId owner);
    void LinkSettingsDialog(platform::WindowId owner);

    // --- I/O image queries ---
    int IsSlotUsed(int slot) const;
    int SlotOutputPoints(int slot) const;
    int SlotInputPoints(int slot) const;
    int IoSlotPoints(int file, int slot) const;
    static int PointsToWords(int points) { return (points + 15) / 16; }
    int OutputImageWords() const;
    int InputImageWords() const;
    int IoSlotCount() const;
    uint8_t* GetIoConfigBlock() { return &m_ioslots[0][0]; }
    uint16_t IoSlotByteOffset(int file, int slot, int word) const;
    int IsValidIoWord(int file, int slot, int word) const;

    // ---------------------------------------------------------------- members, in image order
    CExecContext m_exec;
    LabelTable m_labels;
    std::array<uint16_t, kMWords> m_m1data{};
    std::array<uint16_t, kMWords> m_m0data{};
    uint8_t m_termchars[2] = {0x0D, 0xFF};
    uint8_t m_appendchars[2] = {0x0D, 0x0A};
    // Function-file buffers; empty = the function file is absent.
    std::vector<uint16_t> m_hsc;          // 17
    std::vector<uint16_t> m_pto;          // 18
    std::vector<uint16_t> m_pwm;          // 30
    std::vector<uint16_t> m_sti;          // 20
    std::vector<uint16_t> m_eii;          // 21
    std::vector<uint16_t> m_rtc;          // 23
    std::vector<uint16_t> m_dat;          // 26
    std::vector<uint16_t> m_tpi;          // 27
    std::vector<uint16_t> m_mmi;          // 25
    std::vector<uint16_t> m_bhi;          // 24
    std::vector<uint16_t> m_cs0;          // 28, file 0
    std::vector<uint16_t> m_ios;          // 29
    std::vector<uint16_t> m_dls;          // 31
    std::vector<uint16_t> m_timerstamps;  // one start time per timer element
    std::vector<uint16_t> m_lcd;          // 38
    std::vector<uint16_t> m_es;           // 39
    std::vector<uint16_t> m_cs2;          // 28, file 2
    std::vector<uint16_t> m_ptox;         // 45
    std::vector<uint16_t> m_pwmx;         // 46
    uint16_t m_procword = 0;
    int32_t m_id = 0;
    CFileTable m_dfil;
    CFileTable m_pfil;
    int32_t m_datatblsize = 0;
    uint16_t m_dfilecount = 0;
    int32_t m_prgbufsize = 0;
    uint16_t m_pfilecount = 0;
    uint8_t m_arcwork[38] = {};
    std::vector<uint8_t> m_comprec;
    int32_t m_comprecsize = 0;
    uint8_t m_iohead[4] = {};
    uint8_t m_ioslots[kSlots][6] = {};
    std::unique_ptr<IIoConfig> m_ioconfig;
    uint8_t m_slotblocks[kSlots][16] = {};
    uint8_t m_racks[4] = {5, 5, 5, 0};
    std::vector<uint16_t> m_outforce;  // two words per output word: force bits, force mask
    uint32_t m_outforcelen = 0;        // bytes
    std::vector<uint16_t> m_inforce;
    uint32_t m_inforcelen = 0;
    int32_t m_dOutForceImageOffset = 0;
    int32_t m_dInForceImageOffset = 0;
    CPlcType m_plctype;
    std::string m_pathname;
    int32_t m_mainfile = 2;
    int32_t m_mainfirstrung = 0;
    int32_t m_mainlastrung = -1;
    int32_t m_debugfile = 0;
    int32_t m_debugfirstrung = 0;
    int32_t m_debuglastrung = -1;
    int32_t m_station = kStationNotSet;
    int32_t m_restoremode = 0;
    int32_t m_speed = 40;
    int32_t m_open = 0;
    int32_t m_mode = MODE_HALT;
    int32_t m_startmode = 0;
    int32_t m_requestcount = 0;
    uint16_t* m_status = nullptr;  // data of data file 2 while a project is loaded
    BreakpointEntry m_breakpoints[kBreakpoints];
    int32_t m_nobreak = 0;
    int32_t m_totalrungs = 0;
    int32_t m_reloadmark = 0;
    std::string m_topic;
    int32_t m_breakhit = 0;
    uint8_t m_owner = 255;
    uint8_t m_ownerlist[2048] = {};
    int32_t m_endofprogram = 0;
    int32_t m_mcrzone = 0;
    int32_t m_labelcount = 0;
    int32_t m_rungstart = 0;
    int32_t m_watchdog = 0;
    int32_t m_stielapsed = 0;
    uint16_t m_dummy[kDummyWords] = {};
    uint32_t m_msclock = 0;
    uint32_t m_secclock = 0;
    uint32_t m_lasttick = 0;
    int32_t m_msremainder = 0;
    uint32_t m_lastrungtick = 0;
    uint32_t m_intmsclock = 0;
    uint32_t m_intsecclock = 0;
    int32_t m_prescan = 0;
    int32_t m_scanning = 0;
    std::string m_loaderror;
    int32_t m_nojump = 0;
    ParamStack m_paramstack;
    int32_t m_oldformat = 0;
    int32_t m_minorfile = 0;
    int32_t m_minorrung = 0;
    int32_t m_minorpos = 0;
    int32_t m_scantimeremainder = 0;  // ms not yet counted into the 10 ms status clocks
    uint16_t m_scangroups = 0;        // the scan's processor groups, cached per processor type
    std::unique_ptr<ISerialLink> m_seriallink;
    std::unique_ptr<ICh0Port> m_ch0port;
    int32_t m_scanrestart = 0;
    uint8_t m_procblock[36] = {};

    std::string m_diskpath;    // see SetDiskPath
    bool m_announced = false;  // this station put its number on the network
    // Low preset of the fixed-controller counter instructions: one per station, kept across
    // reloads, so that one station's preset load never moves another's preset tests.
    int16_t m_hsclowpreset = INT16_MIN;

private:
    int FinishOpen(int loaded, int reload);
    // The part of opening a loaded image that can fail without asking anyone: the timer shadow
    // and the status file.
    bool MakeReady();
    // The rest, which cannot fail: open, announced when `announce`, its ports opened, its topic made.
    void GoLive(bool announce);
    void SetSimpleMode(int32_t mode);
};

inline bool CExecContext::Prescan() const { return m_plc->m_prescan != 0; }
inline uint16_t& CExecContext::Status(int word) const { return m_plc->m_status[word]; }

// --- utilities shared by the whole program ---

// System-modal error box without owner: the low-memory notice, captioned "CORBANE".
void LowMemoryBox();
// n zero bytes, or null when the allocation fails (no message).
std::unique_ptr<uint8_t[]> ZeroAlloc(std::size_t n);
void FreeBlock(std::unique_ptr<uint8_t[]>& block);
// "Error Allocating %ld Bytes" with OK, owned by `owner` or the main window when 0.
void AllocErrorBox(long n, platform::WindowId owner);
platform::WindowId GetMainWindow();
// A box with OK and the product caption, owned by the main window: how loaders and station
// operations report what failed.
void ShowMessage(const std::string& text);
// `path` as it is when it exists; else the same path found on disk component by component without
// regard to case; else `path` unchanged.
std::string ResolvePathNoCase(const std::string& path);
// Whether `path` names something whose open or read could block: a FIFO, a device or a socket
// (links followed). Never opens it. A folder is not such a thing: the readers report it.
bool IsIrregularFile(const std::string& path);
// A new thread running function(parameter), started at once.
std::thread StartThread(void (*function)(void*), void* parameter);

}  // namespace image

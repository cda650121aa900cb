// Project load: a 5,000-rung project (bit logic, timers, counters, moves; 16 data files) written
// by the project writer, opened into a station next to inflating its object streams alone, and
// the memory that four loaded copies of it keep. Opens are measured three ways: a reopen into the
// same station, the first open in a fresh process, and a new station's first open in a process
// that has one open already (both in a child process started for each measurement).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/best_of.h"
#include "engine/scan.h"
#include "engine/stream.h"
#include "image/emu_plc.h"
#include "platform/ini/profile.h"
#include "platform/memory/heap_policy.h"
#include "project/byte_reader.h"
#include "project/compound_file.h"
#include "project/object_packer.h"
#include "project/project_loader.h"
#include "tools/projwriter/project_text.h"

using namespace image;
using namespace project;
using engine::CodeStream;
using engine::StreamInstruction;
using engine::StreamOperand;

namespace {

constexpr int kRungs = 5000;
constexpr int kStations = 4;

// The project as text: six kinds of rung in turn over 16 data files.
std::string ProjectText() {
    std::ostringstream t;
    t << "processor 27\nprogramid 0x1234\npacking zlib\n"
         "data 0 O 4\ndata 1 I 4\ndata 2 S 0\ndata 3 B 128\ndata 4 T 256\ndata 5 C 256\n"
         "data 6 R 16\ndata 7 N 256\ndata 8 F 64\ndata 9 B 64\ndata 10 N 256\ndata 11 T 128\n"
         "data 12 C 128\ndata 13 N 128\ndata 14 L 64\ndata 15 N 64\n"
         "program 2 MAIN\n";
    auto bit = [](int file, int words, int n) {
        // Appended piece by piece: "B" + std::string makes GCC 12 warn of an overlap that is not there.
        std::string address = "B";
        address += std::to_string(file) + ":" + std::to_string(n / 16 % words) + "/" + std::to_string(n % 16);
        return address;
    };
    for (int i = 0; i < kRungs; ++i) {
        const int k = i / 6;
        t << "rung ";
        switch (i % 6) {
            case 0:
                t << "BranchStart 0 ; ExamineOn " << bit(3, 128, i * 7) << " ; BranchNext 0 ; ExamineOn "
                  << bit(3, 128, i * 13) << " ; BranchNext 3 ; ExamineOff " << bit(9, 64, i * 17)
                  << " ; Energize " << bit(3, 128, i * 5 + 3);
                break;
            case 1:
                t << "ExamineOn " << bit(3, 128, i) << " ; ExamineOff T4:" << k % 256
                  << "/DN ; OnDelayTimer T4:" << k % 256;
                break;
            case 2:
                t << "ExamineOn T4:" << k % 256 << "/DN ; CountUp C5:" << k % 256;
                break;
            case 3:
                t << "ExamineOn " << bit(9, 64, i * 3) << " ; Move N7:" << k % 256
                  << " N10:" << (k * 7) % 256;
                break;
            case 4:
                t << "ExamineOn C5:" << k % 256 << "/DN ; ExamineOff " << bit(3, 128, i * 11) << " ; Latch "
                  << bit(9, 64, i);
                break;
            default:
                t << "ExamineOff " << bit(9, 64, i * 5) << " ; RetentiveTimer T11:" << k % 128
                  << " ; ExamineOn T11:" << k % 128 << "/DN ; CountDown C12:" << k % 128;
                break;
        }
        t << "\n";
    }
    t << "rung EndOfFile\n";
    return t.str();
}

// The six object streams of the project: payload and the size it inflates to.
struct PackedStream {
    std::vector<uint8_t> payload;
    uLong origsize = 0;
};

struct Fixture {
    std::filesystem::path dir;
    std::string path;
    std::vector<PackedStream> streams;
    size_t fileBytes = 0;
};

Fixture& TheFixture() {
    static Fixture f;
    return f;
}

std::vector<PackedStream> ReadStreams(const std::string& path) {
    std::vector<PackedStream> out;
    auto file = project::CompoundFile::OpenPath(path);
    if (!file) return out;
    for (const char* name :
         {project::kStorageProcessor, project::kStorageDataFiles, project::kStorageCompiler,
          project::kStorageIoConfig, project::kStorageProgramFiles, project::kStorageChannelConfig}) {
        auto storage = file->Root().OpenStorage(name);
        std::vector<uint8_t> stream;
        if (!storage || storage->ReadStream(project::kObjectDataStream, project::kMaxStreamBytes, stream) !=
                            project::StreamStatus::Ok)
            continue;
        CompressedStreamHeader header;
        if (!header.Parse(stream) || header.m_method != COMPRESS_ZLIB) continue;
        PackedStream s;
        s.payload.assign(stream.begin() + CompressedStreamHeader::kBytes, stream.end());
        s.origsize = header.m_origsize;
        out.push_back(std::move(s));
    }
    return out;
}

bool WriteProject() {
    Fixture& f = TheFixture();
    f.dir = std::filesystem::temp_directory_path() / ("olvane_load_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(f.dir);
    f.path = (f.dir / "LOADBENCH.KWD").string();
    {
        const auto bytes = projwriter::BuildProjectFile(projwriter::ParseProjectText(ProjectText()));
        f.fileBytes = bytes.size();
        if (!projwriter::WriteFile(f.path, bytes)) return false;
    }
    f.streams = ReadStreams(f.path);
    return f.streams.size() == 6;
}

std::unique_ptr<CEmuPlc> NewStation(int n) {
    auto plc = std::make_unique<CEmuPlc>(TheFixture().path + "(0" + std::to_string(n) + ")");
    plc->m_station = n;
    return plc;
}

// What a loaded station's image holds: its tables, data, program code and rung lists.
size_t ImageBytes(const CEmuPlc& plc) {
    size_t bytes = sizeof(CEmuPlc) + static_cast<size_t>(plc.m_datatblsize) + plc.m_comprec.size() +
                   2 * (plc.m_outforce.size() + plc.m_inforce.size() + plc.m_timerstamps.size());
    for (uint32_t i = 1; i <= plc.m_pfilecount; ++i) {
        const FileTableEntry& e = const_cast<CEmuPlc&>(plc).GetProgramFile(i);
        bytes += static_cast<size_t>(e.m_wsize) + e.m_rcount * sizeof(RListEntry);
    }
    return bytes;
}

// The station's program code, and the decoded streams built from it at load (their tables with
// the heap blocks of the decoded operands' indirect parts).
size_t CodeBytes(CEmuPlc& plc) {
    size_t bytes = 0;
    for (uint32_t i = 1; i <= plc.m_pfilecount; ++i)
        bytes += static_cast<size_t>(plc.GetProgramFile(i).m_wsize);
    return bytes;
}
size_t StreamBytes(CEmuPlc& plc) {
    const auto& streams = engine::Streams(plc.m_exec).streams;
    size_t bytes = streams.size() * sizeof(CodeStream);
    for (const CodeStream& s : streams) {
        bytes += s.instructions.capacity() * sizeof(StreamInstruction) +
                 s.operands.capacity() * sizeof(StreamOperand) + s.decoded.capacity() * sizeof(COperand);
        for (const COperand& d : s.decoded)
            if (d.IsIndirect()) bytes += 4 * sizeof(COperand);
    }
    return bytes;
}

// Resident anonymous memory of the process.
size_t RssAnonBytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("RssAnon:", 0) == 0) return std::strtoull(line.c_str() + 8, nullptr, 10) * 1024;
    }
    return 0;
}

struct MemoryFigure {
    size_t image = 0;      // one station's image
    size_t code = 0;       // its program code
    size_t stream = 0;     // its decoded streams
    size_t heapInUse = 0;  // growth of the bytes allocated
    size_t heapHeld = 0;   // growth of the heap the allocator holds from the system
    size_t resident = 0;   // growth of resident anonymous memory
    bool loaded = false;
};

double MiB(size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Loads four copies into four stations, as a fresh process would, and measures what stays.
MemoryFigure MeasureFourStations() {
    MemoryFigure m;
    // The bench's own start-up (writing the project) is not the loader's.
    malloc_trim(0);
    const struct mallinfo2 before = mallinfo2();
    const size_t rss_before = RssAnonBytes();
    std::vector<std::unique_ptr<CEmuPlc>> stations;
    m.loaded = true;
    for (int i = 1; i <= kStations; ++i) {
        stations.push_back(NewStation(i));
        m.loaded = m.loaded && stations.back()->Open(0) == 1;
    }
    const struct mallinfo2 after = mallinfo2();
    const size_t rss_after = RssAnonBytes();
    m.image = ImageBytes(*stations.front());
    m.code = CodeBytes(*stations.front());
    m.stream = StreamBytes(*stations.front());
    auto growth = [](size_t a, size_t b) { return a > b ? a - b : 0; };
    m.heapInUse = growth(after.uordblks + after.hblkhd, before.uordblks + before.hblkhd);
    m.heapHeld = growth(after.arena + after.hblkhd, before.arena + before.hblkhd);
    m.resident = growth(rss_after, rss_before);
    return m;
}

void BM_Load(benchmark::State& state) {
    auto plc = NewStation(1);
    for (auto _ : state) {
        if (plc->Open(0) != 1) {
            state.SkipWithError("load failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(TheFixture().fileBytes));
}

// What a child process measured: its first open and the next station's, in seconds of its own
// processor time.
struct FirstOpens {
    double inProcess = 0;
    double newStation = 0;
};

constexpr const char* kChildFlag = "--first-open-child";

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The child: opens the project into station 1, the first open of the process, then into station 2
// with station 1 still open; prints both times. Nothing of the parent's heap is inherited.
int RunFirstOpenChild(const std::string& path) {
    TheFixture().path = path;
    std::unique_ptr<CEmuPlc> first = NewStation(1);
    std::unique_ptr<CEmuPlc> second = NewStation(2);
    const double t0 = ThreadSeconds();
    const int a = first->Open(0);
    const double t1 = ThreadSeconds();
    const int b = second->Open(0);
    const double t2 = ThreadSeconds();
    if (a != 1 || b != 1) return 1;
    std::printf("%.9f %.9f\n", t1 - t0, t2 - t1);
    return 0;
}

// Starts the child on the bench's project and reads what it measured.
bool MeasureFirstOpens(FirstOpens& out) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string self = "/proc/self/exe", flag = kChildFlag, path = TheFixture().path;
    char* argv[] = {self.data(), flag.data(), path.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string text;
    char buf[128];
    for (ssize_t n; spawned == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    return std::sscanf(text.c_str(), "%lf %lf", &out.inProcess, &out.newStation) == 2;
}

// Each iteration a fresh process; the time is the child's processor time for the open named.
template <double FirstOpens::*Figure>
void FirstOpen(benchmark::State& state) {
    for (auto _ : state) {
        FirstOpens f;
        if (!MeasureFirstOpens(f)) {
            state.SkipWithError("the child could not open the project");
            break;
        }
        state.SetIterationTime(f.*Figure);
    }
}

void BM_FirstOpenInProcess(benchmark::State& state) { FirstOpen<&FirstOpens::inProcess>(state); }
void BM_FirstOpenNewStation(benchmark::State& state) { FirstOpen<&FirstOpens::newStation>(state); }

void BM_Inflate(benchmark::State& state) {
    const auto& streams = TheFixture().streams;
    std::vector<std::vector<uint8_t>> out;
    for (const auto& s : streams) out.emplace_back(s.origsize);
    for (auto _ : state) {
        for (size_t i = 0; i < streams.size(); ++i) {
            uLongf len = streams[i].origsize;
            if (uncompress(out[i].data(), &len, streams[i].payload.data(), streams[i].payload.size()) !=
                Z_OK) {
                state.SkipWithError("inflate failed");
                return;
            }
            benchmark::DoNotOptimize(out[i].data());
        }
    }
}

BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->MinTime(0.1)->Apply(olvbench::BestOf);
BENCHMARK(BM_Inflate)->Unit(benchmark::kMillisecond)->MinTime(0.1)->Apply(olvbench::BestOf);
BENCHMARK(BM_FirstOpenInProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->Apply(olvbench::BestOf);
BENCHMARK(BM_FirstOpenNewStation)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->Apply(olvbench::BestOf);

// Keeps each benchmark's best processor time per iteration for the ratio (the first opens' is the
// child's, reported as manual time).
class TimingReporter : public olvbench::BestReporter {
public:
    void OnBest(const Run& r) override {
        seconds[r.run_name.function_name] = r.run_name.function_name.rfind("BM_FirstOpen", 0) == 0
                                                ? r.GetAdjustedRealTime()
                                                : r.GetAdjustedCPUTime();
    }
    std::map<std::string, double> seconds;  // in the benchmarks' unit, milliseconds
};

}  // namespace

int main(int argc, char** argv) {
    // As the program does at its start (the child too, which is a program's first open).
    platform::KeepFreedMemoryForReuse();
    platform::MemoryProfile ini;
    platform::SetProfile(&ini);
    engine::InstallEngine();
    project::InstallProjectLoader();
    if (argc == 3 && std::strcmp(argv[1], kChildFlag) == 0) return RunFirstOpenChild(argv[2]);
    if (!WriteProject()) {
        std::fprintf(stderr, "cannot write the project\n");
        return 1;
    }
    const MemoryFigure memory = MeasureFourStations();

    olvbench::InitializeInterleaved(argc, argv);
    TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto inflate = reporter.seconds.find("BM_Inflate");
    const auto ratio = [&](const char* name, const char* what) {
        const auto open = reporter.seconds.find(name);
        if (open == reporter.seconds.end() || inflate == reporter.seconds.end() || inflate->second <= 0)
            return;
        std::printf(
            "%s/inflate = %.1fx (processor time, the best of %d interleaved repetitions: %.2f ms against "
            "%.2f ms)\n",
            what, open->second / inflate->second, olvbench::kRepetitions, open->second, inflate->second);
    };
    ratio("BM_Load", "load");
    ratio("BM_FirstOpenInProcess", "first open in a process");
    ratio("BM_FirstOpenNewStation", "new station's first open");
    const size_t budget = kStations * (memory.image + (size_t{1} << 20));
    std::printf(
        "memory after loading %d copies%s: resident %.2f MiB, heap held %.2f MiB, heap in use %.2f MiB; "
        "budget %d x (image %.2f MiB + 1 MiB) = %.2f MiB\n",
        kStations, memory.loaded ? "" : " (A LOAD FAILED)", MiB(memory.resident), MiB(memory.heapHeld),
        MiB(memory.heapInUse), kStations, MiB(memory.image), MiB(budget));
    if (memory.code > 0)
        std::printf("stream/code = %.1fx (decoded streams %.1f KiB against %.1f KiB of code)\n",
                    static_cast<double>(memory.stream) / static_cast<double>(memory.code),
                    static_cast<double>(memory.stream) / 1024.0, static_cast<double>(memory.code) / 1024.0);
    std::filesystem::remove_all(TheFixture().dir);
    platform::SetProfile(nullptr);
    return 0;
}

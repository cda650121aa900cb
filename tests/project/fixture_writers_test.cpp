// The writers of tools/ that make projects, archives and trend recordings replace their output
// whole: a write cut short leaves the file that was there.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/fs/atomic_file.h"
#include "support/temp_folder.h"
#include "tools/dbfwriter/dbf_writer.h"
#include "tools/projwriter/project_writer.h"

namespace {

class FixtureWritersTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = olvtest::MakeTempFolder("olvane-writers-"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string dir_;
};

// Runs `write` in a child whose files may grow to 8 KiB at most, as on a full disk; with SIGXFSZ
// ignored the write fails and the writer lives on, else the signal ends it there. The child's
// result: 0 when the writer said it failed, 1 when it said it wrote, or the signal that ended it.
int WriteLimited(bool ignoreSignal, const std::function<bool()>& write) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit limit{8192, 8192};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        if (ignoreSignal) platform::FailWritesPastTheSizeLimit();
        ::_exit(write() ? 1 : 0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
}

TEST_F(FixtureWritersTest, AWriteCutShortLeavesTheOldFile) {
    const std::string project = dir_ + "/GOOD.KWD", table = dir_ + "/GOOD.dbf";
    const std::vector<uint8_t> good(4096, 'G'), big(65536, 'B');
    ASSERT_TRUE(projwriter::WriteFile(project, good));
    std::string rows = "field N N 200\n";
    for (int i = 0; i < 100; ++i) rows += "row " + std::to_string(i) + "\n";
    dbfwriter::WriteTable(dbfwriter::ParseTableText("field N N 6\nrow 1\n"), table);
    const std::string goodTable = Read(table);

    const std::function<bool()> writes[] = {
        [&] { return projwriter::WriteFile(project, big); },
        [&] {
            try {
                dbfwriter::WriteTable(dbfwriter::ParseTableText(rows), table);
                return true;
            } catch (const std::runtime_error&) {
                return false;
            }
        },
    };
    for (const auto& write : writes) {
        const std::vector<std::string> before = Names();
        EXPECT_EQ(WriteLimited(true, write), 0);
        EXPECT_EQ(Read(project), std::string(good.begin(), good.end()));
        EXPECT_EQ(Read(table), goodTable);
        EXPECT_EQ(Names(), before);  // a writer that lives on leaves nothing beside the file
        EXPECT_EQ(WriteLimited(false, write), SIGXFSZ);
        EXPECT_EQ(Read(project), std::string(good.begin(), good.end()));
        EXPECT_EQ(Read(table), goodTable);
    }
}

#if defined(PROJWRITER_BINARY) && defined(DBFWRITER_BINARY)
// The writers' programs under a file-size limit that their output passes: each fails (exit code
// 1, not the signal), the old output whole and nothing left beside it.
TEST_F(FixtureWritersTest, ProgramsCutShortByTheSizeLimitLeaveNoTemporaryFile) {
    std::string bigProject = "packing stored\ndata 7 N 20000\nprogram 2 MAIN\nrung EndOfFile\n";
    std::string bigTable = "field N N 200\n";
    for (int i = 0; i < 100; ++i) bigTable += "row " + std::to_string(i) + "\n";
    const struct {
        const char* program;
        std::string output, small, big;
    } rows[] = {
        {PROJWRITER_BINARY, dir_ + "/GOOD.KWD", "data 7 N 2\nprogram 2 MAIN\nrung EndOfFile\n", bigProject},
        {PROJWRITER_BINARY, dir_ + "/GOOD.PQZ", "data 7 N 2\nprogram 2 MAIN\nrung EndOfFile\n", bigProject},
        {DBFWRITER_BINARY, dir_ + "/GOOD.dbf", "field N N 6\nrow 1\n", bigTable},
    };
    // Runs the program on `description` with its files limited to `limit` bytes; its exit code,
    // or -1 when a signal ended it.
    auto run = [&](const char* program, const std::string& description, const std::string& output,
                   rlim_t limit) {
        const std::string text = dir_ + "/description.txt";
        std::ofstream(text) << description;
        const pid_t pid = ::fork();
        if (pid == 0) {
            const rlimit fsize{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &fsize);
            ::execl(program, program, text.c_str(), output.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        const bool waited = pid > 0 && ::waitpid(pid, &status, 0) == pid;
        std::filesystem::remove(text);
        if (!waited) return -2;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.output);
        ASSERT_EQ(run(r.program, r.small, r.output, RLIM_INFINITY), 0);
        const std::string good = Read(r.output);
        ASSERT_FALSE(good.empty());
        ASSERT_LT(good.size(), 8192u);
        const std::vector<std::string> before = Names();
        EXPECT_EQ(run(r.program, r.big, r.output, 8192), 1);
        EXPECT_EQ(Read(r.output), good);
        EXPECT_EQ(Names(), before);
        ASSERT_EQ(run(r.program, r.big, r.output, RLIM_INFINITY), 0) << "the big one fits without the limit";
        EXPECT_GT(Read(r.output).size(), 8192u);
    }
}
#endif

}  // namespace

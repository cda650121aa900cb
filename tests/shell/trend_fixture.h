/*
 * Gives each test a private temporary folder for dBase trend tables and removes the folder, with
 * everything in it, when the object ends. The folder name joins the process id with a serial
 * number that counts up across all instances in the process, so two fixtures in one process, or
 * two test processes, get folders of their own. Write turns table text into a file there, and Read
 * and Save move raw bytes so that a test can alter a written table.
 */
#pragma once
// Trend recordings for tests, written at test time through the dBase writer of tools/dbfwriter.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/dbfwriter/dbf_writer.h"

namespace shell {

class TrendFiles {
public:
    TrendFiles() {
        // Shared by every TrendFiles in the process: the first fixture gets olvane_trend_<pid>_0,
        // the next _1.
        static int serial = 0;
        m_dir = std::filesystem::temp_directory_path() /
                ("olvane_trend_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
        std::filesystem::create_directories(m_dir);
    }
    ~TrendFiles() { std::filesystem::remove_all(m_dir); }
    // Not copyable, so only one object owns the folder and removes it.
    TrendFiles(const TrendFiles&) = delete;
    TrendFiles& operator=(const TrendFiles&) = delete;

    // Writes the table that `text` describes (tools/dbfwriter/dbf_writer.h) as NAME.dbf.
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = (m_dir / (name + ".dbf")).string();
        dbfwriter::WriteTable(dbfwriter::ParseTableText(text), path);
        return path;
    }
    // Adds no ".dbf": Path("A.dbf") names the file that Write("A", ...) returned.
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }
    const std::filesystem::path& Dir() const { return m_dir; }

    // Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
    static std::vector<uint8_t> Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Replaces the file's whole content, so a shortened vector leaves a shorter file.
    static void Save(const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    std::filesystem::path m_dir;
};

// Three records one second apart, feeding N7:1 and T4:2.ACC.
inline constexpr const char* kThreeRecords =
    "field TIME C 11\n"
    "field N7_1 N 6\n"
    "field T4_2_ACC N 6\n"
    "row 00:00:01.00|100|7\n"
    "row 00:00:02.00|200|8\n"
    "row 00:00:03.00|300|9\n";

}  // namespace shell

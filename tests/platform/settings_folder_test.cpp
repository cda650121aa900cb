// Where the settings and registry files live, by one rule for every variable that names a folder,
// and what happens without such a folder: the settings kept in memory, nothing in the current folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/com/runtime.h"
#include "platform/fs/private_folder.h"
#include "platform/ini/profile.h"
#include "platform/registry/registry_store.h"
#include "support/env_scope.h"
#include "support/temp_folder.h"

namespace {

using olvtest::EnvScope;

constexpr const char* kNoFolderLine = "olvane: no folder for the settings";

struct Variables {
    const char* own;  // OLVANE_CONFIG_DIR; nullptr: unset
    const char* xdg;  // XDG_CONFIG_HOME
    const char* home;
};

void SetVariables(const Variables& v) {
    EnvScope::Set("OLVANE_CONFIG_DIR", v.own);
    EnvScope::Set("XDG_CONFIG_HOME", v.xdg);
    EnvScope::Set("HOME", v.home);
}

// Each variable counts only as an absolute path: an empty or relative one is passed over as if it
// were not set, so the next in line decides.
TEST(SettingsFolder, EachVariableCountsOnlyAsAnAbsolutePath) {
    EnvScope scope({"OLVANE_CONFIG_DIR", "XDG_CONFIG_HOME", "HOME"});
    const struct {
        Variables set;
        const char* folder;
    } rows[] = {
        {{"/cfg", "/xdg", "/home/me"}, "/cfg"},
        {{"/cfg//deep/", "/xdg", "/home/me"}, "/cfg/deep"},
        {{nullptr, "/xdg", "/home/me"}, "/xdg/olvane"},
        {{"", "/xdg", "/home/me"}, "/xdg/olvane"},
        {{"cfg", "/xdg", "/home/me"}, "/xdg/olvane"},
        {{"./cfg", "", "/home/me"}, "/home/me/.config/olvane"},
        {{nullptr, "xdg", "/home/me/"}, "/home/me/.config/olvane"},
        {{nullptr, nullptr, "/"}, "/.config/olvane"},
        {{"/", nullptr, nullptr}, "/"},
        {{nullptr, nullptr, nullptr}, ""},
        {{"", "", ""}, ""},
        {{"cfg", "xdg", "relhome"}, ""},
        {{nullptr, nullptr, "~/me"}, ""},
    };
    for (const auto& r : rows) {
        SetVariables(r.set);
        const std::string folder = r.folder;
        SCOPED_TRACE(std::string("OLVANE_CONFIG_DIR=") + (r.set.own ? r.set.own : "(unset)") +
                     " XDG_CONFIG_HOME=" + (r.set.xdg ? r.set.xdg : "(unset)") +
                     " HOME=" + (r.set.home ? r.set.home : "(unset)"));
        EXPECT_EQ(platform::SettingsFolder(), folder);
        EXPECT_EQ(platform::DefaultProfilePath(),
                  folder.empty() ? "" : platform::PathIn(folder, "CORBANE.INI"));
        EXPECT_EQ(platform::DefaultRegistryPath(),
                  folder.empty() ? "" : platform::PathIn(folder, "REGISTRY.INI"));
    }
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int CountOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Without a settings folder the program's settings and registrations work for the session, in
// memory, and that is said once; nothing lands in the folder the program was started in, and no
// home is made. Each case in a child started in an empty folder, as the default stores are made
// once per process.
TEST(SettingsFolder, WithoutOneTheSettingsAndRegistrationsStayInMemory) {
    const std::string top = olvtest::MakeTempFolder("settings-");
    ASSERT_FALSE(top.empty());
    const struct {
        const char* label;
        Variables set;
    } rows[] = {
        {"HOME unset", {nullptr, nullptr, nullptr}},
        {"HOME empty", {nullptr, nullptr, ""}},
        {"HOME relative", {nullptr, nullptr, "relhome"}},
        {"HOME \".\"", {nullptr, nullptr, "."}},
        {"relative XDG_CONFIG_HOME and OLVANE_CONFIG_DIR", {"relcfg", "relxdg", "relhome"}},
        {"empty XDG_CONFIG_HOME and OLVANE_CONFIG_DIR", {"", "", nullptr}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        const std::string cwd = top + "/cwd", err = top + "/stderr";
        std::filesystem::remove_all(cwd);
        std::filesystem::create_directory(cwd);
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || ::dup2(fd, 2) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(2);
            SetVariables(r.set);
            platform::IProfile& settings = platform::Profile();
            platform::IRegistryStore& registry = platform::com::ClassesRoot();
            bool ok = settings.WriteString("Emulation", "/P/X.KWD(05)", std::string("2 ,0")) &&
                      settings.GetString("Emulation", "/P/X.KWD(05)", "", 40) == "2 ,0" &&
                      &platform::Profile() == &settings;
            ok = ok && registry.SetValue("Olvane.Test\\CLSID", "", "{1}") &&
                 registry.Update([](platform::IRegistryStore& s) { return s.CreateKey("Olvane.Other"); }) &&
                 platform::com::ClassesRoot().GetValue("Olvane.Test\\CLSID", "") ==
                     std::optional<std::string>("{1}") &&
                 platform::com::ClassesRoot().KeyExists("Olvane.Other");
            ::_exit(ok ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::string said = ReadAll(err);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
        EXPECT_EQ(CountOf(said, kNoFolderLine), 1) << said;
        EXPECT_EQ(CountOf(said, "\n"), 1) << said;
        for (const char* variable : {"OLVANE_CONFIG_DIR", "XDG_CONFIG_HOME", "HOME"})
            EXPECT_NE(said.find(variable), std::string::npos) << said;
        EXPECT_TRUE(std::filesystem::is_empty(cwd)) << std::filesystem::directory_iterator(cwd)->path();
    }
    std::filesystem::remove_all(top);
}

}  // namespace

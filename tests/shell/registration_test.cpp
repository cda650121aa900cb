// The activation file that lets the session bus start the program for its document.
#include "shell/registration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <iterator>

#include "platform/registry/registry_store.h"
#include "support/env_scope.h"
#include "support/hang_bound.h"
#include "support/held_lock.h"

namespace shell {
namespace {

// The bus reads the file as a key file (a backslash written twice) and splits the Exec line as a
// shell splits words: a path with anything but plain characters goes in single quotes; a line
// break cannot be carried at all.
TEST(Registration, ActivationFileTextQuotesThePathAsTheBusSplitsIt) {
    const struct {
        const char* program;
        const char* exec;  // null: refused
    } rows[] = {
        {"/opt/olvane/olvane", "/opt/olvane/olvane"},
        {"/opt/my tools/olvane", "'/opt/my tools/olvane'"},
        {"/opt/it's/olvane", "'/opt/it'\\\\''s/olvane'"},  // the key file doubles each backslash
        {"/opt/a\\b\"$x;#/olvane", "'/opt/a\\\\b\"$x;#/olvane'"},
        {"/opt/line\nbreak/olvane", nullptr},
        {"/opt/return\r/olvane", nullptr},
    };
    for (const auto& r : rows) {
        const std::string text = ActivationFileText(r.program);
        if (!r.exec) {
            EXPECT_EQ(text, "") << r.program;
            continue;
        }
        EXPECT_EQ(text,
                  std::string("[D-BUS Service]\nName=Olvane.Document\nExec=") + r.exec + " -Automation\n");
    }
}

TEST(Registration, ActivationFilePathFollowsXdgDataHome) {
    const QByteArray home = qgetenv("HOME"), data = qgetenv("XDG_DATA_HOME");
    const struct {
        const char* home;
        const char* data;
        const char* path;
    } rows[] = {
        {"/home/ann", "/srv/data", "/srv/data/dbus-1/services/Olvane.Document.service"},
        {"/home/ann", nullptr, "/home/ann/.local/share/dbus-1/services/Olvane.Document.service"},
        {"/home/ann", "relative/data", "/home/ann/.local/share/dbus-1/services/Olvane.Document.service"},
        {nullptr, nullptr, ""},
    };
    for (const auto& r : rows) {
        r.home ? qputenv("HOME", r.home) : qunsetenv("HOME");
        r.data ? qputenv("XDG_DATA_HOME", r.data) : qunsetenv("XDG_DATA_HOME");
        EXPECT_EQ(ActivationFilePath(), r.path) << (r.data ? r.data : "(unset)");
    }
    home.isNull() ? qunsetenv("HOME") : qputenv("HOME", home);
    data.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", data);
}

TEST(Registration, ActivationFileIsReplacedWholeAndRemoved) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string folder = tmp.filePath("share/dbus-1/services").toStdString();
    const std::string path = folder + "/Olvane.Document.service";
    auto read = [&] {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string error;
    ASSERT_TRUE(WriteActivationFile(path, "/opt/a/olvane", error)) << error;  // folders made
    EXPECT_EQ(read(), ActivationFileText("/opt/a/olvane"));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(WriteActivationFile(path, "/opt/b/olvane", error)) << error;
    EXPECT_EQ(read(), ActivationFileText("/opt/b/olvane"));
    // A path the file cannot carry is refused with the reason, and the file stays as it was.
    EXPECT_FALSE(WriteActivationFile(path, "/opt/c\n/olvane", error));
    EXPECT_NE(error.find("line break"), std::string::npos) << error;
    EXPECT_EQ(read(), ActivationFileText("/opt/b/olvane"));
    EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::Files),
              QStringList{"Olvane.Document.service"});
    ASSERT_TRUE(RemoveActivationFile(path, error)) << error;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
    EXPECT_TRUE(RemoveActivationFile(path, error)) << error;  // already gone
}

// A home that is not there (HOME=/nonexistent, as system accounts have) is not made for the file.
TEST(Registration, ActivationFileIsNotWrittenIntoAHomeThatIsNotThere) {
    olvtest::EnvScope scope({"HOME", "XDG_DATA_HOME"});
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string gone = tmp.filePath("gone").toStdString();
    olvtest::EnvScope::Set("HOME", gone);
    olvtest::EnvScope::Set("XDG_DATA_HOME", nullptr);
    std::string error;
    EXPECT_FALSE(WriteActivationFile(ActivationFilePath(), "/opt/a/olvane", error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(gone)));
}

// Every start registers the automation. When its entries are there already (every start but the
// first, or the first after the program moved) nothing is written and the folder's lock is not
// taken: a writer of the settings stopped while holding that lock holds up no such start. The
// lock's wait is set far past the hang bound, so a registration that waited would hang.
TEST(Registration, RegisteringWhatIsRegisteredWaitsForNoLock) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string path = tmp.filePath("cfg/REGISTRY.INI").toStdString();
    platform::FileRegistryStore store(path);
    ASSERT_TRUE(RegisterAutomation(store, "/opt/a/olvane"));
    olvtest::LockWaitScope longWait(std::chrono::milliseconds(10 * olvtest::HangBoundMs()));
    olvtest::LockHolder holder(path);
    ASSERT_TRUE(holder.Held());
    bool registered = false;
    EXPECT_TRUE(olvtest::EndsWhileHeld(holder, [&] {
        registered = RegisterAutomation(store, "/opt/a/olvane");
    })) << "the registration waited for the lock";
    EXPECT_TRUE(registered);
}

}  // namespace
}  // namespace shell

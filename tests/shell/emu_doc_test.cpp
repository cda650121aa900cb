// The automation document on a private session bus, with a host that stands in for the main window.
#include "shell/automation/emu_doc.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>

#include "support/captured_stderr.h"
#include "tests/shell/private_bus.h"
#include "tests/shell/qt_test_env.h"

namespace shell::automation {
namespace {

class RecordingHost : public IAutomationHost {
public:
    void DownloadStation(const std::string& path, int station, std::string& result) override {
        calls.push_back("enter " + path + " " + std::to_string(station));
        if (duringDownload) duringDownload(path);
        result = "loaded " + path;
        calls.push_back("leave " + path);
    }
    void UploadStation(int station, std::string& result) override {
        calls.push_back("upload " + std::to_string(station));
        result = station == 3 ? "/WORK/LINE2.KWD" : "";
    }
    bool DialogOpen() override { return dialogOpen; }
    bool dialogOpen = false;
    std::function<void(const std::string&)> duringDownload;
    std::vector<std::string> calls;
};

class EmuDocBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestQtApp();
        ASSERT_TRUE(dir_.isValid());
        std::string error;
        ASSERT_TRUE(bus_.Start(PrivateBusEnvironment(dir_.path()), error)) << error;
        server_ = QDBusConnection::connectToBus(bus_.Address(), "doc_test_server");
        client_ = QDBusConnection::connectToBus(bus_.Address(), "doc_test_client");
        ASSERT_TRUE(server_.isConnected());
        ASSERT_TRUE(client_.isConnected());
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus("doc_test_server");
        QDBusConnection::disconnectFromBus("doc_test_client");
    }
    QDBusPendingCall Call(const char* method, const QVariantList& args) {
        QDBusMessage m = QDBusMessage::createMethodCall(kServiceName, kObjectPath, kInterfaceName, method);
        m.setArguments(args);
        return client_.asyncCall(m, 60000);
    }
    static QDBusMessage Reply(QDBusPendingCall& call) {
        EXPECT_TRUE(SpinUntil([&] { return call.isFinished(); }));
        return call.reply();
    }

    QTemporaryDir dir_;
    PrivateBus bus_;
    QDBusConnection server_{QString()};
    QDBusConnection client_{QString()};
    RecordingHost host_;
};

// A call that comes while another waits in a dialog's event loop is answered after it, in the
// order the calls came, never inside it.
TEST_F(EmuDocBusTest, CallsAreServedOneAtATimeInTheOrderTheyCame) {
    CEmuDoc doc([this] { return &host_; }, server_);
    ASSERT_TRUE(doc.Registered());
    std::vector<QDBusPendingCall> later;
    // The first Download waits in a "dialog" while three more calls come.
    host_.duringDownload = [&](const std::string& path) {
        if (path != "/a.kwd") return;
        later.push_back(Call("Upload", {QVariant::fromValue(short(3))}));
        later.push_back(Call("Download", {QStringLiteral("/b.kwd"), QVariant::fromValue(short(4))}));
        later.push_back(Call("IsKWDSupported", {}));
        EXPECT_TRUE(SpinUntil([&] { return doc.WaitingCalls() >= 3; }));
    };
    QDBusPendingCall first = Call("Download", {QStringLiteral("/a.kwd"), QVariant::fromValue(short(3))});
    EXPECT_EQ(Reply(first).arguments().value(0).toString(), "loaded /a.kwd");
    ASSERT_EQ(later.size(), 3u);
    EXPECT_EQ(Reply(later[0]).arguments().value(0).toString(), "/WORK/LINE2.KWD");
    EXPECT_EQ(Reply(later[1]).arguments().value(0).toString(), "loaded /b.kwd");
    EXPECT_EQ(Reply(later[2]).arguments().value(0), QVariant(true));
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"enter /a.kwd 3", "leave /a.kwd", "upload 3",
                                                     "enter /b.kwd 4", "leave /b.kwd"}));
}

// While a box or dialog of the program is open, whoever opened it, calls wait: the dialog's
// caller may work on the very station a Download closes. They are served, in order, once the
// last one is answered.
TEST_F(EmuDocBusTest, CallsWaitWhileADialogIsOpen) {
    CEmuDoc doc([this] { return &host_; }, server_);
    ASSERT_TRUE(doc.Registered());
    host_.dialogOpen = true;
    QDBusPendingCall download = Call("Download", {QStringLiteral("/a.kwd"), QVariant::fromValue(short(3))});
    QDBusPendingCall question = Call("IsKWDSupported", {});
    ASSERT_TRUE(SpinUntil([&] { return doc.WaitingCalls() == 2 || question.isFinished(); }));
    QCoreApplication::processEvents();  // the serving queued by their arrival
    EXPECT_TRUE(host_.calls.empty());
    EXPECT_FALSE(download.isFinished());
    // One dialog answered while another is still open: they go on waiting.
    doc.DialogsClosed();
    QCoreApplication::processEvents();
    EXPECT_EQ(doc.WaitingCalls(), 2u);

    host_.dialogOpen = false;
    doc.DialogsClosed();
    EXPECT_EQ(Reply(download).arguments().value(0).toString(), "loaded /a.kwd");
    EXPECT_EQ(Reply(question).arguments().value(0), QVariant(true));
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"enter /a.kwd 3", "leave /a.kwd"}));
}

TEST_F(EmuDocBusTest, WrongArgumentTypesGetTheBusErrorAndReachNothing) {
    CEmuDoc doc([this] { return &host_; }, server_);
    ASSERT_TRUE(doc.Registered());
    const struct {
        const char* method;
        QVariantList args;
    } rows[] = {
        {"Download", {QStringLiteral("/a.kwd"), QVariant::fromValue(int(3))}},  // int32, not int16
        {"Download", {QStringLiteral("/a.kwd")}},
        {"Upload", {QStringLiteral("3")}},
        {"IsKWDSupported", {QVariant::fromValue(short(1))}},
    };
    for (const auto& r : rows) {
        QDBusPendingCall call = Call(r.method, r.args);
        const QDBusMessage reply = Reply(call);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << r.method;
        EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.UnknownMethod") << r.method;
    }
    EXPECT_TRUE(host_.calls.empty());
    QDBusPendingCall ok = Call("DoesEmulatorSupportKestrane", {});
    EXPECT_EQ(Reply(ok).arguments().value(0), QVariant(true));
}

// Without a main window Download answers the load error and Upload nothing.
TEST_F(EmuDocBusTest, WithoutAMainWindowTheFirstResultsStay) {
    CEmuDoc doc([] { return nullptr; }, server_);
    QDBusPendingCall a = Call("Download", {QStringLiteral("/a.kwd"), QVariant::fromValue(short(3))});
    QDBusPendingCall b = Call("Upload", {QVariant::fromValue(short(3))});
    EXPECT_EQ(Reply(a).arguments().value(0).toString(), "Error loading emulator object");
    EXPECT_EQ(Reply(b).arguments().value(0).toString(), "");
}

// The name is owned without queueing: while someone else holds it the document serves nobody and
// says so once; the name it owned is given back when it ends.
TEST_F(EmuDocBusTest, NameHeldByAnotherProgramMeansNoAutomation) {
    {
        QDBusConnection holder = QDBusConnection::connectToBus(bus_.Address(), "doc_test_holder");
        ASSERT_TRUE(holder.interface()->registerService(kServiceName).isValid());
        olvtest::CaptureStderr();
        {
            CEmuDoc doc([this] { return &host_; }, server_);
            EXPECT_FALSE(doc.Registered());
        }
        const std::string said = olvtest::GetCapturedStderr();
        EXPECT_EQ(
            said,
            "olvane: the name Olvane.Document is held by another program: running without automation\n");
        holder.interface()->unregisterService(kServiceName);
    }
    QDBusConnection::disconnectFromBus("doc_test_holder");
    // Nobody owns it now: the document did not queue for it.
    ASSERT_TRUE(SpinUntil([&] { return !server_.interface()->isServiceRegistered(kServiceName).value(); }));

    {
        CEmuDoc doc([this] { return &host_; }, server_);
        EXPECT_TRUE(doc.Registered());
        EXPECT_TRUE(client_.interface()->isServiceRegistered(kServiceName).value());
    }
    EXPECT_TRUE(SpinUntil([&] { return !client_.interface()->isServiceRegistered(kServiceName).value(); }));
}

TEST(EmuDoc, WithoutABusItSaysSoOnceAndStillAnswersDirectCalls) {
    TestQtApp();
    RecordingHost host;
    olvtest::CaptureStderr();
    CEmuDoc doc([&host] { return &host; }, QDBusConnection(QStringLiteral("no_such_bus")));
    const std::string said = olvtest::GetCapturedStderr();
    EXPECT_FALSE(doc.Registered());
    EXPECT_EQ(said.rfind("olvane: no session bus", 0), 0u) << said;
    EXPECT_NE(said.find("running without automation\n"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    EXPECT_TRUE(CEmuDoc::IsKWDSupported());
    EXPECT_TRUE(CEmuDoc::DoesEmulatorSupportKestrane());
    EXPECT_EQ(doc.Upload(3), "/WORK/LINE2.KWD");
}

// The bus may have started us in "/": a relative path is made absolute before the station key is
// made from it, and a client's absolute one is only folded.
TEST(EmuDoc, DownloadGivesTheHostAnAbsolutePath) {
    TestQtApp();
    RecordingHost host;
    olvtest::CaptureStderr();
    CEmuDoc doc([&host] { return &host; }, QDBusConnection(QStringLiteral("no_such_bus")));
    olvtest::GetCapturedStderr();
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(doc.Download("examples/./Example.KWD", 3), "loaded " + cwd + "/examples/Example.KWD");
    EXPECT_EQ(doc.Download("/work//lines/../Line2.kwd", 4), "loaded /work/Line2.kwd");
}

}  // namespace
}  // namespace shell::automation

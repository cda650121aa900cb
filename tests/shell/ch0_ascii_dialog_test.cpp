/*
 * Checks the Channel 0 ASCII settings dialog, CCh0AsciiDlg, on a Ch0Settings record it is given by
 * pointer. Opening shows the record's values as list indexes and radio buttons. OK copies the
 * controls back into the record, and Cancel leaves the record untouched. Help and F1 are checked
 * through the requests that RecordedUiTest records in ui_.
 */
#include "shell/ch0_ascii_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <cstddef>
#include <vector>

#include "shell/ids.h"
#include "tests/shell/qt_test_env.h"

using namespace image;

namespace shell {
namespace {

class Ch0AsciiDialogTest : public RecordedUiTest {
protected:
    // Controls are found by the object name that ControlName builds from their id; findChild
    // returns null when no child has that name. Texts gives a combo box's items in list order, so
    // whole lists can be compared at once.
    static QComboBox* Combo(CCh0AsciiDlg& d, int id) { return d.findChild<QComboBox*>(ControlName(id)); }
    static QRadioButton* Radio(CCh0AsciiDlg& d, int id) {
        return d.findChild<QRadioButton*>(ControlName(id));
    }
    static QStringList Texts(QComboBox* c) {
        QStringList out;
        for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
        return out;
    }
};

TEST_F(Ch0AsciiDialogTest, OpeningShowsTheListsAndTheRecord) {
    // The record is shown by index: baud 3 selects "2400", parity 1 selects "Odd" and port 4
    // selects "COM4". The value 1 in the data and stop fields checks the 7-data and 2-stop
    // buttons.
    Ch0Settings r{3, 1, 1, 1, 4};  // baud, parity, data, stop, port
    CCh0AsciiDlg d(&r, nullptr);
    EXPECT_EQ(d.objectName(), "dlg405");
    EXPECT_EQ(d.windowTitle(), "Channel 0 ASCII Instructions Settings");
    EXPECT_EQ(Texts(Combo(d, IDC_PORT_COMBO)), QStringList({"None", "COM1", "COM2", "COM3", "COM4"}));
    EXPECT_EQ(Texts(Combo(d, IDC_BAUD_COMBO)),
              QStringList({"19200", "9600", "4800", "2400", "1200", "600", "300"}));
    EXPECT_EQ(Texts(Combo(d, IDC_PARITY_COMBO)), QStringList({"Even", "Odd", "None"}));
    EXPECT_EQ(Combo(d, IDC_PORT_COMBO)->currentIndex(), 4);
    EXPECT_EQ(Combo(d, IDC_BAUD_COMBO)->currentIndex(), 3);
    EXPECT_EQ(Combo(d, IDC_PARITY_COMBO)->currentIndex(), 1);
    EXPECT_EQ(Radio(d, IDC_DATA_8)->text(), "&8 Data");
    EXPECT_EQ(Radio(d, IDC_DATA_7)->text(), "&7 Data");
    EXPECT_EQ(Radio(d, IDC_STOP_1)->text(), "&1 Stop");
    EXPECT_EQ(Radio(d, IDC_STOP_2)->text(), "&2 Stop");
    EXPECT_TRUE(Radio(d, IDC_DATA_7)->isChecked());
    EXPECT_TRUE(Radio(d, IDC_STOP_2)->isChecked());
}

// Each pair is a choice of its own: checking one button of a pair leaves the other pair alone.
TEST_F(Ch0AsciiDialogTest, RadioPairsAreIndependent) {
    // A default-constructed record shows 8 data bits and 1 stop bit, which are the buttons that
    // write 0.
    Ch0Settings r;
    CCh0AsciiDlg d(&r, nullptr);
    EXPECT_TRUE(Radio(d, IDC_DATA_8)->isChecked());
    EXPECT_TRUE(Radio(d, IDC_STOP_1)->isChecked());
    Radio(d, IDC_STOP_2)->click();
    EXPECT_TRUE(Radio(d, IDC_DATA_8)->isChecked());
    EXPECT_FALSE(Radio(d, IDC_STOP_1)->isChecked());
    Radio(d, IDC_DATA_7)->click();
    EXPECT_TRUE(Radio(d, IDC_STOP_2)->isChecked());
    EXPECT_FALSE(Radio(d, IDC_DATA_8)->isChecked());
}

TEST_F(Ch0AsciiDialogTest, OkWritesTheRecordInItsOwnOrder) {
    Ch0Settings r{1, 2, 0, 0, 0};
    CCh0AsciiDlg d(&r, nullptr);
    Combo(d, IDC_PORT_COMBO)->setCurrentIndex(2);
    Combo(d, IDC_BAUD_COMBO)->setCurrentIndex(0);
    Combo(d, IDC_PARITY_COMBO)->setCurrentIndex(0);
    Radio(d, IDC_DATA_7)->click();
    Radio(d, IDC_STOP_2)->click();
    d.findChild<QPushButton*>(ControlName(IDC_OK))->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // Fields are gathered in declaration order. The static_assert pins baud at offset 0 and port
    // at byte 16, the fifth 32-bit field. The expected {0, 0, 1, 1, 2} is baud and parity at index
    // 0, the 7-data and 2-stop buttons as 1, and port index 2.
    const int32_t fields[5] = {r.baud, r.parity, r.dataBits, r.stopBits, r.port};
    EXPECT_EQ(std::vector<int32_t>(fields, fields + 5), (std::vector<int32_t>{0, 0, 1, 1, 2}));
    static_assert(offsetof(Ch0Settings, baud) == 0 && offsetof(Ch0Settings, port) == 16);
}

TEST_F(Ch0AsciiDialogTest, CancelWritesNothing) {
    Ch0Settings r{1, 2, 0, 0, 0};
    CCh0AsciiDlg d(&r, nullptr);
    Combo(d, IDC_PORT_COMBO)->setCurrentIndex(2);
    Radio(d, IDC_DATA_7)->click();
    d.findChild<QPushButton*>(ControlName(IDC_CANCEL))->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(r.port, 0);
    EXPECT_EQ(r.dataBits, 0);
}

// Values outside their lists are shown, and written back, as their defaults.
TEST_F(Ch0AsciiDialogTest, ValuesOutsideTheListsStillSelectSomething) {
    Ch0Settings r{9, -1, 5, -3, 7};
    CCh0AsciiDlg d(&r, nullptr);
    // OnOk is called without a click, so what gets written is what the out-of-range values
    // selected on opening. Baud 9 gives index 1 and parity -1 gives index 2, while data 5, stop -3
    // and port 7 each give 0.
    d.OnOk();
    EXPECT_EQ(r.baud, 1);
    EXPECT_EQ(r.parity, 2);
    EXPECT_EQ(r.dataBits, 0);
    EXPECT_EQ(r.stopBits, 0);
    EXPECT_EQ(r.port, 0);
}

TEST_F(Ch0AsciiDialogTest, HelpAndF1AskForTheKeyword) {
    Ch0Settings r;
    CCh0AsciiDlg d(&r, nullptr);
    d.findChild<QPushButton*>(ControlName(IDHELP_BUTTON))->click();
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(&d, &f1);
    // The button click and the F1 key each add one help request, two in all.
    ASSERT_EQ(ui_.helps.size(), 2u);
    for (const auto& h : ui_.helps) {
        EXPECT_EQ(h.command, platform::HelpCommand::Keyword);
        EXPECT_EQ(h.data, "Channel 0 Settings");
        EXPECT_NE(h.file.find("vorer.chm"), std::string::npos) << h.file;
    }
}

}  // namespace
}  // namespace shell

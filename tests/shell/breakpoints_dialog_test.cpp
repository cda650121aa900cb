/*
 * Tests for the breakpoints editor dialog, run against an emulated station whose breakpoint slot
 * array the dialog edits in place. They check the list lines, which controls are enabled in view
 * and edit mode, and the validation messages recorded by the UI services. They also check exactly
 * what is written to the slots. Several tests change the slots behind the dialog's back, either
 * directly or through the station's DDE command handler, to confirm that a command whose line no
 * longer matches its slot reloads the list instead of overwriting. The last test runs the
 * station's own modal entry point, with a driver playing the user, and reads back what the station
 * saved.
 */
#include "shell/breakpoints_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <cstring>
#include <mutex>

#include "image/emu_plc.h"
#include "platform/ini/profile.h"
#include "platform/ui/dialogs.h"
#include "shell/dialogs.h"
#include "shell/ids.h"
#include "shell/qt_ui_services.h"
#include "support/station_builder.h"
#include "tests/shell/modal_driver.h"
#include "tests/shell/qt_test_env.h"

using namespace image;

namespace shell {
namespace {

// Handed to the platform as the default owner, so each recorded message box carries it and the
// validation test can compare the box's owner against it.
constexpr platform::WindowId kMainWindow = 0x5150;

// A station whose program files are 2 (ladder, 10 rungs), 3 (ladder, 20 rungs) and 4 (system).
class BreakpointsDialogTest : public RecordedUiTest {
protected:
    void SetUp() override {
        RecordedUiTest::SetUp();
        platform::SetDefaultOwner(kMainWindow);
        // ASSERT_TRUE ends SetUp on a failed build, so no test runs on a half-built station; the
        // second argument tells ladder files (1) from the system file (2), as the class comment
        // lists.
        ASSERT_TRUE(olvtest::StationBuilder(plc_)
                        .ProgramFile(2, 1, 10)
                        .ProgramFile(3, 1, 20)
                        .ProgramFile(4, 2, 5)
                        .Ok());
    }
    void TearDown() override {
        // Undone before the base teardown, the reverse of the order in SetUp.
        platform::SetDefaultOwner(0);
        RecordedUiTest::TearDown();
    }
    // The dialog is handed this same array, so its writes show up here at once and writes made
    // here are what it finds on its next command.
    BreakpointEntry* Slots() { return plc_.m_breakpoints; }
    void SetSlot(int i, int32_t file, int32_t rung, int32_t count = 1, int32_t cond = BP_TRUE,
                 int32_t active = 1) {
        // The count fills both the count and the remaining hits, so SetSlot(1, 3, 12, 4,
        // BP_ALWAYS, 0) makes an inactive slot for file 3, rung 12, with 4 and 4.
        Slots()[i] = BreakpointEntry{file, rung, cond, count, count, active};
    }
    std::unique_ptr<CBreakpointsDlg> Open() {
        auto d = std::make_unique<CBreakpointsDlg>(Slots(), &plc_, nullptr);
        // Shown modelessly, so tests can poke controls and read results synchronously without
        // running a modal loop.
        d->show();
        return d;
    }
    template <class T>
    static T* Control(QWidget& d, int id) {
        // Controls are looked up by the object name ControlName gives their resource id.
        return d.findChild<T*>(ControlName(id));
    }
    static QListWidget* List(QWidget& d) { return Control<QListWidget>(d, IDC_BP_LIST); }
    // Every row's text in order, so a test can compare the whole table at once.
    static QStringList Lines(QWidget& d) {
        QStringList out;
        for (int i = 0; i < List(d)->count(); ++i) out << List(d)->item(i)->text();
        return out;
    }
    static bool Enabled(QWidget& d, int id) { return Control<QWidget>(d, id)->isEnabled(); }
    static void Click(QWidget& d, int id) { Control<QPushButton>(d, id)->click(); }
    // Sets the text directly with no key events; validation and focus changes happen only when
    // Save is clicked.
    static void Type(QWidget& d, int id, const QString& text) { Control<QLineEdit>(d, id)->setText(text); }
    static void Press(QWidget& target, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // Delivered synchronously to that one widget; no key release follows.
        QApplication::sendEvent(&target, &press);
    }
    // Add New with the given fields, then Save.
    static void AddAndSave(CBreakpointsDlg& d, const QString& file, const QString& rung,
                           const QString& count = "1") {
        // The condition is left at the default that Add New fills in.
        Click(d, IDC_BP_ADD);
        Type(d, IDC_BP_FILE, file);
        Type(d, IDC_BP_RUNG, rung);
        Type(d, IDC_BP_COUNT, count);
        Click(d, IDC_BP_SAVE);
    }

    // The settings file is one in memory from before the station is made (it reads its settings)
    // until after it goes: no file of the user's is read or written.
    struct MemorySettings {
        // Declared before plc_, so it is built before the station and destroyed after it; moving
        // it below plc_ would let the station read the real profile.
        MemorySettings() { platform::SetProfile(&ini); }
        ~MemorySettings() { platform::SetProfile(nullptr); }
        platform::MemoryProfile ini;
    } settings_;
    CEmuPlc plc_{"/WORK/EXAMPLE.KWD(01)"};
};

TEST_F(BreakpointsDialogTest, OpeningListsTheUsedSlotsInViewMode) {
    SetSlot(0, 2, 7);
    SetSlot(1, 3, 12, 4, BP_ALWAYS, 0);
    // The list stops at the first slot with file 0, so slot 3 stays hidden behind free slot 2.
    SetSlot(3, 2, 1);  // after the first free slot: not shown
    auto d = Open();
    EXPECT_EQ(d->objectName(), "dlg406");
    auto* header = Control<QListWidget>(*d, IDC_BP_HEADER);
    ASSERT_EQ(header->count(), 1);
    EXPECT_EQ(header->item(0)->text(), "File\tRung\tCount\tType\tState");
    EXPECT_FALSE(header->isEnabled());
    // The file is right-aligned in 3 characters and the rung and count in 6 each, followed by the
    // condition name and [A] for active 1 or [I] for 0. BP_ALWAYS shows as ANY.
    EXPECT_EQ(Lines(*d), (QStringList{"  2\t     7\t     1\tTRUE\t[A]", "  3\t    12\t     4\tANY\t[I]"}));
    EXPECT_EQ(List(*d)->currentRow(), 0);
    auto* condition = Control<QComboBox>(*d, IDC_BP_CONDITION);
    // The combo holds three names whose index is the condition value, as the condition test relies
    // on.
    ASSERT_EQ(condition->count(), 3);
    EXPECT_EQ(condition->itemText(1), "FALSE");
    // In view mode, OK, the list and the four commands work, while the edit fields, Save and
    // Cancel are disabled.
    for (int id : std::initializer_list<int>{IDC_OK, IDC_BP_LIST, IDC_BP_TOGGLE, IDC_BP_DELETE, IDC_BP_EDIT,
                                             IDC_BP_ADD})
        EXPECT_TRUE(Enabled(*d, id)) << id;
    for (int id : std::initializer_list<int>{IDC_BP_SAVE, IDC_CANCEL, IDC_BP_FILE, IDC_BP_RUNG, IDC_BP_COUNT,
                                             IDC_BP_CONDITION})
        EXPECT_FALSE(Enabled(*d, id)) << id;
    EXPECT_EQ(d->focusWidget(), List(*d));
    d->grab();  // draws the lines in their columns
}

// The column header's line is in view above the list, not covered by a scroll bar; the list
// scrolls sideways only for rows wider than it, not for the widest rows the table can hold, even
// beside a vertical bar.
TEST_F(BreakpointsDialogTest, HeaderIsInViewAndTheListScrollsOnlyForRowsThatDoNotFit) {
    // Every slot holds the widest values, file 255 and count 65535, with distinct rungs so no two
    // lines are equal.
    for (int i = 0; i < CEmuPlc::kBreakpoints; ++i) SetSlot(i, 255, 65535 - i, 65535);
    auto d = Open();
    auto* header = Control<QListWidget>(*d, IDC_BP_HEADER);
    auto* list = List(*d);
    // Item layout and the scroll bars' showing are posted.
    auto settle = [] {
        // Three rounds, because handling one posted layout or scroll bar event may post another.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    };
    settle();
    ASSERT_TRUE(header->isVisible());
    EXPECT_FALSE(header->horizontalScrollBar()->isVisible());
    const QRect line = header->visualItemRect(header->item(0));
    EXPECT_GT(line.height(), 0);
    EXPECT_TRUE(header->viewport()->rect().contains(line)) << "the whole header line is in view";
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    // More rows than the list is high: a vertical bar, and still none under them.
    const QString widest = list->item(0)->text();
    // The cap of 100 ensures the loop ends; if the bar never shows, the next check fails rather
    // than the test hanging.
    while (!list->verticalScrollBar()->isVisible() && list->count() < 100) {
        list->addItem(widest);
        settle();
    }
    EXPECT_TRUE(list->verticalScrollBar()->isVisible());
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    // A row truly wider than the list gets its bar.
    list->addItem(QString(120, QLatin1Char('W')));
    settle();
    EXPECT_TRUE(list->horizontalScrollBar()->isVisible());
}

TEST_F(BreakpointsDialogTest, EmptyTableOffersOnlyAddNew) {
    auto d = Open();
    // No used slot gives no line, and no selection for the commands to act on.
    EXPECT_TRUE(Lines(*d).isEmpty());
    for (int id : std::initializer_list<int>{IDC_BP_TOGGLE, IDC_BP_DELETE, IDC_BP_EDIT})
        EXPECT_FALSE(Enabled(*d, id)) << id;
    EXPECT_TRUE(Enabled(*d, IDC_BP_ADD));
}

TEST_F(BreakpointsDialogTest, AddNewFillsTheDefaultsAndSaveWritesTheNextSlot) {
    auto d = Open();
    Click(*d, IDC_BP_ADD);
    // Add New enters edit mode with defaults of file 2, rung 0, count 1 and TRUE.
    EXPECT_TRUE(d->Editing());
    EXPECT_EQ(Control<QLineEdit>(*d, IDC_BP_FILE)->text(), "2");
    EXPECT_EQ(Control<QLineEdit>(*d, IDC_BP_RUNG)->text(), "0");
    EXPECT_EQ(Control<QLineEdit>(*d, IDC_BP_COUNT)->text(), "1");
    EXPECT_EQ(Control<QComboBox>(*d, IDC_BP_CONDITION)->currentText(), "TRUE");
    // While editing, everything that could leave or change the selection is disabled.
    for (int id : std::initializer_list<int>{IDC_OK, IDC_BP_LIST, IDC_BP_TOGGLE, IDC_BP_DELETE, IDC_BP_EDIT,
                                             IDC_BP_ADD})
        EXPECT_FALSE(Enabled(*d, id)) << id;
    EXPECT_EQ(d->focusWidget(), Control<QLineEdit>(*d, IDC_BP_FILE));
    Type(*d, IDC_BP_RUNG, "7");
    Click(*d, IDC_BP_SAVE);
    EXPECT_FALSE(d->Editing());
    // Save writes the first free slot, redraws its line and selects it, returning to view mode.
    EXPECT_EQ(Lines(*d), QStringList{"  2\t     7\t     1\tTRUE\t[A]"});
    EXPECT_EQ(List(*d)->currentRow(), 0);
    const BreakpointEntry& s = Slots()[0];
    // The remaining hits start equal to the count, and a new entry is always active.
    EXPECT_EQ((std::vector<int32_t>{s.m_file, s.m_rung, s.m_cond, s.m_count, s.m_remaining, s.m_active}),
              (std::vector<int32_t>{2, 7, BP_TRUE, 1, 1, 1}));
    // No message box was raised, so the save passed every check.
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(BreakpointsDialogTest, SaveChecksInOrderAndKeepsEditing) {
    // One invalid entry, the message it must raise, and the field that must get focus.
    struct Row {
        const char* file;
        const char* rung;
        const char* message;
        int focus;
    };
    // The file is checked first, as a number, then for range, then for being a ladder file. Only
    // then is the rung checked against that file's own rung count: file 2 has 10 rungs (0-9) and
    // file 3 has 20 (0-19). Text that is not a 32-bit number counts as invalid, while negatives
    // count as out of range.
    const Row rows[] = {
        {"abc", "0", "Invalid File Number", IDC_BP_FILE},
        {"", "0", "Invalid File Number", IDC_BP_FILE},
        {"9999999999999999999", "0", "Invalid File Number", IDC_BP_FILE},  // no 32-bit number
        {"1", "0", "File Number out of range (2-255)", IDC_BP_FILE},
        {"256", "0", "File Number out of range (2-255)", IDC_BP_FILE},
        {"999", "0", "File Number out of range (2-255)", IDC_BP_FILE},
        {"-3", "0", "File Number out of range (2-255)", IDC_BP_FILE},
        {"4", "0", "File Must be LADDER", IDC_BP_FILE},    // a system file
        {"9", "0", "File Must be LADDER", IDC_BP_FILE},    // no program file
        {"255", "0", "File Must be LADDER", IDC_BP_FILE},  // no program file
        {"2", "x", "Invalid Rung Number", IDC_BP_RUNG},
        {"2", "4294967296", "Invalid Rung Number", IDC_BP_RUNG},
        {"2", "10", "Rung Number is out of range (0-9)", IDC_BP_RUNG},
        {"3", "20", "Rung Number is out of range (0-19)", IDC_BP_RUNG},
        {"2", "-1", "Rung Number is out of range (0-9)", IDC_BP_RUNG},
    };
    for (const Row& row : rows) {
        // Cleared per row, so the size check counts only this row's box.
        ui_.boxes.clear();
        auto d = Open();
        Click(*d, IDC_BP_ADD);
        Type(*d, IDC_BP_FILE, row.file);
        Type(*d, IDC_BP_RUNG, row.rung);
        Click(*d, IDC_BP_SAVE);
        ASSERT_EQ(ui_.boxes.size(), 1u) << row.file << " " << row.rung;
        EXPECT_EQ(ui_.boxes[0].text, row.message) << row.file << " " << row.rung;
        EXPECT_EQ(ui_.boxes[0].caption, "Quarnel Rizuvuv740");
        EXPECT_EQ(ui_.boxes[0].flags, platform::MB_OK);
        EXPECT_EQ(ui_.boxes[0].owner, kMainWindow);
        EXPECT_EQ(d->focusWidget(), Control<QLineEdit>(*d, row.focus)) << row.file << " " << row.rung;
        EXPECT_TRUE(d->Editing());
        EXPECT_EQ(Control<QLineEdit>(*d, IDC_BP_FILE)->text(), row.file);
        // The slots are not reset between rows; this check is what shows a failed save writes
        // nothing.
        EXPECT_EQ(Slots()[0].m_file, 0) << "nothing written";
    }
}

TEST_F(BreakpointsDialogTest, CountsBelowOneOrNotNumbersSaveAsOne) {
    // A count below 1 could never come down to 0 after a hit: it would never fire.
    const std::pair<const char*, int32_t> rows[] = {{"x", 1},           {"0", 1}, {"-5", 1},       {"", 1},
                                                    {"99999999999", 1}, {"3", 3}, {"65536", 65536}};
    for (const auto& [typed, count] : rows) {
        // Each row saves into slot 0; without this reset the next Add New would take slot 1 and
        // the checks would read stale values.
        Slots()[0] = BreakpointEntry{};
        auto d = Open();
        AddAndSave(*d, "2", "5", typed);
        EXPECT_EQ(Slots()[0].m_count, count) << typed;
        EXPECT_EQ(Slots()[0].m_remaining, count) << typed;
    }
}

TEST_F(BreakpointsDialogTest, ConditionComesFromTheComboBox) {
    auto d = Open();
    Click(*d, IDC_BP_ADD);
    // The index is the condition value, so BP_FALSE picks FALSE.
    Control<QComboBox>(*d, IDC_BP_CONDITION)->setCurrentIndex(BP_FALSE);
    Click(*d, IDC_BP_SAVE);
    EXPECT_EQ(Slots()[0].m_cond, BP_FALSE);
    EXPECT_EQ(Lines(*d), QStringList{"  2\t     0\t     1\tFALSE\t[A]"});
}

TEST_F(BreakpointsDialogTest, TenLinesDisableAddNewAndADeleteEnablesIt) {
    // Ten used lines fill the list, and Add New is disabled from opening.
    for (int i = 0; i < 10; ++i) SetSlot(i, 2, i);
    auto d = Open();
    EXPECT_EQ(List(*d)->count(), 10);
    EXPECT_FALSE(Enabled(*d, IDC_BP_ADD));
    // Deleting the last line clears its slot and moves the selection back one row, from 9 to 8.
    List(*d)->setCurrentRow(9);
    Click(*d, IDC_BP_DELETE);
    EXPECT_TRUE(Enabled(*d, IDC_BP_ADD));
    EXPECT_EQ(Slots()[9].m_file, 0);
    EXPECT_EQ(List(*d)->currentRow(), 8);
}

// Deleting shifts the following slots up so the used slots stay contiguous from 0, and the
// selection stays on the same row.
TEST_F(BreakpointsDialogTest, DeletingMovesTheFollowingSlotsForward) {
    SetSlot(0, 2, 1);
    SetSlot(1, 2, 2);
    SetSlot(2, 3, 3);
    auto d = Open();
    Click(*d, IDC_BP_DELETE);  // the first line is selected
    EXPECT_EQ(Lines(*d), (QStringList{"  2\t     2\t     1\tTRUE\t[A]", "  3\t     3\t     1\tTRUE\t[A]"}));
    EXPECT_EQ(List(*d)->currentRow(), 0);
    EXPECT_EQ(Slots()[0].m_rung, 2);
    EXPECT_EQ(Slots()[1].m_rung, 3);
    EXPECT_EQ(Slots()[2].m_file, 0);
    Click(*d, IDC_BP_DELETE);
    Click(*d, IDC_BP_DELETE);
    EXPECT_TRUE(Lines(*d).isEmpty());
    for (int id : std::initializer_list<int>{IDC_BP_TOGGLE, IDC_BP_DELETE, IDC_BP_EDIT})
        EXPECT_FALSE(Enabled(*d, id)) << id;
    EXPECT_EQ(Slots()[0].m_file, 0);
}

TEST_F(BreakpointsDialogTest, ToggleFlipsTheStateAndKeepsTheSelection) {
    SetSlot(0, 2, 1);
    SetSlot(1, 2, 2);
    auto d = Open();
    List(*d)->setCurrentRow(1);
    // Toggle flips only the active flag and rewrites just that line, leaving the selection where
    // it was.
    Click(*d, IDC_BP_TOGGLE);
    EXPECT_EQ(Slots()[1].m_active, 0);
    EXPECT_EQ(List(*d)->item(1)->text(), "  2\t     2\t     1\tTRUE\t[I]");
    EXPECT_EQ(List(*d)->currentRow(), 1);
    Click(*d, IDC_BP_TOGGLE);
    EXPECT_EQ(Slots()[1].m_active, 1);
}

// Ctrl+click leaves the current line unselected: the commands then have no line to act on.
TEST_F(BreakpointsDialogTest, CommandsNeedASelectedLine) {
    for (int button : {IDC_BP_TOGGLE, IDC_BP_DELETE, IDC_BP_EDIT}) {
        // Each button gets a fresh dialog over the same two slots, so one button's effect cannot
        // hide another's.
        SetSlot(0, 2, 1);
        SetSlot(1, 2, 2);
        auto d = Open();
        List(*d)->setCurrentRow(1);
        // The current row stays at 1 while nothing is selected, as after a Ctrl+click.
        List(*d)->item(1)->setSelected(false);
        ASSERT_EQ(List(*d)->currentRow(), 1);
        Click(*d, button);
        EXPECT_FALSE(d->Editing()) << button;
        EXPECT_EQ(Lines(*d),
                  (QStringList{"  2\t     1\t     1\tTRUE\t[A]", "  2\t     2\t     1\tTRUE\t[A]"}))
            << button;
        EXPECT_EQ(Slots()[1].m_active, 1) << button;
    }
}

TEST_F(BreakpointsDialogTest, EditRewritesTheSameSlot) {
    SetSlot(0, 2, 1);
    // Slot 1 starts inactive with count 6 and condition ANY.
    SetSlot(1, 3, 4, 6, BP_ALWAYS, 0);
    auto d = Open();
    List(*d)->setCurrentRow(1);
    // Edit loads the fields from the selected line's slot.
    Click(*d, IDC_BP_EDIT);
    EXPECT_EQ(Control<QLineEdit>(*d, IDC_BP_FILE)->text(), "3");
    EXPECT_EQ(Control<QLineEdit>(*d, IDC_BP_RUNG)->text(), "4");
    EXPECT_EQ(Control<QLineEdit>(*d, IDC_BP_COUNT)->text(), "6");
    EXPECT_EQ(Control<QComboBox>(*d, IDC_BP_CONDITION)->currentText(), "ANY");
    Type(*d, IDC_BP_RUNG, "19");
    Click(*d, IDC_BP_SAVE);
    // Save rewrites slot 1 in place, keeps the count and condition, and makes the entry active
    // again ([I] to [A]).
    EXPECT_EQ(Lines(*d), (QStringList{"  2\t     1\t     1\tTRUE\t[A]", "  3\t    19\t     6\tANY\t[A]"}));
    EXPECT_EQ(List(*d)->currentRow(), 1);
    EXPECT_EQ(Slots()[1].m_rung, 19);
    EXPECT_EQ(Slots()[1].m_active, 1);
    // Slot 2 stays free, so editing never adds an entry.
    EXPECT_EQ(Slots()[2].m_file, 0);
}

TEST_F(BreakpointsDialogTest, EscapeAndEnterWhileEditingKeepTheDialogOpen) {
    SetSlot(0, 2, 1);
    auto d = Open();
    Click(*d, IDC_BP_EDIT);
    auto* file = Control<QLineEdit>(*d, IDC_BP_FILE);
    // Return in an edit field neither saves nor accepts the dialog.
    Press(*file, Qt::Key_Return);
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->Editing());
    Press(*file, Qt::Key_Escape);  // cancels the editing only
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->Editing());
    // Escape while editing empties the fields and leaves the slot as it was.
    EXPECT_EQ(file->text(), "");
    EXPECT_EQ(Slots()[0].m_rung, 1);
    Press(*List(*d), Qt::Key_Escape);  // nothing in view mode
    EXPECT_TRUE(d->isVisible());
    // Only in view mode does Return accept the dialog, through OK.
    Press(*List(*d), Qt::Key_Return);  // closes in view mode
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), QDialog::Accepted);
}

TEST_F(BreakpointsDialogTest, CloseBoxClosesEvenWhileEditing) {
    auto d = Open();
    Click(*d, IDC_BP_ADD);
    // Closing while editing discards the unsaved entry.
    d->close();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(Slots()[0].m_file, 0);
}

TEST_F(BreakpointsDialogTest, HelpOpensTheBreakpointsTopic) {
    auto d = Open();
    // The help button and F1 each record one help call, both index calls on the same topic with no
    // data, and neither closes the dialog.
    Click(*d, IDHELP_BUTTON);
    Press(*List(*d), Qt::Key_F1);
    ASSERT_EQ(ui_.helps.size(), 2u);
    for (const auto& help : ui_.helps) {
        EXPECT_EQ(help.file, HelpFilePath() + "::/Vorer/VORERBreakpoints.htm");
        EXPECT_EQ(help.command, platform::HelpCommand::Index);
        EXPECT_EQ(help.data, "");
    }
    EXPECT_TRUE(d->isVisible());
}

// Others (DDE) may change the slots while the dialog is open: a command whose line no longer
// matches its slot reloads the list and changes nothing.
TEST_F(BreakpointsDialogTest, StaleLinesAreReloadedNotActedOn) {
    struct Row {
        const char* label;
        int button;
    };
    for (const Row& row :
         {Row{"toggle", IDC_BP_TOGGLE}, Row{"delete", IDC_BP_DELETE}, Row{"edit", IDC_BP_EDIT}}) {
        // Every slot is reset, because the previous button's row changed them.
        for (BreakpointEntry& s : plc_.m_breakpoints) s = BreakpointEntry{};
        SetSlot(0, 2, 1);
        SetSlot(1, 2, 2);
        auto d = Open();
        // Slot 0 was cleared from outside: slot 1 moved forward.
        Slots()[0] = Slots()[1];
        Slots()[1] = BreakpointEntry{};
        Click(*d, row.button);
        EXPECT_FALSE(d->Editing()) << row.label;
        // The click only reloaded the list, so the one remaining slot is unchanged and still
        // active.
        EXPECT_EQ(Lines(*d), QStringList{"  2\t     2\t     1\tTRUE\t[A]"}) << row.label;
        EXPECT_EQ(Slots()[0].m_rung, 2) << row.label;
        EXPECT_EQ(Slots()[0].m_active, 1) << row.label;
    }
}

TEST_F(BreakpointsDialogTest, SavingAnEditedLineThatChangedMeanwhileWritesNothing) {
    SetSlot(0, 2, 1);
    SetSlot(1, 2, 2);
    auto d = Open();
    List(*d)->setCurrentRow(1);
    Click(*d, IDC_BP_EDIT);
    SetSlot(1, 3, 9);  // replaced from outside
    Type(*d, IDC_BP_RUNG, "5");
    Click(*d, IDC_BP_SAVE);
    EXPECT_FALSE(d->Editing());
    // Save finds the slot no longer matches the edited line, writes nothing, leaves edit mode and
    // reloads the outside value.
    EXPECT_EQ(Slots()[1].m_file, 3);
    EXPECT_EQ(Slots()[1].m_rung, 9);
    EXPECT_EQ(Lines(*d)[1], "  3\t     9\t     1\tTRUE\t[A]");
}

TEST_F(BreakpointsDialogTest, NewEntryTakesTheFirstFreeSlot) {
    SetSlot(0, 2, 1);
    auto d = Open();
    // The list still shows one line, but slot 1 is now taken.
    SetSlot(1, 3, 3);  // added from outside after the list was made
    AddAndSave(*d, "2", "8");
    EXPECT_EQ(Slots()[1].m_rung, 3);
    // The new entry goes to the first slot that is actually free, slot 2, not to the slot after
    // the last listed line.
    EXPECT_EQ(Slots()[2].m_rung, 8);
    EXPECT_EQ(Lines(*d).size(), 3);
    // The list is reloaded with the outside entry, and the new line is selected.
    EXPECT_EQ(List(*d)->currentRow(), 2);
}

TEST_F(BreakpointsDialogTest, NewEntryWithNoFreeSlotWritesNothing) {
    for (int i = 0; i < 9; ++i) SetSlot(i, 2, i);
    auto d = Open();
    // The list shows nine lines, so Add New stays enabled although no slot is free.
    SetSlot(9, 3, 19);  // the last slot taken from outside
    BreakpointEntry before[CEmuPlc::kBreakpoints];
    std::memcpy(before, Slots(), sizeof before);
    AddAndSave(*d, "2", "9");
    // The whole array is compared byte for byte, so not even a partial write goes unnoticed.
    EXPECT_EQ(std::memcmp(before, Slots(), sizeof before), 0);
    EXPECT_FALSE(d->Editing());
    EXPECT_EQ(Lines(*d).size(), 10);
    // After the reload the list holds ten lines, so Add New is disabled again.
    EXPECT_FALSE(Enabled(*d, IDC_BP_ADD));
}

// The station's own DDE commands, served while the editor is open as its message loop serves
// them: the editor's next command never overwrites what they did, nor reaches past the slots.
TEST_F(BreakpointsDialogTest, DdeChangesMeanwhileAreNeitherOverwrittenNorOverrun) {
    struct Row {
        const char* label;
        int used;   // slots 0..used-1 hold file 2, rungs 0..used-1, when the editor opens
        int line;   // the selected line
        int start;  // the button pressed before the DDE command (0: none)
        const char* command;
        const char* arg;
        int finish;                                      // the button pressed after it
        std::vector<std::pair<int32_t, int32_t>> after;  // file and rung of the used slots
    };
    // Slots 0 to 8 holding file 2 with rungs 0 to 8, the expected result when the tenth slot was
    // cleared from outside.
    const std::vector<std::pair<int32_t, int32_t>> nine = {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4},
                                                           {2, 5}, {2, 6}, {2, 7}, {2, 8}};
    std::vector<std::pair<int32_t, int32_t>> nineAndOne = nine;
    nineAndOne.push_back({3, 19});
    const Row rows[] = {
        {"toggle a moved line", 2, 0, 0, "ClrBreak", "2-0-X", IDC_BP_TOGGLE, {{2, 1}}},
        {"delete a moved line", 2, 1, 0, "ClrBreak", "2-0-X", IDC_BP_DELETE, {{2, 1}}},
        {"delete the tenth line gone", 10, 9, 0, "ClrBreak", "2-9-X", IDC_BP_DELETE, nine},
        {"save an edited line that moved", 2, 1, IDC_BP_EDIT, "ClrBreak", "2-0-X", IDC_BP_SAVE, {{2, 1}}},
        {"save a new line after an added one",
         1,
         0,
         IDC_BP_ADD,
         "SetBreak",
         "3-5-TRUE-1-A",
         IDC_BP_SAVE,
         {{2, 0}, {3, 5}, {2, 9}}},
        {"save a new line into a full table", 9, 0, IDC_BP_ADD, "SetBreak", "3-19-TRUE-1-A", IDC_BP_SAVE,
         nineAndOne},
    };
    // The lock is held only across the DDE call and released before the dialog's next command.
    std::recursive_mutex mutex;
    for (const Row& row : rows) {
        for (BreakpointEntry& s : plc_.m_breakpoints) s = BreakpointEntry{};
        for (int i = 0; i < row.used; ++i) SetSlot(i, 2, i);
        auto d = Open();
        List(*d)->setCurrentRow(row.line);
        if (row.start) {
            Click(*d, row.start);
            // Rung 9 on the default file 2, so a new entry that is saved shows up as {2, 9}, as in
            // the fifth row.
            Type(*d, IDC_BP_RUNG, "9");
        }
        // DdeCommand returns 1 on success; on failure the assertion prints the result text.
        std::string result = "Ok\n";
        const char* argv[] = {row.arg};
        std::unique_lock<std::recursive_mutex> lock(mutex);
        ASSERT_EQ(plc_.DdeCommand(row.command, 1, argv, result, lock), 1) << row.label << ": " << result;
        lock.unlock();
        Click(*d, row.finish);
        EXPECT_FALSE(d->Editing()) << row.label;
        std::vector<std::pair<int32_t, int32_t>> after;
        // Used slots are gathered in slot order, skipping file 0, so the comparison also proves
        // they stay contiguous.
        for (const BreakpointEntry& s : plc_.m_breakpoints)
            if (s.m_file != 0) after.push_back({s.m_file, s.m_rung});
        EXPECT_EQ(after, row.after) << row.label;
        EXPECT_EQ(Lines(*d).size(), static_cast<int>(row.after.size())) << row.label;
        // Every remaining slot is still active, so no stale toggle flipped one.
        for (const BreakpointEntry& s : plc_.m_breakpoints)
            if (s.m_file != 0) {
                EXPECT_EQ(s.m_active, 1) << row.label;
            }
    }
}

TEST_F(BreakpointsDialogTest, TheStationSavesWhatTheEditorLeft) {
    platform::MemoryProfile ini;
    // A fresh in-memory profile replaces the fixture's, so the string read below holds only what
    // this run saved.
    platform::SetProfile(&ini);
    platform::SetDefaultOwner(0);  // the body opens over it: no made-up window here
    // With real dialog bodies, BreakpointDialog runs the editor modally, and the driver's callback
    // plays the user inside that loop.
    SetQtDialogBodies();
    ModalDriver<CBreakpointsDlg> user([](CBreakpointsDlg& d) {
        AddAndSave(d, "2", "7");
        Click(d, IDC_OK);
    });
    // Returns only after the callback clicks OK; seen counts how often the callback ran.
    plc_.BreakpointDialog(0);
    EXPECT_EQ(user.seen, 1);
    // The station writes the slots it was left with under its own key name in the Breakpoints
    // section.
    EXPECT_EQ(ini.GetString("Breakpoints", plc_.MakeKeyName(), "", 200), "2,7,1,0,1");
    EXPECT_EQ(plc_.m_nobreak, 0);
    ClearQtDialogBodies();
    platform::SetProfile(nullptr);
}

}  // namespace
}  // namespace shell

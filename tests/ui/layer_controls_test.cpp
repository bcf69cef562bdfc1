// The layer's controls beyond the main window's, through the layer's API on every window
// system: the check box, the check table, enabling, accessible names, the folder chooser,
// drops, Enter and Escape, the close question and calls posted from another thread.
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "engine/exceptions.h"
#include "support.h"

namespace quorvane::uitest {
namespace {

using Kind = TComponentKind;

// The test form as data. ControlsForm passes it to CreateComponents and then finds four of the
// rows by Name, so renaming such a row means changing the constructor too. Sizes are unscaled; the
// column test multiplies them by LayoutScale() before comparing. Columns alternates captions and
// widths between '|' signs, as ParseTableColumns reads them. Button1 deliberately has no
// AccessibleName: one test expects an empty one.
constexpr std::array<TComponentDescription, 5> Components{{
    {.Name = "Edit1",
     .Kind = Kind::Edit,
     .Left = 8,
     .Top = 8,
     .Width = 200,
     .Height = 21,
     .TabOrder = 0,
     .AccessibleName = "Patch file"},
    {.Name = "Button1",
     .Kind = Kind::Button,
     .Left = 216,
     .Top = 8,
     .Width = 75,
     .Height = 21,
     .Caption = "Go",
     .TabOrder = 1},
    {.Name = "CheckBox1",
     .Kind = Kind::CheckBox,
     .Left = 8,
     .Top = 36,
     .Width = 150,
     .Height = 17,
     .Caption = "Keep backups",
     .TabOrder = 2},
    {.Name = "Table1",
     .Kind = Kind::CheckTable,
     .Left = 8,
     .Top = 60,
     .Width = 300,
     .Height = 120,
     .TabOrder = 3,
     .Columns = "Kind|60|Files|120|Status|100",
     .AccessibleName = "Kinds"},
    {.Name = "Label1", .Kind = Kind::Label, .Left = 8, .Top = 186, .Caption = "below"},
}};

// The client area has to hold every row: Table1 reaches 8 + 300 = 308 across, within 320, and
// Label1 starts at 186, under the table's end at 60 + 120 = 180 and above 210.
constexpr TFormDescription Description{
    .Caption = "Controls",
    .ClientWidth = 320,
    .ClientHeight = 210,
    .FontName = "MS Sans Serif",
    .FontPoints = 8,
    .Components = Components,
};

class ControlsForm final : public TForm {
  public:
    ControlsForm() : TForm(Application) {
        // The components must be created first, since the lookups below find them by name.
        CreateComponents(Description);
        Edit = Component<TEdit>("Edit1");
        Button = Component<TButton>("Button1");
        Box = Component<TCheckBox>("CheckBox1");
        Table = Component<TCheckTable>("Table1");
    }
    // This class never deletes these pointers, and the tests use them only while the fixture holds
    // the form.
    TEdit* Edit;
    TButton* Button;
    TCheckBox* Box;
    TCheckTable* Table;
};

// The text FillTable puts into a cell.
std::string CellText(int row, int column) {
    // Row 1, column 2 gives "r1c2". The "c" between the numbers keeps each cell's text distinct,
    // so a swapped row and column shows in a comparison.
    std::string text = "r";
    text.append(std::to_string(row));
    text.append("c");
    text.append(std::to_string(column));
    return text;
}

// Gives each test a new form that is created but not yet shown. Tests that send keys, drops or a
// press of the close box call Show() first; those that only compare state work on the hidden form.
class ControlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The recorded boxes belong to the Application, which outlives a test. Leftovers from an
        // earlier one would upset the count of exactly one box in the posted-calls test.
        Application->TakeRecordedErrorBoxes();
        form_ = std::make_unique<ControlsForm>();
    }
    void TearDown() override {
        // The close question captures locals of the test body, which are gone by now, so it is
        // detached before the form is destroyed.
        form_->OnCloseQuery = nullptr;
        form_.reset();
        // The Application stays for the next test, while the answer function refers to a vector of
        // this one, so it must not remain set.
        Application->SetConfirmAnswerForTests(nullptr);
    }
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but goes
    // on.
    void Show() { ASSERT_TRUE(ShowAndWaitUntilActive(*form_)); }
    // Pumps the window system's events until `done` holds or a few seconds have passed.
    template <class Done>
    bool PumpUntil(Done done) {
        // 500 rounds of at least 5 ms wait 2.5 seconds or more. The condition is tested before
        // each round, so one that already holds pumps nothing.
        for (int i = 0; i < 500 && !done(); ++i) {
            ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Asked once more, so that what the last round's events achieved still counts.
        return done();
    }
    void FillTable(int rows) {
        TCheckTable& table = *form_->Table;
        // The rows must exist before their cells are set, because an index outside the table
        // throws.
        table.SetRowCount(rows);
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < table.ColumnCount(); ++column) {
                table.SetCell(row, column, CellText(row, column));
            }
        }
    }
    std::unique_ptr<ControlsForm> form_;
};

// Needs no form, as the parser takes only the text and the scale. At 1.25 the widths 60, 120 and
// 100 become 75, 150 and 125.
TEST(TableColumns, AreReadFromCaptionsAndWidthsAtTheScale) {
    const struct {
        const char* Text;
        double Scale;
        std::vector<std::pair<std::string, int>> Columns;
    } cases[] = {
        {"", 1.0, {}},
        {"Kind|60", 1.0, {{"Kind", 60}}},
        {"Kind|60|Files|120|Status|100", 1.25, {{"Kind", 75}, {"Files", 150}, {"Status", 125}}},
        {"A|0|B|7", 1.5, {{"A", 0}, {"B", 11}}},  // 10.5 rounds away from zero
        {"No width", 1.0, {}},                    // a caption without a width is dropped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const std::vector<TTableColumn> columns = ParseTableColumns(c.Text, c.Scale);
        // Stops the case on a wrong count, since the loop uses the same index into the expected
        // columns.
        ASSERT_EQ(columns.size(), c.Columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            EXPECT_EQ(columns[i].Caption, c.Columns[i].first);
            EXPECT_EQ(columns[i].Width, c.Columns[i].second);
        }
    }
    // A width with a letter after its digits is refused as a whole, not read as 6.
    EXPECT_THROW(ParseTableColumns("Kind|6x", 1.0), Exception);
}

TEST_F(ControlsTest, TheTableShowsItsColumnsAsDescribedAtTheWindowsScale) {
    const TCheckTable& table = *form_->Table;
    ASSERT_EQ(table.ColumnCount(), 3);
    const double scale = form_->LayoutScale();
    const std::pair<const char*, int> expected[] = {{"Kind", 60}, {"Files", 120}, {"Status", 100}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table.Column(i).Caption, expected[i].first);
        // The same rounding as in the parser: at a scale of 1.25, the 120 of "Files" must give
        // 150.
        EXPECT_EQ(table.Column(i).Width, std::lround(expected[i].second * scale));
        EXPECT_EQ(ShownColumnCaption(table, i), expected[i].first);
        EXPECT_EQ(ShownColumnWidth(table, i), table.Column(i).Width);
    }
    EXPECT_EQ(table.Width(), std::lround(300 * scale));
}

TEST_F(ControlsTest, CellsAndMarksAreShownAsSetWithoutEvents) {
    TCheckTable& table = *form_->Table;
    int events = 0;
    // Attached before the first change, so an event from filling, marking or greying would be
    // counted.
    table.OnRowCheck = [&](TObject*, int) { ++events; };
    FillTable(3);
    table.SetCell(1, 2, "will fold 300 patches");
    table.SetChecked(0, true);
    table.SetChecked(2, true);
    // Greyed after it was marked, which lets the check below show that greying leaves the mark
    // alone.
    table.SetRowEnabled(2, false);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(ShownCell(table, row, 0), CellText(row, 0));
        EXPECT_EQ(ShownChecked(table, row), table.Checked(row));
        EXPECT_EQ(ShownGreyed(table, row), !table.RowEnabled(row));
    }
    EXPECT_EQ(ShownCell(table, 1, 2), "will fold 300 patches");
    EXPECT_TRUE(ShownChecked(table, 2)) << "a greyed row keeps its mark";
    EXPECT_EQ(events, 0);

    // Fewer rows drop the last ones; more come empty, unchecked and enabled.
    table.SetRowCount(1);
    // Row 1 held "r1c0" before the table shrank. Finding it empty after growing again shows that
    // its text was dropped, not just hidden.
    table.SetRowCount(2);
    EXPECT_EQ(table.Cell(0, 0), "r0c0");
    EXPECT_EQ(table.Cell(1, 0), "");
    EXPECT_FALSE(table.Checked(1));
    EXPECT_TRUE(table.RowEnabled(1));
    EXPECT_EQ(ShownCell(table, 1, 0), "");
    EXPECT_FALSE(ShownChecked(table, 1));
    // With two rows and three columns the valid indexes are 0 to 1 and 0 to 2, so each of these
    // calls is one step outside.
    EXPECT_THROW(table.Cell(2, 0), Exception);
    EXPECT_THROW(table.SetCell(0, 3, "x"), Exception);
    EXPECT_THROW(table.SetChecked(-1, true), Exception);
}

TEST_F(ControlsTest, TheTableAsTextHasTheCaptionsAndOneLinePerRowWithItsMark) {
    TCheckTable& table = *form_->Table;
    FillTable(2);
    table.SetChecked(1, true);
    // The tab inside this cell comes out unchanged, so splitting the row's line at tabs yields
    // four fields, not three.
    table.SetCell(0, 2, "refused: a\tb");
    // The caption line starts with four spaces, the width of "[ ] ", to line up with the text
    // after the marks.
    EXPECT_EQ(table.AsText(),
              "    Kind\tFiles\tStatus\n"
              "[ ] r0c0\tr0c1\trefused: a\tb\n"
              "[x] r1c0\tr1c1\tr1c2\n");
}

// Space on the current row toggles its box as a click does; a greyed row keeps its mark.
TEST_F(ControlsTest, SpaceTogglesTheCurrentRowUnlessItIsGreyed) {
    Show();
    TCheckTable& table = *form_->Table;
    FillTable(2);
    table.SetRowEnabled(1, false);
    std::vector<int> toggled;
    table.OnRowCheck = [&](TObject* sender, int row) {
        EXPECT_EQ(sender, &table);
        toggled.push_back(row);
    };
    table.SetFocus();
    PressKeyOn(*form_, table, TestKey::Space);  // the first row is current on entry
    EXPECT_EQ(toggled, std::vector<int>{0});
    EXPECT_TRUE(table.Checked(0));
    EXPECT_TRUE(ShownChecked(table, 0));
    PressKeyOn(*form_, table, TestKey::Space);
    EXPECT_FALSE(table.Checked(0));
    EXPECT_FALSE(ShownChecked(table, 0));

    // The direct call obeys the greyed state too: no mark changes and no event runs.
    table.ToggleRow(1);
    EXPECT_FALSE(table.Checked(1));
    EXPECT_FALSE(ShownChecked(table, 1));
    // Two presses of Space left row 0 unmarked, so this third toggle marks it, and row 0 is
    // reported three times in all.
    table.ToggleRow(0);
    EXPECT_EQ(toggled, (std::vector<int>{0, 0, 0}));
    EXPECT_TRUE(ShownChecked(table, 0));
}

TEST_F(ControlsTest, TheCheckBoxTogglesOnClickAndSpaceAndRunsOnClick) {
    Show();
    TCheckBox& box = *form_->Box;
    EXPECT_EQ(box.Caption(), "Keep backups");
    std::vector<bool> seen;
    box.OnClick = [&](TObject* sender) {
        EXPECT_EQ(sender, &box);
        // Reads the mark inside the event, so the expected values hold only if the box changes
        // before OnClick runs.
        seen.push_back(box.Checked());
    };
    box.SetChecked(true);
    EXPECT_TRUE(ShownChecked(box));
    EXPECT_TRUE(seen.empty()) << "setting the mark runs no event";
    // The mark was set to true above, so the click turns it off and Space turns it on again, which
    // gives false, then true.
    box.Click();
    EXPECT_FALSE(box.Checked());
    EXPECT_FALSE(ShownChecked(box));
    box.SetFocus();
    PressKeyOn(*form_, box, TestKey::Space);
    EXPECT_TRUE(box.Checked());
    EXPECT_TRUE(ShownChecked(box));
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

// Typing runs OnChange once per key with the text as it then stands; SetText of the same
// text runs nothing more.
TEST_F(ControlsTest, TypingIntoAFieldRunsOnChangeWithTheTypedText) {
    Show();
    TEdit& edit = *form_->Edit;
    std::vector<std::string> seen;
    edit.OnChange = [&](TObject* sender) {
        EXPECT_EQ(sender, &edit);
        seen.push_back(edit.Text());
    };
    edit.SetFocus();
    TypeInto(edit, "C:");
    EXPECT_EQ(seen, (std::vector<std::string>{"C", "C:"}));
    edit.SetText("C:");
    edit.SetText("D:");
    EXPECT_EQ(seen, (std::vector<std::string>{"C", "C:", "D:"}));
}

TEST_F(ControlsTest, DisabledControlsTakeNoInput) {
    Show();
    int clicks = 0;
    int rows = 0;
    form_->Box->OnClick = [&](TObject*) { ++clicks; };
    form_->Table->OnRowCheck = [&](TObject*, int) { ++rows; };
    // Filled while the table is still enabled, so that ToggleRow(0) below has a row to refuse.
    FillTable(1);
    for (TControl* control : std::vector<TControl*>{form_->Edit, form_->Button, form_->Box,
                                                    form_->Table}) {
        SCOPED_TRACE(control->Name());
        EXPECT_TRUE(control->Enabled());
        control->SetEnabled(false);
        EXPECT_FALSE(control->Enabled());
    }
    // Calls from code are held back just like a user's input while the control is disabled.
    form_->Box->Click();
    form_->Table->ToggleRow(0);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(rows, 0);
    EXPECT_FALSE(form_->Box->Checked());
    EXPECT_FALSE(form_->Table->Checked(0));
    form_->Box->SetEnabled(true);
    // The handler stayed attached throughout, so this one click shows that the earlier zero came
    // from disabling.
    form_->Box->Click();
    EXPECT_EQ(clicks, 1);
}

TEST_F(ControlsTest, AccessibleNamesComeFromTheDescription) {
    EXPECT_EQ(form_->Edit->AccessibleName(), "Patch file");
    EXPECT_EQ(form_->Table->AccessibleName(), "Kinds");
    // AccessibleName() returns only a name that was set; it does not fall back to the caption
    // "Go".
    EXPECT_EQ(form_->Button->AccessibleName(), "") << "a button is named by its caption";
    form_->Button->SetAccessibleName("Start");
    EXPECT_EQ(form_->Button->AccessibleName(), "Start");
}

TEST_F(ControlsTest, EnterAndEscapeGoToTheFormsHandlersButAFocusedButtonTakesEnter) {
    Show();
    std::vector<std::string> seen;
    form_->OnEnterKey = [&](TObject* sender) {
        EXPECT_EQ(sender, form_.get());
        seen.push_back("enter");
    };
    form_->OnEscapeKey = [&](TObject*) { seen.push_back("escape"); };
    form_->Button->OnClick = [&](TObject*) { seen.push_back("button"); };
    PressKeyOn(*form_, *form_->Edit, TestKey::Enter);
    PressKeyOn(*form_, *form_->Edit, TestKey::Escape);
    PressKeyOn(*form_, *form_->Table, TestKey::Enter);
    // Only "button" may follow here. If the form's handler ran as well, another "enter" would
    // appear in the list.
    PressKeyOn(*form_, *form_->Button, TestKey::Enter);
    EXPECT_EQ(seen, (std::vector<std::string>{"enter", "escape", "enter", "button"}));
}

TEST_F(ControlsTest, DroppedPathsReachTheHandlerOnlyWhileDropsAreAccepted) {
    Show();
    std::vector<std::vector<std::string>> drops;
    form_->OnDropFiles = [&](TObject* sender, const std::vector<std::string>& paths) {
        EXPECT_EQ(sender, form_.get());
        drops.push_back(paths);
    };
    const std::vector<std::string> paths = {SystemPath("/tmp/client/verdata.mul"),
                                            SystemPath("/tmp/client")};
    // The handler is already attached, so the empty list shows that the accept setting holds the
    // drop back.
    DropOnWindow(*form_, paths);
    EXPECT_TRUE(drops.empty()) << "drops not accepted yet";
    form_->SetAcceptDrops(true);
    DropOnWindow(*form_, paths);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], paths);
    form_->SetAcceptDrops(false);
    DropOnWindow(*form_, paths);
    EXPECT_EQ(drops.size(), 1u);
}

TEST_F(ControlsTest, TheCloseBoxAsksTheFormFirst) {
    Show();
    bool allow = false;
    int asked = 0;
    // Returns whether the window may close. It reads `allow` by reference, so the test can change
    // the answer between the two presses.
    form_->OnCloseQuery = [&] {
        ++asked;
        return allow;
    };
    PressCloseBox(*form_);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(form_->Visible());
    allow = true;
    PressCloseBox(*form_);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(form_->Visible());
}

TEST_F(ControlsTest, TheFolderChooserAsksWithTheTrimmedFolderAndKeepsTheChoice) {
    TFolderDialog dialog("FolderDialog1");
    std::vector<std::string> asked;
    bool confirm = true;
    // Stands in for the user: it records the folder the dialog would open in and answers at once.
    dialog.SetAnswerForTests([&](const TFolderDialogRequest& request) {
        asked.push_back(request.InitialDir);
        return TFolderDialogAnswer{confirm, SystemPath("/games/client")};
    });
    dialog.SetInitialDir(SystemPath("/games/old/"));
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.Directory(), SystemPath("/games/client"));
    confirm = false;
    dialog.SetInitialDir("");
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.Directory(), SystemPath("/games/client")) << "a cancel changes nothing";
    // Never executed; it only supplies the expected folder, so both kinds of dialog must trim the
    // trailing separator alike.
    TOpenDialog files("OpenDialog1");
    files.SetInitialDir(SystemPath("/games/old/"));
    EXPECT_EQ(asked, (std::vector<std::string>{files.InitialDir(), ""}))
        << "trimmed as the open-file dialog trims it";
}

// The question goes out under its own caption, or the application's title without one,
// and its answer comes back.
TEST_F(ControlsTest, ConfirmAsksTheQuestionUnderItsCaptionAndAnswersIt) {
    std::vector<std::string> asked;
    Application->SetConfirmAnswerForTests([&](const TQuestion& question) {
        asked.push_back(question.Caption + "|" + question.Text);
        // The answer depends on the text alone, so one true and one false result show that it
        // reaches the caller.
        return question.Text == "yes?";
    });
    EXPECT_TRUE(Application->Confirm("yes?"));
    EXPECT_FALSE(Application->Confirm("no?", "Restore backups"));
    // An empty caption counts as none, so the title is used here as well.
    EXPECT_TRUE(Application->Confirm("yes?", ""));
    EXPECT_EQ(asked,
              (std::vector<std::string>{Application->Title() + "|yes?", "Restore backups|no?",
                                        Application->Title() + "|yes?"}));
}

// Calls posted from a worker run later on the window's thread, in order, each inside the
// event dispatch's catch.
TEST_F(ControlsTest, PostedCallsRunOnTheWindowsThreadInTheirOrder) {
    const std::thread::id windowThread = std::this_thread::get_id();
    // Plain vectors without a lock are enough, because only the posted calls write to them, and
    // those run on the window's thread.
    std::vector<int> ran;
    std::atomic<bool> posted{false};
    std::vector<std::thread::id> threads;
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            // `i` is copied because the loop has moved on by the time the call runs; the vectors
            // are taken by reference and live until the test ends.
            Application->Post([&, i] {
                ran.push_back(i);
                threads.push_back(std::this_thread::get_id());
                // Throws after recording itself, so all 50 entries are still expected, and calls
                // 11 to 49 show that the dispatch carries on.
                if (i == 10) {
                    throw Exception("posted failure");
                }
            });
        }
        posted = true;
    });
    // All calls are posted once the worker has ended, and no events have been pumped yet, so none
    // may have run.
    worker.join();
    EXPECT_TRUE(ran.empty()) << "nothing runs before the window's thread gets to it";
    ASSERT_TRUE(PumpUntil([&] { return ran.size() == 50; }));
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
        EXPECT_EQ(threads[static_cast<std::size_t>(i)], windowThread);
    }
    const std::vector<TErrorBox> boxes = Application->TakeRecordedErrorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "posted failure.");
}

}  // namespace
}  // namespace quorvane::uitest

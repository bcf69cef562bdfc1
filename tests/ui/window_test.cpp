// The main window as a person meets it: its layout against the description, the Tab
// order, the read-only fields, "Convert", and errors raised by its handlers.
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>

#include "samples.h"
#include "support_qt.h"

namespace quorvane::uitest {
namespace {

// The description's rows, as the window must show them at 96 dpi and a 13-pixel text
// height; other heights scale every figure in proportion.
struct Row {
    // The object name that findChild looks up, and the label that SCOPED_TRACE adds to a failure.
    const char* Name;
    // Chooses the checks for the row. "gauge" has no branch of its own, so CGauge1 gets only the
    // common checks and the size check.
    const char* Kind;
    const char* Parent;
    // Left and Top count from the parent's corner, not the window's: Edit1 at 56, 16 lies inside
    // GroupBox1. Width and Height are not compared for a label.
    int Left, Top, Width, Height;
    // Compared for labels, groups and buttons only.
    const char* Caption;
    bool TakesFocus;
};
// The rows are not in Tab order: Edit4 stands before Button4 here, while Tab reaches Button4
// first. The Tab test therefore keeps a list of its own.
constexpr Row Rows[] = {
    {"CGauge1", "gauge", "", 0, 128, 369, 21, "", false},
    {"GroupBox1", "group", "", 0, 0, 449, 49, "Verdata", false},
    {"Label1", "label", "GroupBox1", 8, 20, 40, 13, "Patched", false},
    {"Edit1", "edit", "GroupBox1", 56, 16, 353, 21, "", true},
    {"Button2", "button", "GroupBox1", 416, 16, 25, 21, "...", true},
    {"GroupBox2", "group", "", 0, 56, 449, 68, "Static Files", false},
    {"Label3", "label", "GroupBox2", 8, 20, 54, 13, "Staidx0.mul", false},
    {"Label4", "label", "GroupBox2", 8, 44, 57, 13, "Statics0.mul", false},
    {"Edit3", "edit", "GroupBox2", 72, 16, 337, 21, "", true},
    {"Edit4", "edit", "GroupBox2", 72, 40, 337, 21, "", true},
    {"Button4", "button", "GroupBox2", 416, 16, 25, 21, "...", true},
    {"Button5", "button", "GroupBox2", 416, 40, 25, 21, "...", true},
    {"Button1", "button", "", 376, 128, 75, 21, "Convert", true},
};

// Rounds to the nearest pixel, each figure by itself, so the layout has to round in the same way
// to match. With a text height of 16 the scale is 16/13, and a height of 21 becomes 25.85, thus
// 26; cutting off the fraction would give 25.
int Scaled(int value, double scale) {
    return static_cast<int>(std::lround(value * scale));
}

TEST_F(WindowTest, WindowFollowsTheDescription) {
    // The form is created but not shown, because the first activation fills the fields and this
    // test expects them empty.
    CreateForm();
    QWidget* window = W(form_.get());
    // Every expected position and size below is computed from this scale. The two bounds stop the
    // test on an absurd value, such as 0, with which a collapsed layout would match its own
    // expectations.
    const double scale = form_->LayoutScale();
    ASSERT_GT(scale, 0.5);
    ASSERT_LT(scale, 3.0);

    EXPECT_EQ(window->windowTitle(), QStringLiteral("UO - Quorvane V1.00.00"));
    EXPECT_EQ(window->size(), QSize(Scaled(454, scale), Scaled(152, scale)));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the user cannot resize it";
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window->palette().color(QPalette::Window), window->palette().color(QPalette::Button));
    EXPECT_EQ(window->font().pointSize(), 8);
    EXPECT_EQ(QFontInfo(window->font()).styleHint(), QFont::SansSerif);
    EXPECT_FALSE(QFontInfo(window->font()).bold());
    // Ties the scale to the font really in use; without this, a wrong scale applied evenly to the
    // whole layout would still agree with the rows.
    EXPECT_NEAR(scale, QFontMetrics(window->font()).height() / 13.0, 1e-9);

    for (const Row& row : Rows) {
        SCOPED_TRACE(row.Name);
        // The search goes down through all levels, so controls inside the group boxes are found
        // from the window too.
        auto* widget = window->findChild<QWidget*>(QString::fromLatin1(row.Name));
        ASSERT_NE(widget, nullptr);
        // A control placed directly on the window gives an empty name here, whatever the window's
        // own object name is.
        const QString parent =
            widget->parentWidget() == window ? QString() : widget->parentWidget()->objectName();
        EXPECT_EQ(parent, QString::fromLatin1(row.Parent));
        EXPECT_EQ(widget->font(), window->font()) << "every control uses the window's font";
        EXPECT_EQ(widget->pos(), QPoint(Scaled(row.Left, scale), Scaled(row.Top, scale)));
        EXPECT_EQ((widget->focusPolicy() & Qt::TabFocus) != 0, row.TakesFocus);
        const QString caption = QString::fromLatin1(row.Caption);
        const std::string kind = row.Kind;
        // A label's size comes from its text in the current font, so it is held against the size
        // hint and not against the scaled figures of its row.
        if (kind == "label") {
            auto* label = qobject_cast<QLabel*>(widget);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), caption);
            EXPECT_EQ(label->size(), label->sizeHint()) << "sized to its caption";
        } else {
            EXPECT_EQ(widget->size(), QSize(Scaled(row.Width, scale), Scaled(row.Height, scale)));
        }
        if (kind == "group") {
            ASSERT_NE(qobject_cast<QGroupBox*>(widget), nullptr);
            EXPECT_EQ(qobject_cast<QGroupBox*>(widget)->title(), caption);
        } else if (kind == "button") {
            auto* button = qobject_cast<QPushButton*>(widget);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->text(), caption);
            // An "&" in the caption would give the button an Alt shortcut.
            EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty());
            EXPECT_FALSE(button->isDefault());
            // In a dialog, an auto-default button can be pressed by Enter while another control
            // has the focus.
            EXPECT_FALSE(button->autoDefault());
        } else if (kind == "edit") {
            auto* edit = qobject_cast<QLineEdit*>(widget);
            ASSERT_NE(edit, nullptr);
            EXPECT_TRUE(edit->isReadOnly());
            EXPECT_TRUE(edit->text().isEmpty());
        }
    }
    EXPECT_EQ(form_->CGauge1->MinValue(), 0);
    EXPECT_EQ(form_->CGauge1->MaxValue(), 100);
    EXPECT_EQ(form_->CGauge1->Progress(), 0);
    EXPECT_EQ(form_->OpenDialog1->Filter(), "Mul-Files|*mul|All Files|*.*");
    EXPECT_EQ(form_->OpenDialog1->FilterIndex(), 1);
    EXPECT_EQ(form_->OpenDialog1->FileName(), "");
}

TEST_F(WindowTest, TabVisitsTheFieldsAndButtonsInOrderAndRound) {
    CreateForm();
    ShowForm();
    const std::vector<TControl*> order = {form_->Edit1,   form_->Button2, form_->Edit3,
                                          form_->Button4, form_->Edit4,   form_->Button5,
                                          form_->Button1};
    EXPECT_EQ(form_->TabOrderList(), order);
    ASSERT_TRUE(form_->Edit1->Focused()) << "the first activation focuses Edit1";
    // The last step wraps round: with 7 controls, step 7 gives index 0, so the focus must be back
    // on Edit1. The backward loop starts from there.
    for (std::size_t step = 1; step <= order.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), W(order[step % order.size()])) << step;
    }
    for (std::size_t step = 1; step <= order.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        // Counts down from the end: step 1 gives (14 - 1) % 7 = 6, Button1, and step 7 gives 7 % 7
        // = 0, Edit1.
        EXPECT_EQ(QApplication::focusWidget(), W(order[(order.size() * 2 - step) % order.size()]))
            << step;
    }
}

TEST_F(WindowTest, FieldsAreReadOnlyButSelectableAndTabbingInSelectsNothing) {
    CreateForm();
    ShowForm();
    int changes = 0;
    // The text is set before the counting handler is attached, so this change cannot be counted.
    form_->Edit3->SetText("/games/uo/Staidx0.mul");
    form_->Edit3->OnChange = [&](TObject*) { ++changes; };
    auto* edit = qobject_cast<QLineEdit*>(W(form_->Edit3));

    // Tab from Button2 into Edit3: the text is not selected.
    form_->Button2->SetFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(form_->Edit3->Focused());
    EXPECT_FALSE(edit->hasSelectedText());

    // Typing, deleting, cutting, pasting and undoing could each change an editable field; here
    // neither the text nor the change count may move.
    QTest::keyClicks(edit, "typed");
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(form_->Edit3->Text(), "/games/uo/Staidx0.mul");
    EXPECT_EQ(edit->text(), QStringLiteral("/games/uo/Staidx0.mul"));
    EXPECT_EQ(changes, 0);

    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(edit->selectedText(), QStringLiteral("/games/uo/Staidx0.mul"));
    // Emptied first, so that the text found afterwards can only come from Ctrl+C.
    QApplication::clipboard()->clear();
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("/games/uo/Staidx0.mul"));
}

// Enter and Space press the focused button only; Enter in a field presses nothing.
TEST_F(WindowTest, KeysPressOnlyTheFocusedButton) {
    CreateForm();
    ShowForm();
    std::vector<std::string> clicked;
    for (TButton* button : {form_->Button1, form_->Button2, form_->Button4, form_->Button5}) {
        // Replaces the form's own handlers, so a press only records a name and starts no run or
        // dialog. The button is captured by value because the loop variable is gone when the click
        // comes.
        button->OnClick = [&clicked, button](TObject*) { clicked.push_back(button->Name()); };
    }
    QTest::keyClick(W(form_->Edit1), Qt::Key_Return);
    QTest::keyClick(W(form_->Edit1), Qt::Key_Escape);
    EXPECT_TRUE(clicked.empty()) << "no default or cancel button";
    form_->Button4->SetFocus();
    QTest::keyClick(W(form_->Button4), Qt::Key_Return);
    QTest::keyClick(W(form_->Button4), Qt::Key_Space);
    // Alt+C would press "Convert" if its caption had a shortcut on the first letter; the list must
    // still hold just the two presses of Button4.
    QTest::keyClick(W(form_->Button4), Qt::Key_C, Qt::AltModifier);
    EXPECT_EQ(clicked, (std::vector<std::string>{"Button4", "Button4"}));
}

TEST_F(WindowTest, ConvertRunsOnTheFieldsAndLeavesTheGaugeFull) {
    const SampleFiles files = WriteSampleFiles(folder_);
    CreateForm();
    ShowForm();
    form_->Edit1->SetText(files.Patch);
    form_->Edit3->SetText(files.Index);
    form_->Edit4->SetText(files.Data);
    // Read after the window is shown and the fields are set, so that the difference counts only
    // the paints of the run.
    const std::uint64_t paints = form_->CGauge1->PaintCount();

    // The click is delivered directly and its handler has finished when this returns, so the
    // results can be checked without waiting.
    QTest::mouseClick(W(form_->Button1), Qt::LeftButton);

    EXPECT_EQ(CheckConverted(files), "");
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(form_->CGauge1->PercentDone(), 100);
    EXPECT_EQ(form_->CGauge1->Progress(), form_->CGauge1->MaxValue());
    // The run repaints the gauge as it goes: about a hundred times per stage, not per block.
    EXPECT_GE(form_->CGauge1->PaintCount() - paints, 100u);
    // At about a hundred paints a stage, 250 leaves room for two stages but not for three.
    EXPECT_LE(form_->CGauge1->PaintCount() - paints, 250u);
}

// A handler's exception reaches the error box and the window carries on as before.
TEST_F(WindowTest, AnErrorInAHandlerIsShownAndTheWindowStaysUsable) {
    // With false, the samples are a set whose run is expected to fail; the calls without this
    // argument give a set that converts.
    const SampleFiles files = WriteSampleFiles(folder_, false);
    CreateForm();
    ShowForm();
    form_->Edit1->SetText(files.Patch);
    form_->Edit3->SetText(files.Index);
    form_->Edit4->SetText(files.Data);

    // The application object records its error boxes, so the click returns instead of waiting in a
    // modal box.
    QTest::mouseClick(W(form_->Button1), Qt::LeftButton);

    // Taking the boxes also clears them, so the later check for an empty list speaks of the second
    // run alone.
    const std::vector<TErrorBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "UO - Quorvane");
    EXPECT_EQ(boxes[0].Text, "Value must be between 1 and 2147483647.");
    EXPECT_TRUE(boxes[0].ErrorIcon);
    EXPECT_TRUE(boxes[0].OkButtonOnly);
    EXPECT_TRUE(boxes[0].ApplicationModal);
    // The failed run must leave the files as they were, since the second run converts this same
    // index and data.
    EXPECT_EQ(CheckUnconverted(files), "");
    EXPECT_TRUE(form_->Visible());
    EXPECT_EQ(form_->Edit1->Text(), files.Patch);
    EXPECT_EQ(form_->Edit4->Text(), files.Data);

    // Still usable: a chooser names a patch file with statics patches, and a second
    // run converts.
    std::filesystem::create_directory(folder_ / "good");
    // Only the patch of this set is used. Edit3 and Edit4 still name the first set, which is why
    // the last check looks at files and not at good.
    const SampleFiles good = WriteSampleFiles(folder_ / "good");
    // Answers in place of the dialog, so Button2's handler gets a chosen name without anyone at
    // the screen.
    form_->OpenDialog1->SetAnswerForTests([&](const TOpenDialogRequest&) {
        return TOpenDialogAnswer{true, good.Patch, 1};
    });
    QTest::mouseClick(W(form_->Button2), Qt::LeftButton);
    EXPECT_EQ(form_->Edit1->Text(), good.Patch);
    QTest::mouseClick(W(form_->Button1), Qt::LeftButton);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(CheckConverted(files), "");
}

}  // namespace
}  // namespace quorvane::uitest

// The window-system layer under the window: the error box, the event dispatch, the edit
// field's change event, the guarded start, the gauge's drawing and the file dialog.
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QTimer>
#include <functional>

#include "engine/exceptions.h"
#include "support_qt.h"

namespace quorvane::uitest {
namespace {

// Sends paths through the field and back and compares the bytes: one valid UTF-8 path, one with
// bytes that UTF-8 never uses, and one with a control character.
TEST_F(WindowTest, FieldsKeepTheBytesOfAPath) {
    CreateForm();
    const std::string paths[] = {"/data/M\xC3\xBCll/Staidx0.mul", "/data/\xFF\xFE/x.mul",
                                 std::string("/a\x01z", 4)};
    for (const std::string& path : paths) {
        form_->Edit4->OnChange = nullptr;
        form_->Edit4->SetText(path);
        EXPECT_EQ(form_->Edit4->Text(), path);
    }
    // The field still holds the last path of the loop. As valid UTF-8 it must reach the Qt widget
    // as ordinary text, control character included.
    EXPECT_EQ(qobject_cast<QLineEdit*>(W(form_->Edit4))->text(), QString::fromUtf8("/a\x01z", 4));
    EXPECT_EQ(FromQString(ToQString(paths[0])), paths[0]);
}

// An exception during the start shows its box with no window on the screen, and the
// program still ends with 0.
TEST(GuardedStart, ShowsTheErrorWithoutAWindowAndReturnsZero) {
    struct FailingForm : TForm {
        explicit FailingForm(TComponent* owner) : TForm(owner) {
            throw EFCreateError("Cannot create file ./x");
        }
    };
    Application->TakeRecordedErrorBoxes();
    bool visible = false;
    // The constructor throws, so make_unique never yields a form. The exception leaves the lambda,
    // and RunGuarded turns it into a recorded box and the code 0.
    const int code = Application->RunGuarded(
        [&] { std::unique_ptr<FailingForm> form = std::make_unique<FailingForm>(Application); });
    // The list of top-level widgets also holds hidden ones, so each is asked whether it is
    // visible.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        visible = visible || widget->isVisible();
    }
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(visible);
    const std::vector<TErrorBox> boxes = Application->TakeRecordedErrorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "UO - Quorvane");
    EXPECT_EQ(boxes[0].Text, "Cannot create file ./x.");
    // A start without an error gives 0 too, so the code alone does not tell the two apart.
    EXPECT_EQ(Application->RunGuarded([] {}), 0);
}

// ---------------------------------------------------------------------------------------
// The file dialog itself, answered through its widgets.

// Runs `answer` on the dialog as soon as it is up.
void AnswerDialog(std::function<void(QFileDialog&)> answer) {
    // Execute() blocks until the dialog closes, so the answer is arranged beforehand and runs from
    // the dialog's own event loop. Whatever `answer` captures by reference must live until
    // Execute() returns.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            // Stopped before answering, as the answer may process events and another tick would
            // run it twice. The timer is deleted later because its own signal is still being
            // handled.
            timer->stop();
            timer->deleteLater();
            answer(*dialog);
        }
    });
    timer->start(10);
}

TEST_F(WindowTest, TheFileDialogTakesANameThatDoesNotExist) {
    const std::filesystem::path games = folder_ / "M\xC3\xBCll";
    std::filesystem::create_directory(games);
    TOpenDialog dialog("OpenDialog");
    dialog.SetFilter("Mul-Files|*mul|All Files|*.*");
    dialog.SetInitialDir(games.string() + "/");

    QStringList filters;
    bool modal = false;
    AnswerDialog([&](QFileDialog& shown) {
        filters = shown.nameFilters();
        modal = shown.windowModality() == Qt::ApplicationModal;
        EXPECT_EQ(shown.fileMode(), QFileDialog::AnyFile);
        EXPECT_EQ(shown.acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(shown.directory().absolutePath(), ToQString(games.string()));
        EXPECT_EQ(shown.selectedNameFilter(), filters.value(0));
        auto* name = shown.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        // No such file was created in the folder; the dialog must accept the name all the same.
        QTest::keyClicks(name, QStringLiteral("Staidx9.mul"));
        QTest::keyClick(name, Qt::Key_Return);
    });
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(filters,
              (QStringList{QStringLiteral("Mul-Files (*mul)"), QStringLiteral("All Files (*)")}));
    EXPECT_TRUE(modal);
    EXPECT_EQ(dialog.FileName(), (games / "Staidx9.mul").string());
    // FilterIndex counts from 1, while the combo box below counts from 0: its entry 1 is reported
    // as 2.
    EXPECT_EQ(dialog.FilterIndex(), 1);

    // The second entry chosen, then a cancel that changes nothing.
    AnswerDialog([&](QFileDialog& shown) {
        // The second run opens with the file chosen in the first.
        EXPECT_EQ(shown.selectedFiles().value(0), ToQString((games / "Staidx9.mul").string()));
        auto* types = shown.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        types->setCurrentIndex(1);
        // QFileDialog makes accept() protected, so it is called through the base class; being
        // virtual, it still runs the file dialog's version.
        static_cast<QDialog&>(shown).accept();
    });
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FilterIndex(), 2);
    AnswerDialog([](QFileDialog& shown) { static_cast<QDialog&>(shown).reject(); });
    EXPECT_FALSE(dialog.Execute());
    // After the cancel, the name and the filter of the second run must both still stand.
    EXPECT_EQ(dialog.FileName(), (games / "Staidx9.mul").string());
    EXPECT_EQ(dialog.FilterIndex(), 2);
}

}  // namespace
}  // namespace quorvane::uitest

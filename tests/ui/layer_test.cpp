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
#include "support.h"

namespace quorvane::uitest {
namespace {

TEST(ErrorBoxText, AppendsAFullStopAfterCodesAboveIt) {
    const struct {
        std::string Message;
        std::string Shown;
    } cases[] = {
        {"Range check error", "Range check error."},
        {"Done.", "Done."},
        {"Really?", "Really?."},  // '?' is 0x3F, above '.'
        {"Stop!", "Stop!"},
        {"(see above)", "(see above)"},
        {"Value must be between 1 and 2147483647", "Value must be between 1 and 2147483647."},
        {"Unable to write to ./brakt.ini", "Unable to write to ./brakt.ini."},
        {"ends in a slash/", "ends in a slash/."},  // '/' is 0x2F
        {"ends in a comma,", "ends in a comma,"},
        {"trailing space ", "trailing space "},
        {"", ""},
        {"caf\xE9", "caf\xE9."},  // compared unsigned: 0xE9 is above '.'
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorBoxText(c.Message), c.Shown) << c.Message;
    }
}

TEST(ErrorBox, ShowsTheMessageUnderTheApplicationTitle) {
    Application->TakeRecordedErrorBoxes();
    Application->ShowException(EFOpenError("Cannot open file C:\\Game\\patch.mul"));
    Application->ShowException(Exception(""));
    const std::vector<TErrorBox> boxes = Application->TakeRecordedErrorBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Caption, "UO - Quorvane");
    EXPECT_EQ(boxes[0].Text, "Cannot open file C:\\Game\\patch.mul.");
    EXPECT_TRUE(boxes[0].ErrorIcon);
    EXPECT_TRUE(boxes[0].OkButtonOnly);
    EXPECT_TRUE(boxes[0].ApplicationModal);
    EXPECT_EQ(boxes[1].Text, "");
}

TEST_F(WindowTest, SettingATextRunsOnChangeOnceAndAtOnce) {
    CreateForm();
    TEdit& edit = *form_->Edit3;
    std::vector<std::string> seen;
    edit.OnChange = [&](TObject* sender) {
        EXPECT_EQ(sender, &edit);
        seen.push_back(edit.Text());
    };
    edit.SetText("/a/Staidx0.mul");
    EXPECT_EQ(seen, std::vector<std::string>{"/a/Staidx0.mul"}) << "ran before the setter returned";
    edit.SetText("/a/Staidx0.mul");
    edit.SetText("/a/STAIDX0.MUL");  // case counts
    edit.SetText("");
    EXPECT_EQ(seen, (std::vector<std::string>{"/a/Staidx0.mul", "/a/STAIDX0.MUL", ""}));
}

// A path's bytes are kept as they are, also where they are no valid text.
TEST_F(WindowTest, FieldsKeepTheBytesOfAPath) {
    CreateForm();
    const std::string paths[] = {"/data/M\xC3\xBCll/Staidx0.mul", "/data/\xFF\xFE/x.mul",
                                 std::string("/a\x01z", 4)};
    for (const std::string& path : paths) {
        form_->Edit4->OnChange = nullptr;
        form_->Edit4->SetText(path);
        EXPECT_EQ(form_->Edit4->Text(), path);
    }
    EXPECT_EQ(qobject_cast<QLineEdit*>(W(form_->Edit4))->text(), QString::fromUtf8("/a\x01z", 4));
    EXPECT_EQ(FromQString(ToQString(paths[0])), paths[0]);
}

// A change handler's exception is caught at the change; the code that set the text goes on.
TEST_F(WindowTest, ANestedEventsErrorIsCaughtAtThatEvent) {
    CreateForm();
    form_->Edit1->OnChange = [](TObject*) { throw Exception("inner"); };
    std::vector<std::string> steps;
    form_->Button1->OnClick = [&](TObject*) {
        steps.push_back("before");
        form_->Edit1->SetText("x");
        steps.push_back("after");
        throw Exception("outer");
    };
    form_->Button1->Click();
    EXPECT_EQ(steps, (std::vector<std::string>{"before", "after"}));
    const std::vector<TErrorBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Text, "inner.");
    EXPECT_EQ(boxes[1].Text, "outer.");
    EXPECT_EQ(form_->Edit1->Text(), "x");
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
    const int code = Application->RunGuarded(
        [&] { std::unique_ptr<FailingForm> form = std::make_unique<FailingForm>(Application); });
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        visible = visible || widget->isVisible();
    }
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(visible);
    const std::vector<TErrorBox> boxes = Application->TakeRecordedErrorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "UO - Quorvane");
    EXPECT_EQ(boxes[0].Text, "Cannot create file ./x.");
    EXPECT_EQ(Application->RunGuarded([] {}), 0);
}

// ---------------------------------------------------------------------------------------
// The gauge's drawing

bool IsBlack(QRgb pixel) {
    return (pixel & 0xFFFFFF) == 0;
}
bool IsWhite(QRgb pixel) {
    return (pixel & 0xFFFFFF) == 0xFFFFFF;
}

class GaugeTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        CreateForm();
        ShowForm();
    }
    TCGauge& Gauge() { return *form_->CGauge1; }
    QImage Grab() { return W(&Gauge())->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// At each percentage: the frame black, the bar black from the left in proportion, the rest
// white, and the text "N%" centred, each of its pixels the inverse of what lies beneath.
TEST_F(GaugeTest, DrawsFrameBarAndInvertedText) {
    const QFontMetrics metrics(W(&Gauge())->font());
    for (int percent : {0, 37, 50, 100}) {
        SCOPED_TRACE(percent);
        Gauge().SetProgress(percent);
        const QImage image = Grab();
        const int width = image.width();
        const int height = image.height();
        ASSERT_EQ(width, Gauge().Width());
        for (int x = 0; x < width; ++x) {
            ASSERT_TRUE(IsBlack(image.pixel(x, 0)) && IsBlack(image.pixel(x, height - 1))) << x;
        }
        for (int y = 0; y < height; ++y) {
            ASSERT_TRUE(IsBlack(image.pixel(0, y)) && IsBlack(image.pixel(width - 1, y))) << y;
        }
        const int barEnd = 1 + (width - 2) * percent / 100;  // first pixel right of the bar
        // Undo the bar: what remains is the text, black on white.
        QRect ink;
        int inkOnBar = 0;
        int inkBesideBar = 0;
        for (int y = 1; y < height - 1; ++y) {
            for (int x = 1; x < width - 1; ++x) {
                const QRgb pixel = image.pixel(x, y);
                ASSERT_TRUE(IsBlack(pixel) || IsWhite(pixel)) << x << "," << y;
                const bool onBar = x < barEnd;
                if (IsBlack(pixel) != onBar) {
                    ink |= QRect(x, y, 1, 1);
                    (onBar ? inkOnBar : inkBesideBar) += 1;
                }
            }
        }
        const QString text = QString::number(percent) + QLatin1Char('%');
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_NEAR(ink.center().x(), width / 2.0, 2.0) << "centred";
        EXPECT_NEAR(ink.center().y(), height / 2.0, 3.0) << "centred";
        EXPECT_LE(ink.width(), metrics.horizontalAdvance(text));
        EXPECT_GE(ink.width(), metrics.horizontalAdvance(text) - 4)
            << "reads " << text.toStdString();
        if (percent == 0) {
            EXPECT_EQ(inkOnBar, 0);
        } else if (percent == 100) {
            EXPECT_EQ(inkBesideBar, 0) << "white text on a full bar";
        } else if (percent == 50) {
            EXPECT_GT(inkOnBar, 0) << "the text straddles the bar's end";
            EXPECT_GT(inkBesideBar, 0);
        }
    }
}

// A setter that changes the percentage paints once before it returns; others paint not.
TEST_F(GaugeTest, RepaintsAtOnceOnlyWhenThePercentageChanges) {
    TCGauge& gauge = Gauge();
    const auto paints = [&] { return gauge.PaintCount(); };
    gauge.SetMaxValue(1000);  // a range change always repaints
    std::uint64_t before = paints();
    gauge.SetProgress(9);  // still 0%
    EXPECT_EQ(paints(), before);
    gauge.SetProgress(10);  // 1%
    EXPECT_EQ(paints(), before + 1);
    gauge.SetProgress(19);
    gauge.SetProgress(10);
    EXPECT_EQ(paints(), before + 1);
    gauge.SetProgress(370);
    EXPECT_EQ(paints(), before + 2);
    EXPECT_EQ(gauge.PercentDone(), 37);
    gauge.SetMaxValue(0);  // ignored
    gauge.SetMinValue(0);  // unchanged
    EXPECT_EQ(paints(), before + 2);
    EXPECT_THROW(gauge.SetMaxValue(-5), Exception);
    EXPECT_EQ(paints(), before + 2);

    // A run's worth of steps costs about a hundred paints.
    gauge.SetMinValue(0);
    gauge.SetProgress(0);
    gauge.SetMaxValue(393216);
    before = paints();
    for (std::int32_t step = 1; step <= 393216; ++step) {
        gauge.SetProgress(step);
    }
    EXPECT_EQ(paints() - before, 100u);
}

// ---------------------------------------------------------------------------------------
// The file dialog itself, answered through its widgets.

// Runs `answer` on the dialog as soon as it is up.
void AnswerDialog(std::function<void(QFileDialog&)> answer) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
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
        QTest::keyClicks(name, QStringLiteral("Staidx9.mul"));
        QTest::keyClick(name, Qt::Key_Return);
    });
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(filters,
              (QStringList{QStringLiteral("Mul-Files (*mul)"), QStringLiteral("All Files (*)")}));
    EXPECT_TRUE(modal);
    EXPECT_EQ(dialog.FileName(), (games / "Staidx9.mul").string());
    EXPECT_EQ(dialog.FilterIndex(), 1);

    // The second entry chosen, then a cancel that changes nothing.
    AnswerDialog([&](QFileDialog& shown) {
        EXPECT_EQ(shown.selectedFiles().value(0), ToQString((games / "Staidx9.mul").string()));
        auto* types = shown.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        types->setCurrentIndex(1);
        static_cast<QDialog&>(shown).accept();
    });
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FilterIndex(), 2);
    AnswerDialog([](QFileDialog& shown) { static_cast<QDialog&>(shown).reject(); });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.FileName(), (games / "Staidx9.mul").string());
    EXPECT_EQ(dialog.FilterIndex(), 2);
}

}  // namespace
}  // namespace quorvane::uitest

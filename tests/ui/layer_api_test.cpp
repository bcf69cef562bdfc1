// The window through the layer's own API only, on every window system: the error box's
// text, the edit field's change event, nested errors, the layout against the
// description, the gauge's drawing and repaints, and "Convert".
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "engine/exceptions.h"
#include "samples.h"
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

// The window's font replaces one that is missing here; its captions must still fit
// beside their fields.
TEST_F(WindowTest, LabelsFitBesideTheirFields) {
    CreateForm();
    const std::pair<TLabel*, TEdit*> pairs[] = {{form_->Label1, form_->Edit1},
                                                {form_->Label3, form_->Edit3},
                                                {form_->Label4, form_->Edit4}};
    for (const auto& [label, edit] : pairs) {
        SCOPED_TRACE(label->Caption());
        EXPECT_LT(label->Left() + label->Width(), edit->Left());
        EXPECT_LE(label->Top() + label->Height(), edit->Top() + edit->Height());
    }
}

// The description's rows as the window must place them at 96 dpi and a 13-pixel text
// height; other heights scale every figure in proportion. Labels size themselves to their
// captions.
struct Placed {
    const char* Name;
    int Left, Top, Width, Height;
};
constexpr Placed Places[] = {
    {"CGauge1", 0, 128, 369, 21},  {"GroupBox1", 0, 0, 449, 49},  {"Edit1", 56, 16, 353, 21},
    {"Button2", 416, 16, 25, 21},  {"GroupBox2", 0, 56, 449, 68}, {"Edit3", 72, 16, 337, 21},
    {"Edit4", 72, 40, 337, 21},    {"Button4", 416, 16, 25, 21},  {"Button5", 416, 40, 25, 21},
    {"Button1", 376, 128, 75, 21}, {"Label1", 8, 20, 0, 0},       {"Label3", 8, 20, 0, 0},
    {"Label4", 8, 44, 0, 0},
};

TEST_F(WindowTest, TheLayerPlacesEveryControlAsDescribed) {
    CreateForm();
    const double scale = form_->LayoutScale();
    ASSERT_GT(scale, 0.5);
    ASSERT_LT(scale, 3.0);
    const auto scaled = [scale](int value) { return static_cast<int>(std::lround(value * scale)); };
    EXPECT_EQ(form_->Caption(), "UO - Quorvane V1.00.00");
    EXPECT_EQ(form_->ClientWidth(), scaled(454));
    EXPECT_EQ(form_->ClientHeight(), scaled(152));
    const std::pair<const char*, const TControl*> controls[] = {
        {"CGauge1", form_->CGauge1}, {"GroupBox1", form_->GroupBox1}, {"Edit1", form_->Edit1},
        {"Button2", form_->Button2}, {"GroupBox2", form_->GroupBox2}, {"Edit3", form_->Edit3},
        {"Edit4", form_->Edit4},     {"Button4", form_->Button4},     {"Button5", form_->Button5},
        {"Button1", form_->Button1}, {"Label1", form_->Label1},       {"Label3", form_->Label3},
        {"Label4", form_->Label4},
    };
    for (const Placed& place : Places) {
        SCOPED_TRACE(place.Name);
        const auto found =
            std::find_if(std::begin(controls), std::end(controls),
                         [&](const auto& c) { return place.Name == std::string(c.first); });
        ASSERT_NE(found, std::end(controls));
        const TControl& control = *found->second;
        EXPECT_EQ(control.Name(), place.Name);
        EXPECT_EQ(control.Left(), scaled(place.Left));
        EXPECT_EQ(control.Top(), scaled(place.Top));
        if (place.Width > 0) {
            EXPECT_EQ(control.Width(), scaled(place.Width));
            EXPECT_EQ(control.Height(), scaled(place.Height));
        }
    }
    // Sized to its caption: the text's width, and at most a toolkit's small margin.
    EXPECT_GE(form_->Label1->Width(), TextWidth(*form_->Label1, "Patched"));
    EXPECT_LE(form_->Label1->Width(), TextWidth(*form_->Label1, "Patched") + 4);
    EXPECT_EQ(form_->Label3->Caption(), "Staidx0.mul");
    EXPECT_EQ(form_->Button1->Caption(), "Convert");
    EXPECT_EQ(form_->GroupBox2->Caption(), "Static Files");
    const std::vector<TControl*> order = {form_->Edit1,   form_->Button2, form_->Edit3,
                                          form_->Button4, form_->Edit4,   form_->Button5,
                                          form_->Button1};
    EXPECT_EQ(form_->TabOrderList(), order);
    for (const TEdit* edit : {form_->Edit1, form_->Edit3, form_->Edit4}) {
        EXPECT_TRUE(edit->ReadOnly());
        EXPECT_FALSE(edit->AutoSelect());
        EXPECT_EQ(edit->Text(), "");
    }
}

// The engine names a missing input instead of returning silently.
TEST_F(WindowTest, ConvertWithAMissingFileNamesItAndChangesNothing) {
    const SampleFiles files = WriteSampleFiles(folder_);
    CreateForm();
    ShowForm();
    form_->Edit1->SetText(files.Patch);
    form_->Edit3->SetText(files.Index);
    form_->Edit4->SetText((folder_ / "missing.mul").string());
    form_->CGauge1->SetProgress(42);

    form_->Button1->Click();

    const std::vector<TErrorBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Cannot find file " + (folder_ / "missing.mul").string() + ".");
    EXPECT_EQ(form_->CGauge1->Progress(), 42);
    EXPECT_EQ(CheckUnconverted(files), "");
}

// "Convert" through the layer's click: the run converts the files named by the fields and
// leaves the gauge full, repainted as it went.
TEST_F(WindowTest, ClickingConvertConvertsTheFilesOfTheFields) {
    const SampleFiles files = WriteSampleFiles(folder_);
    CreateForm();
    ShowForm();
    form_->Edit1->SetText(files.Patch);
    form_->Edit3->SetText(files.Index);
    form_->Edit4->SetText(files.Data);
    const std::uint64_t paints = form_->CGauge1->PaintCount();

    form_->Button1->Click();

    EXPECT_EQ(CheckConverted(files), "");
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(form_->CGauge1->PercentDone(), 100);
    EXPECT_GE(form_->CGauge1->PaintCount() - paints, 100u);
    EXPECT_LE(form_->CGauge1->PaintCount() - paints, 250u);
}

// ---------------------------------------------------------------------------------------
// The gauge's drawing

bool IsBlack(std::uint32_t pixel) {
    return pixel == 0;
}
bool IsWhite(std::uint32_t pixel) {
    return pixel == 0xFFFFFF;
}

// The smallest rectangle around a set of pixels.
struct Box {
    int Left = 0, Top = 0, Right = -1, Bottom = -1;  // inclusive; empty while Right < Left
    bool Empty() const { return Right < Left; }
    int Width() const { return Right - Left + 1; }
    double CentreX() const { return (Left + Right + 1) / 2.0; }
    double CentreY() const { return (Top + Bottom + 1) / 2.0; }
    void Add(int x, int y) {
        if (Empty()) {
            *this = {x, y, x, y};
            return;
        }
        Left = std::min(Left, x);
        Top = std::min(Top, y);
        Right = std::max(Right, x);
        Bottom = std::max(Bottom, y);
    }
};

class GaugeTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        CreateForm();
        ShowForm();
    }
    TCGauge& Gauge() { return *form_->CGauge1; }
    Picture Grab() { return PictureOf(Gauge()); }
};

// At each percentage: the frame black, the bar black from the left in proportion, the rest
// white, and the text "N%" centred, each of its pixels the inverse of what lies beneath.
TEST_F(GaugeTest, DrawsFrameBarAndInvertedText) {
    for (int percent : {0, 37, 50, 100}) {
        SCOPED_TRACE(percent);
        Gauge().SetProgress(percent);
        const Picture image = Grab();
        const int width = image.Width;
        const int height = image.Height;
        ASSERT_EQ(width, Gauge().Width());
        for (int x = 0; x < width; ++x) {
            ASSERT_TRUE(IsBlack(image.At(x, 0)) && IsBlack(image.At(x, height - 1))) << x;
        }
        for (int y = 0; y < height; ++y) {
            ASSERT_TRUE(IsBlack(image.At(0, y)) && IsBlack(image.At(width - 1, y))) << y;
        }
        const int barEnd = 1 + (width - 2) * percent / 100;  // first pixel right of the bar
        // Undo the bar: what remains is the text, black on white.
        Box ink;
        int inkOnBar = 0;
        int inkBesideBar = 0;
        for (int y = 1; y < height - 1; ++y) {
            for (int x = 1; x < width - 1; ++x) {
                const std::uint32_t pixel = image.At(x, y);
                ASSERT_TRUE(IsBlack(pixel) || IsWhite(pixel)) << x << "," << y;
                const bool onBar = x < barEnd;
                if (IsBlack(pixel) != onBar) {
                    ink.Add(x, y);
                    (onBar ? inkOnBar : inkBesideBar) += 1;
                }
            }
        }
        const std::string text = std::to_string(percent) + "%";
        const int advance = TextWidth(Gauge(), text);
        ASSERT_FALSE(ink.Empty());
        EXPECT_NEAR(ink.CentreX(), width / 2.0, 2.0) << "centred";
        EXPECT_NEAR(ink.CentreY(), height / 2.0, 3.0) << "centred";
        EXPECT_LE(ink.Width(), advance);
        EXPECT_GE(ink.Width(), advance - 4) << "reads " << text;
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

}  // namespace
}  // namespace quorvane::uitest

// The window and its settings file: the fields filled at the first activation, every
// change saved, and the three choosers with their shared dialog.
#include "support.h"
#include "ui/inifile.h"

namespace quorvane::uitest {
namespace {

using Access = SettingsSpy::Access;

// The three arguments are the texts that Edit1, Edit3 and Edit4 show when the access begins, not
// the values it reads.
Access Read(std::string e1, std::string e3, std::string e4) {
    return {false, e1, e3, e4};
}
Access Write(std::string e1, std::string e3, std::string e4) {
    return {true, e1, e3, e4};
}

// The keys stand in another order than they are read, [Other] holds a decoy OVerdata, and the file
// has CRLF line ends and a note. Comparing the whole text afterwards shows that a write leaves all
// of this alone.
constexpr const char* FullSettings =
    "[Other]\r\nOVerdata=elsewhere\r\n[Custom]\r\nStaidx=/uo/Staidx0.mul\r\n"
    "OVerdata=/uo/Verdata.mul\r\nStatics=/uo/Statics0.mul\r\n; note\r\n";

TEST_F(WindowTest, ActivationReadsAndWritesBackEachKeyInTurn) {
    WriteSettings(FullSettings);
    CreateForm();
    ShowForm();
    EXPECT_EQ(form_->Edit1->Text(), "/uo/Verdata.mul");
    EXPECT_EQ(form_->Edit3->Text(), "/uo/Staidx0.mul");
    EXPECT_EQ(form_->Edit4->Text(), "/uo/Statics0.mul");
    const std::string p = "/uo/Verdata.mul", i = "/uo/Staidx0.mul", d = "/uo/Statics0.mul";
    // Filling a field triggers its save before the next key is read. The first read sees three
    // empty fields, the write after it already sees Edit1 filled, and so on, up to the last write,
    // which sees all three.
    EXPECT_EQ(spy_.Log, (std::vector<Access>{Read("", "", ""), Write(p, "", ""), Read(p, "", ""),
                                             Write(p, i, ""), Read(p, i, ""), Write(p, i, d)}));
    EXPECT_EQ(ReadSettings(), FullSettings) << "the values written back are the ones read";
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(WindowTest, ActivationWithoutASettingsFileCreatesNone) {
    CreateForm();
    ShowForm();
    // Three reads and no write: a key without a value leaves its field unchanged, so there is
    // nothing to save.
    EXPECT_EQ(spy_.Log,
              (std::vector<Access>{Read("", "", ""), Read("", "", ""), Read("", "", "")}));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "brakt.ini"));
    EXPECT_EQ(form_->Edit1->Text() + form_->Edit3->Text() + form_->Edit4->Text(), "");
}

TEST_F(WindowTest, ActivationWithOnlyTheIndexKeyWritesOnlyThatOne) {
    WriteSettings("[Custom]\nOVerdata=\nStaidx=/uo/Staidx0.mul\n");
    CreateForm();
    ShowForm();
    const std::string i = "/uo/Staidx0.mul";
    // OVerdata is present but empty, and Statics is missing; both count as no value. Only Staidx
    // adds a write, giving four accesses where a full file gives six.
    EXPECT_EQ(spy_.Log, (std::vector<Access>{Read("", "", ""), Read("", "", ""), Write("", i, ""),
                                             Read("", i, "")}));
    EXPECT_EQ(form_->Edit1->Text(), "");
    EXPECT_EQ(form_->Edit3->Text(), i);
    EXPECT_EQ(form_->Edit4->Text(), "");
    EXPECT_EQ(ReadSettings(), "[Custom]\nOVerdata=\nStaidx=/uo/Staidx0.mul\n");
}

TEST_F(WindowTest, ActivationCutsALongValueAndWritesTheCutValueBack) {
    const std::string longPath = "/" + std::string(2999, 'x');
    WriteSettings("[Custom]\nStatics=" + longPath + "\n");
    CreateForm();
    ShowForm();
    // The value is 3000 characters long, the slash and 2999 x, of which the first 2047 reach the
    // field.
    EXPECT_EQ(form_->Edit4->Text(), longPath.substr(0, 2047));
    EXPECT_EQ(spy_.Writes(), 1);
    // Filling the field saves it, so the cut text also replaces the longer one in the file.
    EXPECT_EQ(ReadSettings(), "[Custom]\nStatics=" + longPath.substr(0, 2047) + "\n");
}

// Each refused write shows its message once; the fields are filled all the same.
TEST_F(WindowTest, ActivationWithRefusedWritesFillsEveryFieldAndShowsEachFailure) {
    WriteSettings(FullSettings);
    spy_.RefuseWrites = true;
    CreateForm();
    ShowForm();
    EXPECT_EQ(form_->Edit1->Text(), "/uo/Verdata.mul");
    EXPECT_EQ(form_->Edit3->Text(), "/uo/Staidx0.mul");
    EXPECT_EQ(form_->Edit4->Text(), "/uo/Statics0.mul");
    const std::vector<TErrorBox> boxes = Boxes();
    // One box for each of the three keys, since every filled field tries its own save. ASSERT
    // stops the test here if the count is wrong.
    ASSERT_EQ(boxes.size(), 3u);
    for (const TErrorBox& box : boxes) {
        EXPECT_EQ(box.Text, "Unable to write to " + std::string(SettingsFileName) + ".");
    }
    EXPECT_EQ(ReadSettings(), FullSettings);
}

// The fields are filled once per run, not at every activation.
TEST_F(WindowTest, OnlyTheFirstActivationFillsTheFields) {
    WriteSettings(FullSettings);
    CreateForm();
    ShowForm();
    // Any further look at the settings would lengthen the log, so an equal count after the second
    // activation proves that neither a read nor a write took place.
    const std::size_t accesses = spy_.Log.size();
    ASSERT_TRUE(ActivateAnotherWindowAndBack(*form_));
    EXPECT_EQ(spy_.Log.size(), accesses);
}

// ---------------------------------------------------------------------------------------
// The choosers

class ChooserTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        CreateForm();
        // Shown and active, as a window is when the user clicks on it: on Windows a click
        // on an inactive window activates it first, which would fill the fields.
        ShowForm();
        form_->OpenDialog1->SetAnswerForTests([this](const TOpenDialogRequest& request) {
            requests_.push_back(request);
            // Relies on Choose adding one answer before each click: the first request makes the
            // count 1 and takes answers_[0], the second takes answers_[1]. With no answers
            // prepared, the dialog returns a default one.
            return answers_.empty() ? TOpenDialogAnswer{} : answers_[requests_.size() - 1];
        });
    }

    // Clicks `button` with the dialog answering `answer`, and returns what it was handed.
    TOpenDialogRequest Choose(TButton* button, TOpenDialogAnswer answer) {
        answers_.push_back(std::move(answer));
        ClickWithTheMouse(*button);
        // Equal counts mean that this click opened the dialog exactly once. A button that opened
        // none would otherwise hand back the previous request unnoticed.
        EXPECT_EQ(requests_.size(), answers_.size());
        return requests_.empty() ? TOpenDialogRequest{} : requests_.back();
    }

    std::vector<TOpenDialogRequest> requests_;
    std::vector<TOpenDialogAnswer> answers_;
};

// The filter text is the same for every chooser, so it is checked here and not passed in.
void ExpectRequest(const TOpenDialogRequest& request, const std::string& initialDir,
                   const std::string& fileName, int filterIndex) {
    EXPECT_EQ(request.InitialDir, initialDir);
    EXPECT_EQ(request.FileName, fileName);
    EXPECT_EQ(request.FilterIndex, filterIndex);
    EXPECT_EQ(request.Filter, "Mul-Files|*mul|All Files|*.*");
}

TEST_F(ChooserTest, ChoicesFillTheFieldsAndCarryTheDialogsNameAndFilter) {
    // First use: nothing to start from.
    ExpectRequest(Choose(form_->Button2, {true, SystemPath("/games/uo/Verdata.mul"), 2}), "", "",
                  1);
    EXPECT_EQ(form_->Edit1->Text(), SystemPath("/games/uo/Verdata.mul"));
    EXPECT_EQ(ReadSettings(),
              NewSettingsFile("[Custom]\nOVerdata=" + SystemPath("/games/uo/Verdata.mul") + "\n"));

    // Another button starts with the last choice's name and filter entry; a cancel changes
    // nothing at all.
    const int writes = spy_.Writes();
    // Name and filter entry come from the dialog shared by the buttons, while the folder comes
    // from the button's own field; Edit3 is still empty, hence no folder.
    ExpectRequest(Choose(form_->Button4, {false, SystemPath("/ignored"), 1}), "",
                  SystemPath("/games/uo/Verdata.mul"), 2);
    EXPECT_EQ(form_->Edit3->Text(), "");
    EXPECT_EQ(spy_.Writes(), writes);
    // The cancelled answer carried another name and filter entry 1; neither may stick, or the next
    // request would start from them.
    EXPECT_EQ(form_->OpenDialog1->FileName(), SystemPath("/games/uo/Verdata.mul"));
    EXPECT_EQ(form_->OpenDialog1->FilterIndex(), 2);

    // The request still shows filter entry 2 from the first choice. The entry 1 confirmed here
    // shows up only in the request after this one.
    ExpectRequest(Choose(form_->Button4, {true, SystemPath("/games/uo/Staidx0.mul"), 1}), "",
                  SystemPath("/games/uo/Verdata.mul"), 2);
    EXPECT_EQ(form_->Edit3->Text(), SystemPath("/games/uo/Staidx0.mul"));

    // The data file's chooser starts in the index file's folder, whatever Edit4 holds.
    ExpectRequest(Choose(form_->Button5, {true, SystemPath("/elsewhere/Statics0.mul"), 1}),
                  SystemPath("/games/uo"), SystemPath("/games/uo/Staidx0.mul"), 1);
    EXPECT_EQ(form_->Edit4->Text(), SystemPath("/elsewhere/Statics0.mul"));
    // Edit4 now holds a path in another folder, so the unchanged starting folder shows that Edit3
    // is the source.
    EXPECT_EQ(Choose(form_->Button5, {true, SystemPath("/elsewhere/Statics0.mul"), 1}).InitialDir,
              SystemPath("/games/uo"));
    // Button2 goes by its own field, Edit1, although the last file chosen was in another folder.
    EXPECT_EQ(Choose(form_->Button2, {false, "", 1}).InitialDir, SystemPath("/games/uo"));
    EXPECT_EQ(ReadSettings(),
              NewSettingsFile("[Custom]\nOVerdata=" + SystemPath("/games/uo/Verdata.mul") +
                              "\nStaidx=" + SystemPath("/games/uo/Staidx0.mul") +
                              "\nStatics=" + SystemPath("/elsewhere/Statics0.mul") + "\n"));
}

TEST_F(ChooserTest, ConfirmingThePathAlreadyShownWritesNothing) {
    form_->Edit3->SetText("/uo/Staidx0.mul");
    // Counted only after SetText, because changing the text of a field saves it too.
    const int writes = spy_.Writes();
    Choose(form_->Button4, {true, "/uo/Staidx0.mul", 1});
    EXPECT_EQ(spy_.Writes(), writes);
    // Differs only in the case of one letter, and that is enough to count as a change and be
    // saved.
    Choose(form_->Button4, {true, "/uo/staidx0.mul", 1});  // another name
    EXPECT_EQ(spy_.Writes(), writes + 1);
}

TEST_F(ChooserTest, InitialDirectoryIsTheFolderOfTheSourceField) {
    // Covers an empty field, a bare name without a folder, a file in the root, which keeps its
    // slash, a normal path, a path ending in a separator, which names the folder itself, and a
    // relative path.
    const struct {
        std::string Field;
        std::string InitialDir;
    } cases[] = {
        {"", ""},
        {"Staidx0.mul", ""},
        {"/Staidx0.mul", "/"},
        {"/games/uo/Staidx0.mul", "/games/uo"},
        {"/games/uo/", "/games/uo"},
        {"rel/Staidx0.mul", "rel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Field);
        // Without its handler the field can be set for each case without saving anything to the
        // settings file.
        form_->Edit3->OnChange = nullptr;
        form_->Edit3->SetText(SystemPath(c.Field));
        EXPECT_EQ(Choose(form_->Button4, {false, "", 1}).InitialDir, SystemPath(c.InitialDir));
    }
    // The data file's chooser with an empty index field: no initial folder.
    form_->Edit3->SetText("");
    // Edit4 has a folder of its own, so the empty result shows that it is not used in place of the
    // missing index path.
    form_->Edit4->SetText("/games/uo/Statics0.mul");
    EXPECT_EQ(Choose(form_->Button5, {false, "", 1}).InitialDir, "");
}

TEST_F(ChooserTest, ThePresetNameIsCutToTheDialogsRoom) {
    const std::string longName = "/" + std::string(400, 'n');
    Choose(form_->Button2, {true, longName, 1});
    EXPECT_EQ(form_->Edit1->Text(), longName);
    // The name has 401 characters. The field keeps them all, but the dialog is preset with only
    // the first 259.
    EXPECT_EQ(Choose(form_->Button4, {false, "", 1}).FileName, longName.substr(0, 259));
}

// A choice whose save is refused stays in its field and serves the conversion.
TEST_F(ChooserTest, ARefusedSaveKeepsTheChosenPath) {
    // Written after the form was activated in SetUp, so the old path does not get into Edit3; it
    // is there to show that the refused save leaves the file as it was.
    WriteSettings("[Custom]\nStaidx=/old/Staidx0.mul\n");
    spy_.RefuseWrites = true;
    Choose(form_->Button4, {true, "/new/Staidx0.mul", 1});
    EXPECT_EQ(form_->Edit3->Text(), "/new/Staidx0.mul");
    const std::vector<TErrorBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Unable to write to " + std::string(SettingsFileName) + ".");
    EXPECT_EQ(ReadSettings(), "[Custom]\nStaidx=/old/Staidx0.mul\n");
}

}  // namespace
}  // namespace quorvane::uitest

// The window on files that a run stopped between its two renames left: "Convert" finishes
// that replacement and converts, silently, as on any success.
#include <QTest>
#include <filesystem>
#include <fstream>

#include "engine/convert.h"
#include "engine/exceptions.h"
#include "engine/file.h"
#include "engine/file_errors.h"
#include "samples.h"
#include "support.h"
#include "support_qt.h"

namespace quorvane::uitest {
namespace {

// The platform's file system, but the rename of one file fails.
class FailingRename final : public FileSystemWrapper {
  public:
    explicit FailingRename(std::string target)
        : FileSystemWrapper(DefaultFileSystem()), target_(std::move(target)) {}
    void Replace(const std::string& s, const std::string& t) override {
        if (t == target_) {
            throw ReplaceError(t, "power lost");
        }
        FileSystemWrapper::Replace(s, t);
    }

  private:
    std::string target_;
};

TEST_F(WindowTest, ConvertFinishesAReplacementAnEarlierRunLeftAndStaysSilent) {
    const SampleFiles files = WriteSampleFiles(folder_);
    {
        FailingRename fs(files.Data);
        ProgressDisplay progress;
        ASSERT_THROW(ConvertStatics(files.Patch, files.Index, files.Data, progress, fs), Exception);
    }
    ASSERT_TRUE(std::filesystem::exists(files.Index + ".commit"));
    // The old data file is about to be replaced: its bytes no longer matter, and a run that
    // failed to finish the replacement would copy these into the new data file.
    std::ofstream(files.Data, std::ios::binary | std::ios::trunc) << "zzzzzzzzzzzz";
    CreateForm();
    ShowForm();
    form_->Edit1->SetText(files.Patch);
    form_->Edit3->SetText(files.Index);
    form_->Edit4->SetText(files.Data);

    QTest::mouseClick(W(form_->Button1), Qt::LeftButton);

    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(CheckConverted(files), "");
    EXPECT_FALSE(std::filesystem::exists(files.Index + ".commit"));
    EXPECT_EQ(form_->CGauge1->PercentDone(), 100);
}

}  // namespace
}  // namespace quorvane::uitest

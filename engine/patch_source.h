// Sources of patches. A source yields, for one kind, the patches that replace its records
// or groups, in the order that decides which wins (a later patch of the same record wins),
// and names the file that holds their bytes. Today's source is the patch file's table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

class FileSystem;
class ReadableFile;
struct FoldKind;

// One patch: the record or group it replaces, where its bytes lie in the source's data
// file, and its number in the source, for messages.
struct KindPatch {
    std::uint32_t Entry = 0;  // number in the source's table, from 0
    std::uint32_t Block = 0;  // the record or group it replaces
    std::uint32_t Offset = 0;
    std::uint32_t Length = 0;  // 0: the record loses its data
    std::uint32_t Extra = 0;
};

// A kind's patches from one source.
class KindSource {
  public:
    virtual ~KindSource() = default;
    // The file that holds the patches' bytes; the fold holds it exclusively while it folds.
    virtual const std::string& DataPath() const = 0;
    // The kind's patches in the source's order, read through the held data file (and any
    // other file of the source, held only while it is read). Raises Exception naming the
    // file when the source is damaged.
    virtual std::vector<KindPatch> Patches(ReadableFile& data, FileSystem& fileSystem) = 0;
    // Where a patch comes from, for messages: "table entry 812 of /c/verdata.mul".
    virtual std::string Where(const KindPatch& patch) const = 0;
};

// The patch file's table: every entry of the kind's FileId, in table order.
class PatchFileSource final : public KindSource {
  public:
    PatchFileSource(const FoldKind& kind, std::string patchPath);
    const std::string& DataPath() const override { return patchPath_; }
    std::vector<KindPatch> Patches(ReadableFile& data, FileSystem& fileSystem) override;
    std::string Where(const KindPatch& patch) const override;

  private:
    std::uint32_t fileId_;
    std::string patchPath_;
};

// Orders patches by block, keeping the source's order among those of one block.
void OrderByBlock(std::vector<KindPatch>& patches);

// Of patches ordered by block, keeps for each block only the one that wins: the last.
void KeepWinners(std::vector<KindPatch>& patches);

}  // namespace quorvane

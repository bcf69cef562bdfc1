// The words of a fold: the line quorvane-fold prints for each kind and for the entries no
// kind has. The program and the fold's window both show these lines, so they are worded
// once, here.
#pragma once

#include <string>
#include <vector>

#include "engine/fold.h"
#include "engine/restore.h"

namespace quorvane {

// The kind's line without its leading "KIND: ", e.g. "folded 150 patches into Map0.mul
// (393216 groups: 135 replaced)" or "refused: <the message>". `request` gives the folder
// (named in a line of missing files) and whether the run was a dry run; `diffs`: the
// source is the diff files, whose lines also say how many blocks their lists name more
// than once. A failure's message carries its reason, as Explained words it.
std::string OutcomeText(const KindOutcome& outcome, const FoldRequest& request,
                        bool diffs = false);

// "KIND: " and the text above: the line quorvane-fold prints.
std::string OutcomeLine(const KindOutcome& outcome, const FoldRequest& request,
                        bool diffs = false);

// A kind's restore without its leading "KIND: ": "restored ArtIdx.mul and ART.MUL from
// their backups", "no backup", "failed: <the message>", "cancelled, its files unchanged".
std::string RestoreText(const RestoreOutcome& outcome);

// The backups that a restore of the folder (its files' names `names`) would put back, as
// the folder spells them: each NAME.bak of the files (MUL files or container) of a kind of
// RestoreKindsIn whose files are all there.
std::vector<std::string> BackupsInFolder(const std::string& dir,
                                         const std::vector<std::string>& names);

// The line of entries whose FileId no kind has ("other: 60 entries not folded, of FileIds
// 1 (3), 3 (3), 5 (4)"), or empty when there are none.
std::string OthersLine(const std::vector<CensusLine>& census);

}  // namespace quorvane

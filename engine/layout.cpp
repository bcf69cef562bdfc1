/*
 * Picks the layout object for a kind by its Layout value and moves the files into the chosen
 * factory.
 */
#include "layout.h"

#include "kinds.h"

namespace quorvane {

std::unique_ptr<KindLayout> MakeIndexDataLayout(const FoldKind& kind, LayoutFiles files);
std::unique_ptr<KindLayout> MakeFixedGroupsLayout(const FoldKind& kind, LayoutFiles files);
std::unique_ptr<KindLayout> MakeContainerLayout(const FoldKind& kind, LayoutFiles files);

std::unique_ptr<KindLayout> MakeLayout(const FoldKind& kind, LayoutFiles files) {
    switch (kind.Layout) {
        case FoldLayout::IndexData:
            return MakeIndexDataLayout(kind, std::move(files));
        case FoldLayout::FixedGroups:
            return MakeFixedGroupsLayout(kind, std::move(files));
        case FoldLayout::Container:
            return MakeContainerLayout(kind, std::move(files));
    }
    // Reached only when Layout holds a value outside the three enumerators; a new enumerator needs
    // its own case, or callers get a null pointer.
    return nullptr;
}

}  // namespace quorvane

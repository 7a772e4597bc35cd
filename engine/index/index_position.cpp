// A tag's approximate position, for a scroll bar over a large table: measured and
// set along one root-to-leaf path, never by counting keys.
//
// A path is a list of entry indexes, one per level. Taking every node of a level to
// hold as many entries as the one on the path, the index e of n entries in a branch
// stands for the share [e/n, (e+1)/n) of its parent's share, and the leaf's index e
// of n places the key within its share at e/(n-1), so that the first key is 0 and
// the last key 1 exactly. Trees whose nodes are about equally full (the builders'
// and the splits' result) give a place within a node's share of the true one.
#include "engine/index/index_file.h"

#include "engine/table/dbf_file.h"

#include <algorithm>
#include <cmath>

namespace tarnis {

double TVobjIndexTag::KeyPosition() const {
    double place = 0.0;
    double share = 1.0;
    for (const TVobjIndexKey* node = RootNode.get(); node != nullptr; node = node->Child.get()) {
        const int32_t count = node->Count();
        if (count == 0) break;
        const int32_t entry = std::clamp(node->CurrentEntry, 0, count - 1);
        if (node->IsLeaf()) {
            place += count > 1 ? share * entry / (count - 1) : share / 2;
            break;
        }
        share /= count;
        place += share * entry;
    }
    place = std::clamp(place, 0.0, 1.0);
    return Descending ? 1.0 - place : place;
}

int32_t TVobjIndexTag::MoveToPosition(double Fraction) {
    const TSharedIndexAccess access(*IndexFile);
    ResetNodes(TResetMode::NoPositioning);
    CurrentKey.Reference = 0;
    if (!RootNode) return 0;
    double place = std::clamp(Fraction, 0.0, 1.0);
    if (Descending) place = 1.0 - place;
    AtBof = false;
    AtEof = false;
    TVobjIndexKey* node = RootNode.get();
    while (node != nullptr && node->Count() > 0 && !node->IsLeaf()) {
        const double scaled = place * node->Count();
        node->CurrentEntry = std::clamp(static_cast<int32_t>(scaled), 0, node->Count() - 1);
        place = std::clamp(scaled - node->CurrentEntry, 0.0, 1.0);
        // A reference the path cannot follow was reported as damage.
        if (!node->DescendTo(node->At(node->CurrentEntry)->Reference)) return Move(MoveTop);
        node = node->Child.get();
    }
    if (node->Count() == 0) {
        // An empty leaf (left by another program, or an NTX tree's right edge): the
        // key that follows it, else the last one.
        node->CurrentEntry = -1;
        if (!RootNode->GoNext()) return Move(MoveBottom);
    } else {
        node->CurrentEntry = static_cast<int32_t>(std::lround(place * (node->Count() - 1)));
    }
    RootNode->GetCurrent(CurrentKey);
    const int32_t against = RangeCheck();
    if (against < 0) return Move(MoveTop);
    if (against > 0) return Move(MoveBottom);
    return CurrentKey.Reference;
}

} // namespace tarnis

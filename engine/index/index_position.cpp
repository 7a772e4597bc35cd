// A tag's approximate position, for a scroll bar over a large table: measured and
// set along one root-to-leaf path, never by counting keys.
//
// A path is a list of entry indexes e0 (root) .. ed (leaf). Taking every node of a
// level below the root to hold F(level) entries, one entry of level i stands for
// W(i) = F(i+1) * ... * F(d) keys (W(d) = 1), and the key the path leads to has
//   before = e0 * W(0) + e1 * W(1) + ... + ed
// keys in front of it. The last key's path is the tree's right edge, so the place
// is before / last with last the same sum along that edge: the first key is 0 and
// the last one 1 exactly. F(level) is the larger entry count of the level's first
// and last node: a builder fills the nodes of a level from the left, so the first is
// full and only the last may be short; splits leave nodes at least half full. The
// first and last edges are read on a private path, depth nodes each.
#include "engine/index/index_file.h"

#include "engine/table/dbf_file.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarnis {

namespace {

// Entry counts of the nodes along the tree's first (Last false) or last edge, root
// first; read on a path of its own, so the tag's cached path stays as it is.
std::vector<int32_t> EdgeCounts(TVobjIndexTag& Tag, bool Last) {
    std::vector<int32_t> counts;
    if (Tag.RootPosition <= 0) return counts;
    auto root = std::make_unique<TVobjIndexKey>(&Tag, Tag.RootPosition, nullptr);
    for (TVobjIndexKey* node = root.get(); node->IsLoaded(); node = node->Child.get()) {
        counts.push_back(node->Count());
        if (node->IsLeaf() || node->Count() == 0) break;
        node->CurrentEntry = Last ? node->Count() - 1 : 0;
        if (!node->DescendTo(node->At(node->CurrentEntry)->Reference)) break;
    }
    root->Release();
    return counts;
}

// The weights W(level) of one entry, and the place of the last key.
struct TTreeShape {
    std::vector<double> Weights;
    double Last = 0.0;
};

TTreeShape ShapeOf(TVobjIndexTag& Tag) {
    const std::vector<int32_t> first = EdgeCounts(Tag, false);
    const std::vector<int32_t> last = EdgeCounts(Tag, true);
    TTreeShape shape;
    const size_t depth = std::min(first.size(), last.size());
    shape.Weights.assign(depth, 1.0);
    for (size_t level = depth; level-- > 1;)
        shape.Weights[level - 1] = shape.Weights[level] * std::max({first[level], last[level], 1});
    for (size_t level = 0; level < depth; ++level)
        shape.Last += std::max(last[level] - 1, 0) * shape.Weights[level];
    return shape;
}

} // namespace

double TVobjIndexTag::KeyPosition() const {
    if (!RootNode) return 0.0;
    const TSharedIndexAccess access(*IndexFile);
    // The edges are read on a path of their own: nothing of this tag changes.
    const TTreeShape shape = ShapeOf(const_cast<TVobjIndexTag&>(*this));
    if (shape.Last <= 0.0) return 0.0;
    double before = 0.0;
    size_t level = 0;
    for (const TVobjIndexKey* node = RootNode.get();
         node != nullptr && level < shape.Weights.size(); node = node->Child.get(), ++level) {
        if (node->Count() == 0) break;
        before += std::clamp(node->CurrentEntry, 0, node->Count() - 1) * shape.Weights[level];
        if (node->IsLeaf()) break;
    }
    const double place = std::clamp(before / shape.Last, 0.0, 1.0);
    return Descending ? 1.0 - place : place;
}

int32_t TVobjIndexTag::MoveToPosition(double Fraction) {
    const TSharedIndexAccess access(*IndexFile);
    ResetNodes(TResetMode::NoPositioning);
    CurrentKey.Reference = 0;
    if (!RootNode) return 0;
    double place = std::clamp(Fraction, 0.0, 1.0);
    if (Descending) place = 1.0 - place;
    const TTreeShape shape = ShapeOf(*this);
    // The keys in front of the one wanted, spent level by level.
    double before = std::round(place * shape.Last);
    AtBof = false;
    AtEof = false;
    TVobjIndexKey* node = RootNode.get();
    for (size_t level = 0; node->Count() > 0 && !node->IsLeaf(); ++level) {
        const double weight = level < shape.Weights.size() ? shape.Weights[level] : 1.0;
        node->CurrentEntry =
            static_cast<int32_t>(std::clamp(std::floor(before / weight), 0.0, node->Count() - 1.0));
        before = std::max(0.0, before - node->CurrentEntry * weight);
        // A reference the path cannot follow was reported as damage.
        if (!node->DescendTo(node->At(node->CurrentEntry)->Reference)) return Move(MoveTop);
        node = node->Child.get();
    }
    if (node->Count() == 0) {
        // An empty node (left by another program, or an NTX tree's right edge): the
        // key that follows it, else the last one.
        node->CurrentEntry = -1;
        if (!RootNode->GoNext()) return Move(MoveBottom);
    } else {
        node->CurrentEntry = static_cast<int32_t>(std::min(before, node->Count() - 1.0));
    }
    RootNode->GetCurrent(CurrentKey);
    const int32_t against = RangeCheck();
    if (against < 0) return Move(MoveTop);
    if (against > 0) return Move(MoveBottom);
    return CurrentKey.Reference;
}

} // namespace tarnis

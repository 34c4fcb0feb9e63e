#include "platform/tree/CaptionOrder.h"
#include "platform/tree/TreeCursorMove.h"
#include "platform/tree/VisibleRows.h"
#include "support/TreeString.h"

#include <gtest/gtest.h>

namespace {

using Key = TreeCursorMove::Key;
using Also = TreeCursorMove::Also;

// Rows France, Paris, Alpha, Beta, Lyon, Spain (France and Paris expanded).
TEST(TreeCursorMoveTest, shouldGoWhereEachKeyLeadsAndOpenCloseOrScrollAtTheEnds)
{
    CaptionOrder::SetLocale(QLocale::c());
    TTreeNodes tree;
    BuildTree(tree, "France{Paris{Alpha,Beta},Lyon{Gamma}},Spain{Madrid{Delta}}");
    VisibleRows rows(tree);
    auto node = [&](const char* caption) {
        for (TTreeNode* n = tree.GetFirstNode(); n; n = n->GetNext()) {
            if (n->Text() == QLatin1String(caption))
                return n;
        }
        return static_cast<TTreeNode*>(nullptr);
    };
    rows.Expand(node("France"));
    rows.Expand(node("Paris"));

    const struct {
        Key key;
        const char* from;  // nullptr: no current row
        bool intoChildren;
        bool leftmost;
        const char* to;
        Also also;
    } cases[] = {
        {Key::Down, nullptr, false, true, "France", Also::Nothing},
        {Key::Down, "Beta", false, true, "Lyon", Also::Nothing},
        {Key::Next, "Spain", false, true, "Spain", Also::Nothing},  // the last row stays
        {Key::Up, "France", false, true, "France", Also::Nothing},
        {Key::Previous, "Lyon", false, true, "Beta", Also::Nothing},
        {Key::PageDown, "Paris", false, true, "Lyon", Also::Nothing},  // three rows in view
        {Key::PageDown, "Lyon", false, true, "Spain", Also::Nothing},
        {Key::PageUp, "Alpha", false, true, "France", Also::Nothing},
        {Key::Home, "Lyon", false, true, "France", Also::Nothing},
        {Key::End, "Alpha", false, true, "Spain", Also::Nothing},
        {Key::Left, "Paris", false, true, "Paris", Also::Collapse},
        {Key::Left, "Paris", true, false, "France", Also::Nothing},  // scrolled right: to the parent
        {Key::Left, "Paris", false, false, "Paris", Also::ScrollLeft},
        {Key::Left, "Alpha", true, true, "Paris", Also::Nothing},
        {Key::Left, "France", true, false, "France", Also::ScrollLeft},  // a root has no parent
        {Key::Right, "Lyon", true, true, "Lyon", Also::Expand},
        {Key::Right, "Paris", true, true, "Alpha", Also::Nothing},
        {Key::Right, "Paris", false, true, "Paris", Also::ScrollRight},
        {Key::Right, "Alpha", true, true, "Alpha", Also::ScrollRight},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << int(c.key) << " from " << (c.from ? c.from : "none"));
        const TreeCursorMove move =
            TreeCursorMove::For(c.key, c.from ? node(c.from) : nullptr, rows, 3, c.intoChildren, c.leftmost);
        ASSERT_NE(move.to, nullptr);
        EXPECT_EQ(move.to->Text(), c.to);
        EXPECT_EQ(move.also, c.also);
    }
}

} // namespace

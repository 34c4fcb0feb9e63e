#include "platform/application/TextFolding.h"

#include <gtest/gtest.h>

namespace {

struct FoldingCase {
    const char* text;
    const char* typed;
    bool found;
};

class TextFoldingTest : public ::testing::TestWithParam<FoldingCase> {};

TEST_P(TextFoldingTest, shouldFindTypedTextWithoutRegardToCaseOrAccents)
{
    const FoldingCase& c = GetParam();
    EXPECT_EQ(TextFolding::Contains(QString::fromUtf8(c.text), TextFolding::Fold(QString::fromUtf8(c.typed))), c.found)
        << c.text << " / " << c.typed;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextFoldingTest,
    ::testing::Values(FoldingCase{"Zürich", "zurich", true},
                      FoldingCase{"Zu\u0308rich", "ZÜRICH", true},  // a combining mark in the caption
                      FoldingCase{"Zurich", "zürich", true},
                      FoldingCase{"LAMBDA OY", "oy", true},
                      FoldingCase{"Lambda Oy", "Lambda Oy!", false},
                      FoldingCase{"São Paulo", "sao p", true},
                      FoldingCase{"Ærøskøbing", "ærø", true},
                      FoldingCase{"Straße", "STRASSE", false},  // one unit folds to one unit
                      FoldingCase{"ﬁne", "fine", false},       // a ligature stays whole
                      FoldingCase{"각", "가", false},            // so does a Hangul syllable
                      FoldingCase{"aaab", "AAB", true},          // a false start just before the match
                      FoldingCase{"Anan An Labs", "n an l", true},
                      FoldingCase{"e\u0301\u0301x", "EX", true},  // marks between the letters typed
                      FoldingCase{"Labs", "abso", false},        // runs past the end
                      FoldingCase{"Alpha", "", true},
                      FoldingCase{"", "a", false}));

} // namespace

#include "platform/tree/OneLineCaption.h"

#include <QString>
#include <gtest/gtest.h>
#include <string>

// A caption holding a line break or a tab shows on one line; the stored text
// stays as it was.

namespace {

struct CaptionCase {
    const char* name;
    const char16_t* stored;
    const char16_t* shown;
};

const CaptionCase kCaptions[] = {
    {"plain", u"Zürich AG", u"Zürich AG"},
    {"lineFeed", u"Alpha\nBeta", u"Alpha⏎Beta"},
    {"carriageReturnLineFeedIsOneBreak", u"Alpha\r\nBeta", u"Alpha⏎Beta"},
    {"loneCarriageReturn", u"Alpha\rBeta", u"Alpha⏎Beta"},
    {"twoBreaks", u"\n\nAlpha", u"⏎⏎Alpha"},
    {"unicodeSeparators", u"A\u2028B\u2029C\u0085D", u"A⏎B⏎C⏎D"},
    {"tab", u"Alpha\tBeta", u"Alpha Beta"},
    {"otherControls", u"A\u0001B\u001bC\u007f", u"A\u2401B\u241bC\u2421"},
};

class OneLineCaptionTest : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(OneLineCaptionTest, shouldShowEveryCharacterOnOneLine)
{
    const CaptionCase& c = GetParam();
    EXPECT_EQ(OneLineCaption(QString::fromUtf16(c.stored)), QString::fromUtf16(c.shown));
}

INSTANTIATE_TEST_SUITE_P(Captions, OneLineCaptionTest, ::testing::ValuesIn(kCaptions),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

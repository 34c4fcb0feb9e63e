#include "platform/tree/OneLineCaption.h"

namespace {

constexpr char16_t kLineBreakMark = u'\u23CE';

bool BreaksOrHides(char16_t c)
{
    return c < 0x20 || c == 0x7F || c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

QString OneLineCaption(const QString& caption)
{
    qsizetype first = 0;
    while (first < caption.size() && !BreaksOrHides(caption[first].unicode()))
        ++first;
    if (first == caption.size())
        return caption;
    QString line = caption.left(first);
    line.reserve(caption.size());
    for (qsizetype i = first; i < caption.size(); ++i) {
        const char16_t c = caption[i].unicode();
        if (!BreaksOrHides(c)) {
            line += QChar(c);
        } else if (c == u'\t') {
            line += QLatin1Char(' ');
        } else if (c == u'\r' || c == u'\n' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029) {
            // CR LF is one break.
            if (c == u'\r' && i + 1 < caption.size() && caption[i + 1] == u'\n')
                ++i;
            line += QChar(kLineBreakMark);
        } else if (c == 0x7F) {
            line += QChar(0x2421);
        } else {
            line += QChar(char16_t(0x2400 + c));
        }
    }
    return line;
}

#include "platform/application/ShownText.h"

#include "platform/application/FileName.h"

namespace {

void AppendEscape(QString& out, const char* form, unsigned value)
{
    out += QString::asprintf(form, value);
}

QString EscapedText(const QString& text, bool keepLineEnds)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\t' || (keepLineEnds && c == u'\n'))
            out += QChar(c);
        else if (c < 0x20 || c == 0x7F)
            AppendEscape(out, "\\x%02x", c);
        else if (c >= 0x80 && c < 0xA0)
            AppendEscape(out, "\\u%04x", c);
        else if (const int byte = FileName::EscapedByte(text, i); byte >= 0)
            AppendEscape(out, "\\x%02x", unsigned(byte));
        else
            out += QChar(c);
    }
    return out;
}

} // namespace

QString ShownText::Escaped(const QString& text)
{
    return EscapedText(text, false);
}

QString ShownText::Escaped(QByteArrayView utf8)
{
    return EscapedText(FileName::FromBytes(utf8), false);
}

QString ShownText::Message(const QString& text)
{
    return EscapedText(text, true);
}

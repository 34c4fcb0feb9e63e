#include "platform/data/TextEncoding.h"

#include "platform/application/Exception.h"
#include "platform/application/ShownText.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ucsdet.h>
#include <unicode/ustring.h>

#include <QList>
#include <algorithm>
#include <vector>

namespace {

// What a byte sequence that is no character becomes in the UTF-16 between
// the converters: a lone second half of a pair, which valid text never
// leaves there (a first half always comes with its second).
constexpr char16_t kNoCharacter = 0xDFFF;

void MarkNoCharacter(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                     UErrorCode* error)
{
    if (reason > UCNV_IRREGULAR)
        return;  // reset, close, clone: nothing to write
    *error = U_ZERO_ERROR;
    const UChar mark = kNoCharacter;
    ucnv_cbToUWriteUChars(args, &mark, 1, 0, error);
}

UConverter* Open(const QString& name)
{
    // Encodings are named with letters, digits and a few marks; nothing else
    // (a slash, a path) is handed to the converters' data loader. An empty
    // name would open the system's default converter, and options after a
    // comma would change what a known name reads.
    const QByteArray bytes = name.toUtf8();
    if (bytes.isEmpty() || !std::all_of(bytes.begin(), bytes.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
                || c == '.' || c == ':' || c == '+';
        }))
        return nullptr;
    UErrorCode error = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(bytes.constData(), &error);
    if (U_FAILURE(error)) {
        if (converter)
            ucnv_close(converter);
        return nullptr;
    }
    return converter;
}

void AppendUtf8(char32_t c, QByteArray& out)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

QByteArray EncodeFresh(const QString& name, std::u16string_view text)
{
    UConverter* converter = Open(name);
    if (!converter)
        return {};
    UErrorCode error = U_ZERO_ERROR;
    ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
    char out[64];
    const int32_t size = ucnv_fromUChars(converter, out, sizeof out, reinterpret_cast<const UChar*>(text.data()),
                                         int32_t(text.size()), &error);
    ucnv_close(converter);
    return U_FAILURE(error) ? QByteArray() : QByteArray(out, size);
}

} // namespace

TextEncoding::TextEncoding(const QString& name)
    : m_name(name)
{
    m_decoder = Open(name);
    m_encoder = Open(name);
    if (!m_decoder || !m_encoder) {
        if (m_decoder)
            ucnv_close(m_decoder);
        if (m_encoder)
            ucnv_close(m_encoder);
        throw Exception(QStringLiteral("Unknown encoding '%1'").arg(ShownText::Escaped(name)));
    }
    UErrorCode error = U_ZERO_ERROR;
    ucnv_setToUCallBack(m_decoder, MarkNoCharacter, nullptr, nullptr, nullptr, &error);
    error = U_ZERO_ERROR;
    ucnv_setFromUCallBack(m_encoder, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
}

TextEncoding::~TextEncoding()
{
    ucnv_close(m_decoder);
    ucnv_close(m_encoder);
}

bool TextEncoding::Exists(const QString& name)
{
    UConverter* converter = Open(name);
    if (converter)
        ucnv_close(converter);
    return converter != nullptr;
}

void TextEncoding::Decode(QByteArrayView bytes, bool last, QByteArray& out)
{
    const char* source = bytes.data();
    const char* const sourceEnd = source + bytes.size();
    UChar units[8192];
    for (;;) {
        UChar* target = units;
        UErrorCode error = U_ZERO_ERROR;
        ucnv_toUnicode(m_decoder, &target, units + std::size(units), &source, sourceEnd, nullptr, last, &error);
        if (U_FAILURE(error) && error != U_BUFFER_OVERFLOW_ERROR)
            throw Exception(QStringLiteral("Cannot read the text as %1: %2").arg(m_name, QString::fromLatin1(u_errorName(error))));
        for (const UChar* unit = units; unit < target; ++unit) {
            const char16_t c = *unit;
            if (m_highSurrogate != 0) {
                const char16_t high = m_highSurrogate;
                m_highSurrogate = 0;
                if (c >= 0xDC00 && c <= 0xDFFF && c != kNoCharacter) {
                    AppendUtf8(0x10000 + ((char32_t(high) - 0xD800) << 10) + (c - 0xDC00), out);
                    continue;
                }
                out += '\xFF';
            }
            if (c >= 0xD800 && c <= 0xDBFF)
                m_highSurrogate = c;
            else if (c >= 0xDC00 && c <= 0xDFFF)
                out += '\xFF';
            else
                AppendUtf8(c, out);
        }
        if (error != U_BUFFER_OVERFLOW_ERROR)
            break;
    }
    if (last && m_highSurrogate != 0) {
        m_highSurrogate = 0;
        out += '\xFF';
    }
}

void TextEncoding::Encode(QByteArrayView utf8, QByteArray& out)
{
    if (utf8.isEmpty())
        return;
    // ICU's own reading of UTF-8 keeps a leading U+FEFF as the character it is.
    std::vector<UChar>& units = m_units;
    if (units.size() < size_t(utf8.size()) + 1)
        units.resize(size_t(utf8.size()) + 1);
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    u_strFromUTF8(units.data(), int32_t(units.size()), &length, utf8.data(), int32_t(utf8.size()), &error);
    if (U_FAILURE(error))
        throw Exception(QStringLiteral("the text is not valid UTF-8, so it cannot be written as %1").arg(m_name));
    const UChar* source = units.data();
    const UChar* const sourceEnd = source + length;
    const qsizetype before = out.size();
    char bytes[16384];
    for (;;) {
        char* target = bytes;
        error = U_ZERO_ERROR;
        ucnv_fromUnicode(m_encoder, &target, bytes + sizeof bytes, &source, sourceEnd, nullptr, false, &error);
        out.append(bytes, target - bytes);
        if (error == U_BUFFER_OVERFLOW_ERROR)
            continue;
        if (U_FAILURE(error)) {
            out.truncate(before);
            UChar bad[8];
            int8_t badLength = sizeof bad / sizeof bad[0];
            UErrorCode ignored = U_ZERO_ERROR;
            ucnv_getInvalidUChars(m_encoder, bad, &badLength, &ignored);
            const QString character = QString(reinterpret_cast<const QChar*>(bad), badLength);
            const char32_t code = character.isEmpty() ? 0 : character.toUcs4().value(0);
            throw Exception(QStringLiteral("%1 has no character for '%2' (U+%3)")
                                .arg(m_name, ShownText::Escaped(character),
                                     QStringLiteral("%1").arg(uint(code), 4, 16, QLatin1Char('0')).toUpper()));
        }
        break;
    }
}

bool TextEncoding::WritesByteOrderMark() const
{
    // One character costs more written first than after another: the
    // converter puts something of its own in front.
    const QByteArray one = EncodeFresh(m_name, u"A");
    const QByteArray two = EncodeFresh(m_name, u"AA");
    return !one.isEmpty() && 2 * one.size() > two.size();
}

bool TextEncoding::HasByteOrderMark() const
{
    return !EncodeFresh(m_name, u"\uFEFF").isEmpty();
}

TextEncoding::Guess TextEncoding::Likely(QByteArrayView bytes)
{
    Guess guess;
    UErrorCode error = U_ZERO_ERROR;
    UCharsetDetector* detector = ucsdet_open(&error);
    if (U_FAILURE(error))
        return guess;
    ucsdet_setText(detector, bytes.data(), int32_t(std::min<qsizetype>(bytes.size(), 1 << 20)), &error);
    int32_t count = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(detector, &count, &error);
    for (int32_t i = 0; U_SUCCESS(error) && i < count; ++i) {
        UErrorCode matchError = U_ZERO_ERROR;
        const QString name = QString::fromLatin1(ucsdet_getName(matches[i], &matchError));
        const int confidence = ucsdet_getConfidence(matches[i], &matchError);
        // The bytes are known not to be UTF-8; below this the detector is
        // guessing as much as we would.
        if (U_FAILURE(matchError) || name == u"UTF-8" || confidence < 15)
            continue;
        if (name == u"ISO-8859-1" || name == u"ISO-8859-9") {
            // Desktop programs write their Windows code page, which reads
            // every letter of these the same; they differ only in 0x80-0x9F,
            // control characters in ISO-8859 that no text file holds.
            guess.shown = name == u"ISO-8859-1" ? QStringLiteral("Windows-1252") : QStringLiteral("Windows-1254");
        } else if (name.startsWith(u"UTF-16") || name.startsWith(u"UTF-32")) {
            // With a byte order mark the plain name reads either order.
            const bool marked = bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
            guess.shown = marked ? name.left(6) : name;
        } else if (name.startsWith(u"windows-")) {
            guess.shown = QStringLiteral("Windows-") + name.mid(8);
        } else {
            guess.shown = name;
        }
        guess.name = guess.shown.toLower();
        if (Exists(guess.name))
            break;
        guess = {};
    }
    ucsdet_close(detector);
    return guess;
}

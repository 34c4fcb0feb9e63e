#include "platform/data/CsvWriter.h"

#include "platform/application/Exception.h"
#include "platform/data/TextEncoding.h"

#include <QIODevice>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

constexpr qsizetype kFlushSize = 1 << 20;

bool NeedsQuotes(QByteArrayView text)
{
    // A leading U+FEFF in quotes is a character even at the file's start,
    // where a reader would take it for a byte order mark.
    if (text.isEmpty() || text.startsWith("\xEF\xBB\xBF"))
        return true;
    for (const char c : text) {
        if (c == ',' || c == '"' || c == '\n' || c == '\r')
            return true;
    }
    return false;
}

} // namespace

QString CsvWriter::WriteError(const QIODevice& device, int systemError)
{
    // A file that buffers its writes may forget why one failed (a full
    // disk): the system's own reason then.
    const QString said = device.errorString();
    if ((said.isEmpty() || said == u"Unknown error") && systemError != 0)
        return QString::fromLocal8Bit(std::strerror(systemError));
    return said;
}

CsvWriter::CsvWriter(QIODevice& device, QString name, TextEncoding* encoding)
    : m_device(device)
    , m_name(std::move(name))
    , m_encoding(encoding)
{
    m_buffer.reserve(kFlushSize + 4096);
}

CsvWriter::~CsvWriter() = default;

void CsvWriter::Separate(QByteArray& out)
{
    if (!m_firstField)
        out += ',';
    m_firstField = false;
}

void CsvWriter::Quote(QByteArrayView text, QByteArray& out)
{
    if (!NeedsQuotes(text)) {
        out.append(text);
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

void CsvWriter::Emit(QByteArrayView utf8)
{
    if (m_encoding)
        m_encoding->Encode(utf8, m_buffer);
    else
        m_buffer.append(utf8);
}

void CsvWriter::ByteOrderMark()
{
    Emit("\xEF\xBB\xBF");
}

void CsvWriter::Text(QByteArrayView text)
{
    if (!m_encoding) {
        // Straight into the buffer: the export's innermost step.
        if (!m_firstField)
            m_buffer += ',';
        m_firstField = false;
        if (!NeedsQuotes(text)) {
            m_buffer.append(text);
            return;
        }
        Quote(text, m_buffer);
        return;
    }
    // Converted whole, so that a character the encoding lacks leaves
    // nothing of its field behind.
    m_field.clear();
    const bool first = m_firstField;
    Separate(m_field);
    Quote(text, m_field);
    try {
        m_encoding->Encode(m_field, m_buffer);
    } catch (...) {
        m_firstField = first;
        throw;
    }
}

void CsvWriter::Null()
{
    if (!m_encoding) {
        if (!m_firstField)
            m_buffer += ',';
        m_firstField = false;
        return;
    }
    m_field.clear();
    Separate(m_field);
    Emit(m_field);
}

void CsvWriter::EndRecord()
{
    if (m_encoding)
        m_encoding->Encode("\r\n", m_buffer);
    else
        m_buffer += "\r\n";
    m_firstField = true;
    if (m_buffer.size() >= kFlushSize)
        Flush();
}

void CsvWriter::Flush()
{
    if (m_buffer.isEmpty())
        return;
    errno = 0;
    if (m_device.write(m_buffer) != m_buffer.size()) {
        const QString why = WriteError(m_device, errno);
        throw Exception(m_name.isEmpty() ? QStringLiteral("Cannot write: %1").arg(why)
                                         : QStringLiteral("Cannot write %1: %2").arg(m_name, why));
    }
    m_buffer.clear();
}

#include "platform/data/CsvWriter.h"

#include "platform/application/Exception.h"

#include <QIODevice>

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

CsvWriter::CsvWriter(QIODevice& device)
    : m_device(device)
{
    m_buffer.reserve(kFlushSize + 4096);
}

CsvWriter::~CsvWriter() = default;

void CsvWriter::Separate()
{
    if (!m_firstField)
        m_buffer += ',';
    m_firstField = false;
}

void CsvWriter::Text(QByteArrayView text)
{
    Separate();
    if (!NeedsQuotes(text)) {
        m_buffer.append(text);
        return;
    }
    m_buffer += '"';
    for (const char c : text) {
        if (c == '"')
            m_buffer += '"';
        m_buffer += c;
    }
    m_buffer += '"';
}

void CsvWriter::Null()
{
    Separate();
}

void CsvWriter::EndRecord()
{
    m_buffer += "\r\n";
    m_firstField = true;
    if (m_buffer.size() >= kFlushSize)
        Flush();
}

void CsvWriter::Flush()
{
    if (m_buffer.isEmpty())
        return;
    if (m_device.write(m_buffer) != m_buffer.size())
        throw Exception(QStringLiteral("Cannot write: %1").arg(m_device.errorString()));
    m_buffer.clear();
}

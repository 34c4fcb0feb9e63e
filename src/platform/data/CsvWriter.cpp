#include "platform/data/CsvWriter.h"

#include "platform/application/Exception.h"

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

CsvWriter::CsvWriter(QIODevice& device, QString name)
    : m_device(device)
    , m_name(std::move(name))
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
    errno = 0;
    if (m_device.write(m_buffer) != m_buffer.size()) {
        const QString why = WriteError(m_device, errno);
        throw Exception(m_name.isEmpty() ? QStringLiteral("Cannot write: %1").arg(why)
                                         : QStringLiteral("Cannot write %1: %2").arg(m_name, why));
    }
    m_buffer.clear();
}

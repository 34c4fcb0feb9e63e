/*
 * Splits CSV bytes into records in a single forward pass. Next passes over blank lines, then takes
 * one field at a time from ReadQuoted or ReadUnquoted, chosen by the field's first byte. A field
 * that reads well leaves the position on the comma or line feed that ended it, or at the end of
 * the data. A misplaced quote sets m_problem instead, and Next then drops the rest of the line and
 * still returns the record.
 */
#include "platform/data/CsvReader.h"

#include <algorithm>
#include <cstring>

CsvReader::CsvReader(QByteArrayView data)
    : m_data(data)
{
    if (m_data.startsWith("\xEF\xBB\xBF"))
        m_position = 3;
}

bool CsvReader::Next()
{
    const qsizetype size = m_data.size();
    // Blank lines separate nothing.
    while (m_position < size && (m_data[m_position] == '\n' || (m_data[m_position] == '\r' && m_position + 1 < size
                                                                  && m_data[m_position + 1] == '\n'))) {
        m_position += m_data[m_position] == '\n' ? 1 : 2;
        ++m_nextLine;
    }
    if (m_position >= size)
        return false;
    // Taken before the fields are read, since line ends inside quoted fields move m_nextLine on.
    m_line = m_nextLine;
    m_problem.clear();
    // The vector is reused from record to record and cut to this record's
    // fields at its end.
    m_fieldCount = 0;
    for (;;) {
        if (m_fieldCount == qsizetype(m_fields.size()))
            m_fields.emplace_back();
        Field& field = m_fields[m_fieldCount++];
        if (m_position < size && m_data[m_position] == '"')
            ReadQuoted(field);
        else
            ReadUnquoted(field);
        if (!m_problem.isEmpty()) {
            SkipRestOfLine();
            break;
        }
        if (m_position >= size)
            break;
        // When the data ends right after a comma, the loop reads one more, empty field: "a," gives
        // two fields.
        const char separator = m_data[m_position++];
        if (separator == '\n') {
            ++m_nextLine;
            break;
        }
        // Anything else was stopped on by the readers: a comma.
    }
    m_fields.resize(m_fieldCount);
    return true;
}

void CsvReader::ReadUnquoted(Field& field)
{
    field.quoted = false;
    const char* data = m_data.data();
    const qsizetype size = m_data.size();
    const qsizetype start = m_position;
    qsizetype end = start;
    while (end < size) {
        const char c = data[end];
        if (c == ',' || c == '\n')
            break;
        if (c == '"') {
            m_problem = QStringLiteral("a quote inside a field that does not start with one");
            m_position = end;
            return;
        }
        ++end;
    }
    m_position = end;
    // CRLF ends the record as LF does.
    if (end > start && data[end - 1] == '\r' && (end == size || data[end] == '\n'))
        --end;
    field.text = QByteArray::fromRawData(data + start, end - start);
}

void CsvReader::ReadQuoted(Field& field)
{
    field.quoted = true;
    const char* data = m_data.data();
    const qsizetype size = m_data.size();
    qsizetype position = m_position + 1;
    const qsizetype start = position;
    bool doubled = false;
    qsizetype end = -1;
    while (position < size) {
        const void* found = std::memchr(data + position, '"', size_t(size - position));
        const qsizetype quote = found ? static_cast<const char*>(found) - data : size;
        // Line ends inside the quotes are counted here, because Next counts only blank lines and
        // those that end a record.
        m_nextLine += std::count(data + position, data + quote, '\n');
        if (!found)
            break;
        // A doubled quote belongs to the text, so the search goes on behind the pair.
        if (quote + 1 < size && data[quote + 1] == '"') {
            doubled = true;
            position = quote + 2;
            continue;
        }
        end = quote;
        position = quote + 1;
        break;
    }
    if (end < 0) {
        m_problem = QStringLiteral("a quoted field that is never closed");
        // The search for the closing quote has already gone through all the remaining bytes, so
        // this record is the last one.
        m_position = size;
        return;
    }
    if (doubled) {
        QByteArray text;
        text.reserve(end - start);
        // Copies the first quote of each pair and steps over the second: a""b becomes a"b.
        for (qsizetype i = start; i < end; ++i) {
            text += data[i];
            if (data[i] == '"')
                ++i;
        }
        field.text = std::move(text);
    } else {
        field.text = QByteArray::fromRawData(data + start, end - start);
    }
    m_position = position;
    // Steps over the carriage return of a CRLF so that Next finds the line feed as separator; one
    // that is the last byte of the data is passed over too.
    if (m_position < size && data[m_position] == '\r' && m_position + 1 < size && data[m_position + 1] == '\n')
        ++m_position;
    else if (m_position < size && data[m_position] == '\r' && m_position + 1 == size)
        ++m_position;
    if (m_position < size && data[m_position] != ',' && data[m_position] != '\n')
        m_problem = QStringLiteral("text after the closing quote of a field");
}

void CsvReader::SkipRestOfLine()
{
    const qsizetype size = m_data.size();
    while (m_position < size && m_data[m_position] != '\n')
        ++m_position;
    if (m_position < size) {
        ++m_position;
        ++m_nextLine;
    }
}

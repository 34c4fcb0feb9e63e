#include "platform/data/CsvReader.h"

#include "platform/application/Exception.h"

#include <QIODevice>
#include <algorithm>

namespace {

// How much is read from a device at a time, at the least.
constexpr qsizetype kChunk = 1 << 20;

const QString kNulProblem = QStringLiteral("a NUL character, which no text holds");

} // namespace

CsvReader::CsvReader(QByteArrayView data)
    : m_data(data)
{
}

CsvReader::CsvReader(QIODevice& device)
    : m_device(&device)
    , m_atEnd(false)
{
}

void CsvReader::SetLimits(qsizetype recordBytes, qsizetype fields)
{
    m_recordLimit = recordBytes;
    m_fieldLimit = fields;
}

bool CsvReader::Next()
{
    if (m_stopped)
        return false;
    if (!m_started) {
        m_started = true;
        while (m_data.size() < 3 && Refill()) {
        }
        if (m_data.startsWith("\xEF\xBB\xBF"))
            m_position = 3;
    }
    for (;;) {
        switch (ParseRecord()) {
        case Outcome::Record:
            ++m_record;
            return true;
        case Outcome::End:
            return false;
        case Outcome::TooLong:
            ++m_record;
            m_stopped = true;
            m_fields.clear();
            m_fieldCount = 0;
            if (m_problem.isEmpty())
                m_problem = QStringLiteral("longer than %1 bytes, the most a record may have").arg(m_recordLimit);
            return true;
        case Outcome::NeedMore:
            // The record is read again from its start with more of the text.
            Refill();
            break;
        }
    }
}

bool CsvReader::Refill()
{
    if (m_atEnd)
        return false;
    // What is consumed goes; the record being read moves to the front.
    m_buffer.remove(0, m_position);
    m_position = 0;
    // Reading as much as is held keeps a long record's re-reading linear.
    const qsizetype want = std::max(kChunk, m_buffer.size());
    const qsizetype held = m_buffer.size();
    m_buffer.resize(held + want);
    const qint64 got = m_device->read(m_buffer.data() + held, want);
    if (got < 0)
        throw Exception(QStringLiteral("Cannot read: %1").arg(m_device->errorString()));
    m_buffer.resize(held + got);
    if (got == 0)
        m_atEnd = true;
    m_data = m_buffer;
    return got > 0;
}

int CsvReader::Peek(qsizetype position, qsizetype recordStart) const
{
    if (m_recordLimit > 0 && position - recordStart >= m_recordLimit)
        return kLimit;
    if (position < m_data.size())
        return static_cast<unsigned char>(m_data[position]);
    return m_atEnd ? kEnd : kMore;
}

CsvReader::Field& CsvReader::NextField()
{
    const qsizetype index = m_fieldCount++;
    if (m_fieldLimit > 0 && index >= m_fieldLimit)
        return m_uncounted;
    if (index == qsizetype(m_fields.size()))
        m_fields.emplace_back();
    return m_fields[size_t(index)];
}

CsvReader::Outcome CsvReader::ParseRecord()
{
    const char* const data = m_data.data();
    qsizetype p = m_position;
    qint64 line = m_nextLine;
    // Blank lines separate nothing. They are consumed as they are passed.
    for (;;) {
        const int c = Peek(p, p);
        if (c == kEnd || c == kMore) {
            m_position = p;
            m_nextLine = line;
            return c == kEnd ? Outcome::End : Outcome::NeedMore;
        }
        if (c == '\n') {
            ++p;
        } else if (c == '\r') {
            const int after = Peek(p + 1, p);
            if (after == kMore) {
                m_position = p;
                m_nextLine = line;
                return Outcome::NeedMore;
            }
            p += after == '\n' ? 2 : 1;
        } else {
            break;
        }
        ++line;
    }
    m_position = p;
    m_nextLine = line;
    m_line = line;
    const qsizetype start = p;
    m_problem.clear();
    m_fieldCount = 0;
    bool nul = false;
    // A place where the text runs out before the record does: more is
    // needed, or the record is too long (a NUL already seen says more).
    auto cut = [&](int c) {
        if (c == kMore)
            return Outcome::NeedMore;
        if (nul && m_problem.isEmpty())
            m_problem = kNulProblem;
        return Outcome::TooLong;
    };
    // A line end at p (CR, LF or CRLF) is passed; false when more is needed to tell.
    auto passLineEnd = [&](int c, Outcome& outcome) {
        if (c == '\r') {
            // A byte past the limit belongs to the next record: this CR is bare.
            const int after = Peek(p + 1, start);
            if (after == kMore) {
                outcome = Outcome::NeedMore;
                return false;
            }
            p += after == '\n' ? 2 : 1;
        } else {
            ++p;
        }
        ++line;
        return true;
    };
    Outcome outcome = Outcome::Record;
    bool recordEnds = false;
    while (!recordEnds) {
        Field& field = NextField();
        int c = Peek(p, start);
        if (c == kMore || c == kLimit)
            return cut(c);
        if (c == '"') {
            field.quoted = true;
            const qsizetype textStart = ++p;
            bool doubled = false;
            qsizetype textEnd = -1;
            while (textEnd < 0) {
                c = Peek(p, start);
                if (c == kMore || c == kLimit)
                    return cut(c);
                if (c == kEnd) {
                    m_problem = QStringLiteral("a quoted field that is never closed");
                    break;
                }
                if (c == '"') {
                    const int after = Peek(p + 1, start);
                    if (after == kMore || after == kLimit)
                        return cut(after);
                    if (after == '"') {
                        doubled = true;
                        p += 2;
                        continue;
                    }
                    textEnd = p++;
                    break;
                }
                if (c == '\n') {
                    ++line;
                } else if (c == '\r') {
                    const int after = Peek(p + 1, start);
                    if (after == kMore || after == kLimit)
                        return cut(after);
                    if (after != '\n')
                        ++line;
                } else if (c == 0) {
                    nul = true;
                }
                ++p;
            }
            if (textEnd < 0)
                break;
            if (doubled) {
                QByteArray text;
                text.reserve(textEnd - textStart);
                for (qsizetype i = textStart; i < textEnd; ++i) {
                    text += data[i];
                    if (data[i] == '"')
                        ++i;
                }
                field.text = std::move(text);
            } else {
                field.text = QByteArray::fromRawData(data + textStart, textEnd - textStart);
            }
            c = Peek(p, start);
            if (c == kMore || c == kLimit)
                return cut(c);
            if (c == kEnd) {
                recordEnds = true;
            } else if (c == ',') {
                ++p;
            } else if (c == '\n' || c == '\r') {
                if (!passLineEnd(c, outcome))
                    return outcome;
                recordEnds = true;
            } else {
                m_problem = QStringLiteral("text after the closing quote of a field");
                break;
            }
            continue;
        }
        field.quoted = false;
        const qsizetype textStart = p;
        for (;;) {
            c = Peek(p, start);
            if (c == kMore || c == kLimit)
                return cut(c);
            if (c == kEnd || c == ',' || c == '\n' || c == '\r' || c == '"')
                break;
            nul = nul || c == 0;
            ++p;
        }
        field.text = QByteArray::fromRawData(data + textStart, p - textStart);
        if (c == '"') {
            m_problem = QStringLiteral("a quote inside a field that does not start with one");
            break;
        }
        if (c == kEnd) {
            recordEnds = true;
        } else if (c == ',') {
            ++p;
        } else {
            if (!passLineEnd(c, outcome))
                return outcome;
            recordEnds = true;
        }
    }
    if (!m_problem.isEmpty()) {
        // The rest of the line goes with the record.
        for (;;) {
            const int c = Peek(p, start);
            if (c == kMore || c == kLimit)
                return cut(c);
            if (c == kEnd)
                break;
            if (c == '\n' || c == '\r') {
                if (!passLineEnd(c, outcome))
                    return outcome;
                break;
            }
            ++p;
        }
    } else if (nul) {
        m_problem = kNulProblem;
    }
    if (m_fieldLimit > 0 && m_fieldCount > m_fieldLimit)
        m_fields.resize(size_t(m_fieldLimit));
    else
        m_fields.resize(size_t(m_fieldCount));
    m_position = p;
    m_nextLine = line;
    return Outcome::Record;
}

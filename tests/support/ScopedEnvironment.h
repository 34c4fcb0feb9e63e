#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <optional>

// Sets or unsets environment variables for one scope and puts back what was
// there before, in reverse order, when it ends:
//   ScopedEnvironment environment("PGPASSWORD", "secret");
//   environment.Unset("PGPASSFILE");
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    // value nullopt: the variable is unset for the scope.
    ScopedEnvironment(const char* name, const std::optional<QByteArray>& value)
    {
        if (value)
            Set(name, *value);
        else
            Unset(name);
    }
    ~ScopedEnvironment()
    {
        for (qsizetype i = m_saved.size() - 1; i >= 0; --i) {
            if (m_saved[i].wasSet)
                qputenv(m_saved[i].name, m_saved[i].value);
            else
                qunsetenv(m_saved[i].name);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void Set(const char* name, const QByteArray& value)
    {
        Remember(name);
        qputenv(name, value);
    }
    void Unset(const char* name)
    {
        Remember(name);
        qunsetenv(name);
    }

private:
    struct Saved {
        const char* name;
        bool wasSet;
        QByteArray value;
    };
    void Remember(const char* name) { m_saved.append({name, qEnvironmentVariableIsSet(name), qgetenv(name)}); }
    QList<Saved> m_saved;
};

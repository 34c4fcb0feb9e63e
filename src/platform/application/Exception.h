#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// Base of every error the layer and the program raise. It carries the message
// shown to the user and the class name the start-up error box names, and it
// remembers where it was raised (the code address the start-up box reports).
class Exception : public std::exception {
public:
    explicit Exception(QString message);

    const QString& Message() const { return m_message; }
    virtual QString ClassName() const { return QStringLiteral("Exception"); }
    // The code address that raised the error (the constructor's caller).
    const void* Address() const { return m_address; }

    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
    const void* m_address;
};

// The silent error: it unwinds an operation without any message box.
class EAbort : public Exception {
public:
    explicit EAbort(QString message = QStringLiteral("Operation aborted")) : Exception(std::move(message)) {}
    QString ClassName() const override { return QStringLiteral("EAbort"); }
};

#include "platform/application/CurrentException.h"

#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

namespace {

QString Demangled(const std::type_info* type)
{
    if (!type)
        return QStringLiteral("unknown");
    int status = 0;
    char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    const QString result = QString::fromUtf8(status == 0 && name ? name : type->name());
    std::free(name);
    return result;
}

// The error being handled, as an Exception: class name and message kept for
// the boxes whatever was thrown.
class ForeignException : public Exception {
public:
    ForeignException(QString className, QString message)
        : Exception(std::move(message))
        , m_className(std::move(className))
    {
    }
    QString ClassName() const override { return m_className; }

private:
    QString m_className;
};

} // namespace

void WithCurrentException(const std::function<void(const Exception&)>& handler)
{
    try {
        throw;
    } catch (const EAbort&) {
    } catch (const Exception& e) {
        handler(e);
    } catch (const std::exception& e) {
        handler(ForeignException(Demangled(&typeid(e)), QString::fromUtf8(e.what())));
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        handler(ForeignException(Demangled(type), QStringLiteral("Unknown error of type %1").arg(Demangled(type))));
    }
}

#include "app/QtOptions.h"

namespace {

struct QtOption {
    const char* name;
    const char* valueName;  // nullptr: a switch
    bool attached = false;  // the value may also follow '=' ("-style=Fusion")
};

// QApplication's, QGuiApplication's and the X11 platform's options. One too
// many does no harm: the Qt application leaves what it does not know alone.
constexpr QtOption kOptions[] = {
    {"style", "NAME", true},
    {"stylesheet", "FILE", true},
    {"platform", "NAME[:OPTIONS]"},
    {"platformpluginpath", "FOLDER"},
    {"platformtheme", "NAME"},
    {"plugin", "NAME"},
    {"qwindowgeometry", "GEOMETRY"},
    {"qwindowicon", "ICON"},
    {"qwindowtitle", "TITLE"},
    {"reverse", nullptr},
    {"session", "SESSION"},
    {"display", "DISPLAY"},
    {"geometry", "GEOMETRY"},
    {"name", "NAME"},
    {"title", "TITLE"},
    {"visual", "VISUAL"},
    {"widgetcount", nullptr},
    {"nograb", nullptr},
    {"dograb", nullptr},
    {"sync", nullptr},
};

const QtOption* Find(QStringView name)
{
    for (const QtOption& option : kOptions) {
        if (name == QLatin1String(option.name))
            return &option;
    }
    return nullptr;
}

} // namespace

QStringList QtOptions::Remove(const QStringList& arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (i == 0 || !argument.startsWith(u'-') || argument == u"-") {
            kept << argument;
            continue;
        }
        if (argument == u"--") {
            kept << arguments.mid(i);
            break;
        }
        QStringView name = QStringView(argument).mid(argument.startsWith(u"--") ? 2 : 1);
        const qsizetype equals = name.indexOf(u'=');
        const bool valueAttached = equals >= 0;
        if (valueAttached)
            name = name.left(equals);
        const QtOption* option = Find(name);
        if (!option || (valueAttached && !option->attached)) {
            kept << argument;
            continue;
        }
        // "-style Fusion": the value is the next argument, whatever it is.
        if (option->valueName && !valueAttached && i + 1 < arguments.size())
            ++i;
    }
    return kept;
}

QString QtOptions::Value(const QStringList& arguments, const QString& name)
{
    QString value;
    const QtOption* wanted = Find(name);
    if (!wanted)
        return value;
    for (qsizetype i = 1; i < arguments.size() && arguments[i] != u"--"; ++i) {
        const QString& argument = arguments[i];
        for (const QString& dashed : {QLatin1Char('-') + name, QStringLiteral("--") + name}) {
            if (argument == dashed && i + 1 < arguments.size())
                value = arguments[++i];
            else if (argument.startsWith(dashed + QLatin1Char('=')) && wanted->attached)
                value = argument.mid(dashed.size() + 1);
        }
        // Any other option's value is skipped with it.
        if (const QtOption* option = Find(QStringView(argument).mid(argument.startsWith(u"--") ? 2 : 1));
            option && option->valueName && QLatin1String(option->name) != name && i + 1 < arguments.size())
            ++i;
    }
    return value;
}

QString QtOptions::Listed()
{
    QStringList listed;
    for (const QtOption& option : kOptions) {
        QString text = QLatin1Char('-') + QLatin1String(option.name);
        if (option.valueName)
            text += QLatin1Char(' ') + QLatin1String(option.valueName);
        listed << text;
    }
    return listed.join(QStringLiteral(", "));
}

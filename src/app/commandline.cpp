#include "app/commandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QStringList>

#include <cstdio>

namespace {

const QString kName = QStringLiteral("sorvane-player");

} // namespace

std::optional<int> CommandLine::answerInformational(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc && argv[i]; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (arguments.isEmpty())
        arguments << kName;

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Sorvane Player: the Sorvane internet radio station, its chat and pages.\n"
                       "Only one window runs: a second start hands its arguments to it and "
                       "brings it to the front."));
    // "-vx" is an argument of its own for the running window, not -v -x.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Displays the version and exits."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addPositionalArgument(QStringLiteral("argument"),
                                 QStringLiteral("Handed to the window already running."),
                                 QStringLiteral("[argument...]"));
    // Unknown options are the running window's business, so a failed parse
    // still tells whether help or the version was asked for.
    static_cast<void>(parser.parse(arguments));
    if (parser.isSet(help)) {
        // The usage line names the program as it was called, which only an
        // application object knows.
        int count = argc;
        const QCoreApplication application(count, argv);
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::fputs(
            qPrintable(QStringLiteral("Sorvane Player %1\n").arg(QStringLiteral(SORVANE_VERSION))),
            stdout);
        return 0;
    }
    return std::nullopt;
}

void CommandLine::quietenLogging()
{
    // Rules set here rank below QT_LOGGING_RULES and QT_LOGGING_CONF: a user
    // who sets either decides alone.
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES") &&
        !qEnvironmentVariableIsSet("QT_LOGGING_CONF"))
        // The engine's report of its set-up, Qt's notes without a category
        // of their own ("Sandboxing disabled by user.") and the console
        // lines of the web pages.
        QLoggingCategory::setFilterRules(
            QStringLiteral("qt.webenginecontext.info=false\ndefault.info=false\njs=false"));
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--log-level")) {
        // Fatal messages only.
        flags += flags.isEmpty() ? "--log-level=3" : " --log-level=3";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
}

#include "app/startup.h"

#include "platform/instancechannel.h"

#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcInstance, "sorvane.instance", QtInfoMsg)

// Bytes 0..32 separate arguments; a 0 byte could not travel in the block.
bool isSeparator(char c)
{
    return uchar(c) <= ' ';
}

bool needsQuotes(const QByteArray &argument)
{
    for (char c : argument) {
        if (isSeparator(c))
            return true;
    }
    return false;
}

} // namespace

QList<QByteArray> Startup::splitCommandLine(const QByteArray &commandLine)
{
    QList<QByteArray> arguments;
    const qsizetype n = commandLine.size();
    qsizetype i = 0;
    for (;;) {
        // Blanks, and empty pairs of quotes, between arguments.
        for (;;) {
            while (i < n && isSeparator(commandLine[i]))
                ++i;
            if (i + 1 < n && commandLine[i] == '"' && commandLine[i + 1] == '"')
                i += 2;
            else
                break;
        }
        if (i >= n)
            break;
        QByteArray argument;
        while (i < n && !isSeparator(commandLine[i])) {
            if (commandLine[i] == '"') {
                ++i;
                while (i < n && commandLine[i] != '"' && commandLine[i] != '\0')
                    argument.append(commandLine[i++]);
                if (i < n && commandLine[i] == '"')
                    ++i;
            } else {
                argument.append(commandLine[i++]);
            }
        }
        // An unclosed quote at the very end can leave nothing.
        if (!argument.isEmpty())
            arguments.append(argument);
    }
    return arguments;
}

QByteArray Startup::commandLineFromArgv(int argc, char **argv)
{
    QByteArray line;
    for (int i = 1; i < argc; ++i) {
        if (!argv[i])
            break;
        // A command line has no way to hold a literal quote: the quotes are
        // left out so the argument still comes back as one.
        QByteArray argument(argv[i]);
        argument.replace('"', QByteArray());
        if (argument.isEmpty())
            continue;
        if (!line.isEmpty())
            line.append(' ');
        if (needsQuotes(argument))
            line.append('"').append(argument).append('"');
        else
            line.append(argument);
    }
    return line;
}

QByteArray Startup::buildArgumentBlock(const QList<QByteArray> &arguments)
{
    QByteArray block;
    for (const QByteArray &argument : arguments) {
        block.append(argument);
        block.append('\0');
    }
    block.append('\0');
    return block;
}

bool Startup::sendArgumentsToInstance(const QList<QByteArray> &arguments)
{
    const auto reply =
        InstanceClient::send(InstanceProtocol::kWmCopyData, 0, InstanceProtocol::kCopyDataArgsMagic,
                             buildArgumentBlock(arguments));
    return reply == 1;
}

bool Startup::handOffToInstance(const QList<QByteArray> &arguments)
{
    if (arguments.isEmpty()) {
        // The activation is the whole hand-off here: when it cannot be
        // delivered this start opens its own window instead of vanishing.
        return InstanceClient::send(InstanceProtocol::kWmActivateInstance, 0, 0, {}).has_value();
    }
    if (!sendArgumentsToInstance(arguments))
        return false;
    InstanceClient::send(InstanceProtocol::kWmActivateInstance, 0, 0, {});
    return true;
}

bool Startup::mayStartInstance(const QList<QByteArray> &arguments)
{
    if (!InstanceClient::findRunningInstance())
        return true;
    if (handOffToInstance(arguments)) {
        qCDebug(lcInstance) << "handed" << arguments.size() << "arguments to the running window";
        return false;
    }
    qCInfo(lcInstance) << "the running window did not take the hand-off; opening one of its own";
    return true;
}

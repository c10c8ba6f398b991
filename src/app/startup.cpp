#include "app/startup.h"

#include "platform/instancechannel.h"

#include <QLoggingCategory>

#include <chrono>
#include <thread>

namespace {

Q_LOGGING_CATEGORY(lcInstance, "sorvane.instance", QtInfoMsg)

using Clock = std::chrono::steady_clock;
using InstanceClient::Presence;

// A peer that was turned away or dropped tries again after this pause.
constexpr auto kRetryPause = std::chrono::milliseconds(100);

int remainingMs(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Sends one message until it is answered, the instance has gone or the
// deadline has passed.  A running instance turns peers away only while it
// is busy with others (many at once, or idle ones it has not dropped yet),
// so this start waits its turn.
InstanceClient::Delivery deliverInTurn(quint32 message, quint32 dwData, const QByteArray &block,
                                       Clock::time_point deadline)
{
    for (;;) {
        const auto delivery =
            InstanceClient::deliver(message, 0, dwData, block, remainingMs(deadline));
        if (delivery.reply || delivery.presence == Presence::Absent ||
            delivery.presence == Presence::Unreachable || Clock::now() + kRetryPause >= deadline)
            return delivery;
        std::this_thread::sleep_for(kRetryPause);
    }
}

// The instance did not answer: when it has gone meanwhile this start, still
// holding the lock, takes its place; otherwise opening a window would make a
// second one.
Startup::Decision unanswered(const InstanceClient::Delivery &delivery, int handOffMs)
{
    if (delivery.presence == Presence::Absent) {
        qCInfo(lcInstance) << "the running window went away before it took the hand-off; "
                              "opening one of its own";
        return Startup::Decision::OpenWindow;
    }
    qCWarning(lcInstance).nospace()
        << "Sorvane Player is running but did not answer this start within " << handOffMs / 1000.0
        << " s; not opening a second window";
    return Startup::Decision::GiveUp;
}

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

namespace {

// Run with the lock held.
Startup::Decision handOff(const QList<QByteArray> &arguments, int handOffMs)
{
    using Startup::Decision;
    // Nothing that could be talked to: this start is the first.
    const Presence presence = InstanceClient::probe();
    if (presence == Presence::Absent || presence == Presence::Unreachable)
        return Decision::OpenWindow;

    const auto deadline = Clock::now() + std::chrono::milliseconds(handOffMs);
    if (arguments.isEmpty()) {
        // The activation is the whole hand-off here; its reply says nothing
        // more than that it was received.
        const auto activation =
            deliverInTurn(InstanceProtocol::kWmActivateInstance, 0, {}, deadline);
        if (!activation.reply)
            return unanswered(activation, handOffMs);
        qCDebug(lcInstance) << "brought the running window to the front";
        return Decision::HandedOff;
    }

    const auto copy =
        deliverInTurn(InstanceProtocol::kWmCopyData, InstanceProtocol::kCopyDataArgsMagic,
                      Startup::buildArgumentBlock(arguments), deadline);
    if (!copy.reply)
        return unanswered(copy, handOffMs);
    if (*copy.reply != 1) {
        qCInfo(lcInstance)
            << "the running window did not take the hand-off; opening one of its own";
        return Decision::OpenWindow;
    }
    qCDebug(lcInstance) << "handed" << arguments.size() << "arguments to the running window";
    const auto activation = deliverInTurn(InstanceProtocol::kWmActivateInstance, 0, {}, deadline);
    if (!activation.reply)
        qCInfo(lcInstance) << "the running window took the arguments but did not come to the front";
    return Decision::HandedOff;
}

} // namespace

Startup::Decision Startup::decide(const QList<QByteArray> &arguments, InstanceLock &lock,
                                  const Limits &limits)
{
    switch (lock.acquire(limits.lockWaitMs)) {
    case InstanceLock::Result::Acquired:
        break;
    case InstanceLock::Result::NoPlace:
        // Without a private directory there is no channel either: nothing
        // can be handed off, and this start opens its window as it can.
        break;
    case InstanceLock::Result::TimedOut:
        qCWarning(lcInstance).nospace().noquote()
            << "another start of Sorvane Player has held " << lock.path() << " for "
            << limits.lockWaitMs / 1000.0 << " s without opening its window or handing off; "
            << "not opening a second window";
        return Decision::GiveUp;
    case InstanceLock::Result::Failed:
        qCWarning(lcInstance).nospace().noquote()
            << "cannot use the start lock " << lock.path() << ": " << lock.errorString()
            << "; not opening a window that another start might open too";
        return Decision::GiveUp;
    }

    const Decision decision = handOff(arguments, limits.handOffMs);
    // The next start may decide once this one has handed off; one that
    // opens a window holds the lock until it listens.
    if (decision != Decision::OpenWindow)
        lock.release();
    return decision;
}

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// Hand-off messages between two starts of the program, over a local stream
// socket named after the window class in the user's private runtime
// directory.  One frame per message; the reply is a 32-bit integer.
namespace InstanceProtocol {
// Asks the running instance to show its window.
inline constexpr quint32 kWmActivateInstance = 1025;
// Carries a block of bytes, tagged by dwData.
inline constexpr quint32 kWmCopyData = 0x004A;
// The tag of a block that holds a start's command-line arguments.
inline constexpr quint32 kCopyDataArgsMagic = 0xDE1F1DAB;
inline constexpr const char *kChannelName = "Sorvane.Player";
// Argument blocks above this size are refused unread (reply 0).
inline constexpr quint32 kMaxBlockSize = 64 * 1024;
// A peer that has not sent its whole frame by then is dropped.
inline constexpr int kFrameTimeoutMs = 5000;
// A peer that has sent nothing at all by then is dropped sooner: a start of
// the program sends its frame the moment it is connected.
inline constexpr int kSilentTimeoutMs = 1000;
// Peers served at once, so no number of peers can use up the process's
// memory or files.  One more makes room by pushing out the peer that has
// been stuck the longest, so idle peers cannot lock out a real start.
inline constexpr int kMaxPeers = 64;
// Beside the socket: a start holds it while it decides whether to open its
// own window, so that two starts never both decide to.
inline constexpr const char *kLockSuffix = ".lock";

// A frame: message and wParam, then for kWmCopyData dwData, the block's size
// and the block, each number 32 bits little-endian; the reply is one such
// number.
inline constexpr int kHeaderSize = 8;
inline constexpr int kCopyHeaderSize = 16;

// The four little-endian bytes of a number in a frame.
QByteArray encodeNumber(quint32 value);

// Path of the socket for a channel name: $XDG_RUNTIME_DIR/<name>, or a
// private 0700 directory of the user when there is no runtime directory
// (created when missing).  Empty when no safe directory is available.
QString socketPath(const QString &name = QString::fromLatin1(kChannelName));

// The arguments of a block as the receiving window reads it: 0-terminated
// strings up to the first empty one.  A string without its 0 byte is not
// passed on.
QList<QByteArray> splitArgumentBlock(const QByteArray &block);
} // namespace InstanceProtocol

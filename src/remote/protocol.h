#ifndef PAKWRIGHT_PROTOCOL_H
#define PAKWRIGHT_PROTOCOL_H

#include <QByteArray>
#include <QDataStream>
#include <QString>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Pakwright {

namespace Protocol {

enum Mode {
    Debug = 0,
    Production = 1
};

enum StartAs {
    User = 0,
    SuperUser = 1
};

// Both ends speak Qt 5.6's stream format, whatever Qt they were built with.
const QDataStream::Version DataStreamVersion = QDataStream::Qt_5_6;

// Longer packets are refused: the length field comes from the other end.
const qint32 MaxPacketLength = 64 * 1024 * 1024;
// Before a connection has proved the key, its packets stay small.
const qint32 MaxUnauthorizedPacketLength = 64 * 1024;

const char DefaultSocket[] = "pakwright_srv";
// The key of a client or server that was never given one; the environment variable
// PAKWRIGHT_DEFAULT_AUTHORIZATION_KEY replaces the built-in default.
QString defaultAuthorizationKey();

const char ModeDebug[] = "DEBUG";
const char ModeProduction[] = "PRODUCTION";

const char Authorize[] = "Authorize";
const char Create[] = "Create";
const char Destroy[] = "Destroy";
const char Shutdown[] = "Shutdown";
const char GetQProcessSignals[] = "GetQProcessSignals";
const char Reply[] = "Reply";

const char QProcess[] = "QProcess";
const char QSettings[] = "QSettings";
const char QAbstractFileEngine[] = "QAbstractFileEngine";

} // namespace Protocol

enum class PacketState {
    Complete,
    Incomplete,
    BadLength
};

// Takes one packet from the device. Only Complete consumes bytes and fills command and data;
// on BadLength the length field is negative or above maxLength and the caller drops the
// connection.
PacketState receivePacket(QIODevice *device, QByteArray *command, QByteArray *data,
                          qint32 maxLength = Protocol::MaxPacketLength);
// Writes one packet without flushing; stops when the device refuses a write.
void sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data);

} // namespace Pakwright

#endif // PAKWRIGHT_PROTOCOL_H

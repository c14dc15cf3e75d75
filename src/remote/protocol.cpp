/*
 * Frames packets as a qint32 length in the machine's byte order, the command, a zero byte and the
 * data; the length counts all that follows it. sendPacket() builds this layout and receivePacket()
 * takes it apart, consuming nothing until a whole packet has arrived.
 */
#include "protocol.h"

#include <QDebug>
#include <QIODevice>

#include <cstring>

namespace Pakwright {

namespace {

const char lengthSize = sizeof(qint32);

} // namespace

QString Protocol::defaultAuthorizationKey()
{
    const QString configured = qEnvironmentVariable("PAKWRIGHT_DEFAULT_AUTHORIZATION_KEY");
    return configured.isEmpty() ? QStringLiteral("PlainPipeAccessPhrase77") : configured;
}

PacketState receivePacket(QIODevice *device, QByteArray *command, QByteArray *data,
                          qint32 maxLength)
{
    if (device->bytesAvailable() < lengthSize)
        return PacketState::Incomplete;

    // Peeked, not read: an incomplete packet must leave its length field in place for the next
    // call.
    const QByteArray header = device->peek(lengthSize);
    if (header.size() < lengthSize)
        return PacketState::Incomplete;
    qint32 length = 0;
    std::memcpy(&length, header.constData(), lengthSize);
    if (length < 0 || length > maxLength)
        return PacketState::BadLength;
    if (device->bytesAvailable() < lengthSize + qint64(length))
        return PacketState::Incomplete;

    device->skip(lengthSize);
    const QByteArray packet = device->read(length);
    // Splits at the first zero byte, so the data may hold more of them but a command may not.
    const int separator = packet.indexOf('\0');
    if (separator < 0) {
        *command = QByteArray();
        *data = packet;
    } else {
        *command = packet.left(separator);
        *data = packet.mid(separator + 1);
    }
    return PacketState::Complete;
}

void sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data)
{
    // The 1 is the separator: "Reply" with 3 data bytes gives length 9, and 13 bytes in the
    // device.
    const qint32 length = command.size() + data.size() + 1;
    QByteArray packet;
    packet.reserve(lengthSize + length);
    packet.append(reinterpret_cast<const char *>(&length), lengthSize);
    packet.append(command);
    packet.append('\0');
    packet.append(data);

    // A device may take only a part; that part is cut off and the rest offered again.
    while (!packet.isEmpty()) {
        const qint64 written = device->write(packet);
        if (written <= 0) {
            qWarning() << "Could not send packet:" << device->errorString();
            return;
        }
        packet.remove(0, int(written));
    }
}

} // namespace Pakwright

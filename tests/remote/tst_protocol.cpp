/*
 * Checks the byte format of packets by sending and receiving them over in-memory devices, without
 * sockets. A packet is a length of four bytes, least significant first, then the command, a zero
 * byte and the data. sendPacket() and receivePacket() are under test; expected bytes come from
 * literals or from the packet(), lengthField() and payload() fixtures. FeedDevice serves where
 * writes must be short or fail or where input arrives in pieces, a QBuffer for plain round trips.
 * No device outlives the test that made it.
 */
#include "protocol.h"

#include "remotefixtures.h"
#include "testsupport.h"

#include <QBuffer>

using namespace Pakwright;
using RemoteFixtures::lengthField;
using RemoteFixtures::packet;
using RemoteFixtures::payload;

namespace {

// A sequential device whose input the test feeds piece by piece and which accepts at most
// writeLimit bytes per write (all when negative, none when zero).
class FeedDevice : public QIODevice
{
public:
    explicit FeedDevice(qint64 writeLimit = -1)
        : m_writeLimit(writeLimit)
    {
        open(QIODevice::ReadWrite);
    }

    void feed(const QByteArray &bytes) { m_input.append(bytes); }
    QByteArray written() const { return m_written; }
    int writeCalls() const { return m_writeCalls; }

    bool isSequential() const override { return true; }
    // QIODevice may move bytes from m_input into its own read buffer before the caller takes them.
    // Adding the base count keeps the sum equal to what can still be read, which the tests compare
    // exactly.
    qint64 bytesAvailable() const override { return m_input.size() + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // With no input left this returns 0, which for a sequential device means that nothing is
        // there yet; -1 would mean the end of the stream.
        const qint64 size = qMin<qint64>(maxSize, m_input.size());
        memcpy(data, m_input.constData(), size_t(size));
        m_input.remove(0, int(size));
        return size;
    }

    qint64 writeData(const char *data, qint64 size) override
    {
        // Counts refused calls too, so that a test can tell a single failed write from repeated
        // attempts.
        ++m_writeCalls;
        if (m_writeLimit == 0)
            return -1;
        // With a limit of 3, a 13-byte packet loses 3 bytes to this call and the caller has to
        // offer the other 10 again.
        const qint64 accepted = m_writeLimit < 0 ? size : qMin(size, m_writeLimit);
        m_written.append(data, int(accepted));
        return accepted;
    }

private:
    qint64 m_writeLimit;
    QByteArray m_input;
    QByteArray m_written;
    int m_writeCalls = 0;
};

} // namespace

Q_DECLARE_METATYPE(Pakwright::PacketState)

class tst_Protocol : public QObject
{
    Q_OBJECT

private slots:
    void shutdownPacketIsThirteenBytes()
    {
        // The length is 9: eight letters and the zero byte, without the four length bytes
        // themselves, so 13 bytes in all. The explicit size keeps the zero bytes, at which a plain
        // C string would end.
        QCOMPARE(packet("Shutdown"), QByteArray("\x09\x00\x00\x00Shutdown\x00", 13));
    }

    void sendPacketWritesTheRestAfterShortWrites()
    {
        const QByteArray data("\x01\x00\x02", 3);
        FeedDevice device(3);
        sendPacket(&device, "Reply", data);
        QCOMPARE(device.written(), packet("Reply", data));
        // The packet has 4 + 5 + 1 + 3 = 13 bytes, which at 3 a call go out as 3, 3, 3, 3 and 1.
        QCOMPARE(device.writeCalls(), 5);
    }

    void sendPacketStopsWhenWritesFail()
    {
        FeedDevice device(0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1String("^Could not send packet:")));
        sendPacket(&device, "Shutdown", QByteArray());
        QCOMPARE(device.writeCalls(), 1);
        QVERIFY(device.written().isEmpty());
    }

    void receivesWhatWasSent_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("expectedCommand");
        QTest::addColumn<QByteArray>("expectedData");

        const QByteArray binary("\x00\x01\x00\xff", 4);
        QTest::newRow("empty data") << QByteArray("Shutdown") << QByteArray()
                                    << QByteArray("Shutdown") << QByteArray();
        QTest::newRow("data with zero bytes") << QByteArray("Reply") << binary
                                              << QByteArray("Reply") << binary;
        QTest::newRow("empty command") << QByteArray() << QByteArray("x")
                                       << QByteArray() << QByteArray("x");
        // The first zero byte ends the command, even one inside the name: "Autho" is left, while
        // "rize", the separator that was sent and "d" become six bytes of data.
        QTest::newRow("command cut at its zero byte") << QByteArray("Autho\0rize", 10) << QByteArray("d")
                                                      << QByteArray("Autho") << QByteArray("rize\0d", 6);
    }

    void receivesWhatWasSent()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, expectedCommand);
        QFETCH(QByteArray, expectedData);

        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        sendPacket(&buffer, command, data);
        // Writing left the position at the end of the buffer, where there is nothing to read.
        buffer.seek(0);
        QByteArray receivedCommand;
        QByteArray receivedData;
        QCOMPARE(receivePacket(&buffer, &receivedCommand, &receivedData), PacketState::Complete);
        QCOMPARE(receivedCommand, expectedCommand);
        QCOMPARE(receivedData, expectedData);
        QCOMPARE(buffer.bytesAvailable(), qint64(0));
    }

    void packetFedByteByByteCompletesWithItsLastByte()
    {
        const QByteArray bytes = packet("Authorize", payload(QStringLiteral("key")));
        FeedDevice device;
        QByteArray command;
        QByteArray data;
        // The packet has 4 + 9 + 1 + 10 = 24 bytes, the key being four bytes of length and three
        // UTF-16 units. The first 23 calls must report Incomplete and leave the bytes in the
        // device, hence i + 1 available.
        for (int i = 0; i < bytes.size() - 1; ++i) {
            device.feed(bytes.mid(i, 1));
            QCOMPARE(receivePacket(&device, &command, &data), PacketState::Incomplete);
            QCOMPARE(device.bytesAvailable(), qint64(i + 1));
        }
        device.feed(bytes.right(1));
        QCOMPARE(receivePacket(&device, &command, &data), PacketState::Complete);
        QCOMPARE(command, QByteArray("Authorize"));
        QCOMPARE(data, payload(QStringLiteral("key")));
        QCOMPARE(device.bytesAvailable(), qint64(0));
    }

    void twoPacketsInOneReadAreReturnedInOrder()
    {
        FeedDevice device;
        device.feed(packet("Authorize", payload(QStringLiteral("k"))) + packet("Shutdown"));
        QByteArray command;
        QByteArray data;
        QCOMPARE(receivePacket(&device, &command, &data), PacketState::Complete);
        QCOMPARE(command, QByteArray("Authorize"));
        QCOMPARE(receivePacket(&device, &command, &data), PacketState::Complete);
        QCOMPARE(command, QByteArray("Shutdown"));
        QCOMPARE(data, QByteArray());
        // Both packets are used up, and an empty device counts as Incomplete, not as an error.
        QCOMPARE(receivePacket(&device, &command, &data), PacketState::Incomplete);
    }

    void packetWithoutSeparatorIsAllData()
    {
        FeedDevice device;
        device.feed(lengthField(8) + "Shutdown");
        // The old value shows that a body without a zero byte clears the command instead of
        // leaving it untouched.
        QByteArray command("old");
        QByteArray data;
        QCOMPARE(receivePacket(&device, &command, &data), PacketState::Complete);
        QCOMPARE(command, QByteArray());
        QCOMPARE(data, QByteArray("Shutdown"));
    }

    void refusesLengthsOutsideTheCap_data()
    {
        QTest::addColumn<qint32>("length");
        QTest::addColumn<qint32>("cap");
        QTest::addColumn<PacketState>("expected");
        const qint32 cap = Protocol::MaxPacketLength;
        const qint32 unauthorizedCap = Protocol::MaxUnauthorizedPacketLength;
        QTest::newRow("-1") << qint32(-1) << cap << PacketState::BadLength;
        QTest::newRow("most negative") << std::numeric_limits<qint32>::min() << cap << PacketState::BadLength;
        QTest::newRow("64 MiB + 1") << qint32(64 * 1024 * 1024 + 1) << cap << PacketState::BadLength;
        QTest::newRow("largest") << std::numeric_limits<qint32>::max() << cap << PacketState::BadLength;
        // A length equal to the cap is accepted, and with eight bytes of body the packet is just
        // incomplete. One more, 67108865, is refused without waiting for the body.
        QTest::newRow("64 MiB waits for its body") << qint32(64 * 1024 * 1024) << cap << PacketState::Incomplete;
        QTest::newRow("64 KiB + 1 before the key")
                << qint32(64 * 1024 + 1) << unauthorizedCap << PacketState::BadLength;
        QTest::newRow("64 KiB before the key waits for its body")
                << qint32(64 * 1024) << unauthorizedCap << PacketState::Incomplete;
    }

    void refusesLengthsOutsideTheCap()
    {
        QFETCH(qint32, length);
        QFETCH(qint32, cap);
        QFETCH(PacketState, expected);
        FeedDevice device;
        device.feed(lengthField(length) + "Shutdown");
        QByteArray command;
        QByteArray data;
        QCOMPARE(receivePacket(&device, &command, &data, cap), expected);
        // Four length bytes and eight of body are still there: neither result takes bytes from the
        // device.
        QCOMPARE(device.bytesAvailable(), qint64(12));
    }

    void payloadUsesStreamVersion17BigEndian_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty string") << payload(QString(QLatin1String(""))) << QByteArray(4, '\0');
        QTest::newRow("null string") << payload(QString()) << QByteArray(4, '\xff');
        // Two UTF-16 units take four bytes, so the length is 4, not 2.
        QTest::newRow("string") << payload(QStringLiteral("Ab"))
                                << QByteArray("\x00\x00\x00\x04\x00\x41\x00\x62", 8);
        QTest::newRow("bool and qint64") << payload(true, qint64(258))
                                         << QByteArray("\x01\x00\x00\x00\x00\x00\x00\x01\x02", 9);
        // A QVariant puts its type id, 2 for int, and a null flag of one byte before the four
        // bytes of the value.
        QTest::newRow("variant") << payload(QVariant(qint32(7)))
                                 << QByteArray("\x00\x00\x00\x02\x00\x00\x00\x00\x07", 9);
    }

    void payloadUsesStreamVersion17BigEndian()
    {
        QFETCH(QByteArray, encoded);
        QFETCH(QByteArray, expected);
        // Hex with blanks keeps a failed comparison readable despite the zero bytes.
        QCOMPARE(encoded.toHex(' '), expected.toHex(' '));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_Protocol)

#include "tst_protocol.moc"

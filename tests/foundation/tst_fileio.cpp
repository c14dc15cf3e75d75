/*
 * Checks the helpers that store integers, ranges, strings and byte arrays on a QIODevice, by
 * writing into in-memory buffers, comparing with blocks from BlockBuilder and reading back. Short
 * or damaged input runs through one table, whose rows hold the bytes, the Reader that picks the
 * call and the exact text of the expected Error. Since failures arrive as exceptions, these tests
 * put QFAIL right after the call and compare the message in the catch block. The remaining tests
 * cover chunked copying, devices that take no data and files that cannot be opened.
 */
#include "errors.h"
#include "fileio.h"

#include "binaryfixtures.h"
#include "testsupport.h"

#include <QBuffer>
#include <QTemporaryDir>

using namespace Pakwright;
using BinaryFixtures::BlockBuilder;

enum class Reader { Int64, Range, ByteArray, String, BlockingRead, Copy };
// QTest keeps table cells as metatypes, so addColumn<Reader> and QFETCH need this declaration, and
// it has to stand outside any namespace.
Q_DECLARE_METATYPE(Reader)

namespace {

// Accepts no bytes and reports no error, like a stalled pipe.
class StalledDevice : public QIODevice
{
protected:
    qint64 readData(char *, qint64) override { return -1; }
    // The result is 0, not -1: a write loop that watched only for -1 would call again without end.
    qint64 writeData(const char *, qint64) override { return 0; }
};

} // namespace

class tst_FileIo : public QObject
{
    Q_OBJECT

private slots:
    void writesLittleEndianFields()
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        appendInt64(&buffer, 0x0102030405060708);
        appendInt64Range(&buffer, Range<qint64>::fromStartAndEnd(10, 25));
        appendString(&buffer, QString::fromUtf8("Zoë"));
        appendByteArray(&buffer, QByteArray());

        // A range is stored as start and length, so 10 to 25 becomes 10 and 15. The string is
        // stored as UTF-8 behind its byte count, which is 4 because ë takes two bytes. The empty
        // array is a count of 0 with nothing after it.
        const QByteArray expected = BlockBuilder()
                .integer(0x0102030405060708)
                .range(10, 15)
                .byteArray(QByteArray("Zo\xc3\xab"))
                .integer(0)
                .data();
        QCOMPARE(buffer.data(), expected);
        // Pins the byte order with a literal, independently of BlockBuilder: the lowest byte, 08,
        // comes first.
        QCOMPARE(buffer.data().left(8), QByteArray("\x08\x07\x06\x05\x04\x03\x02\x01", 8));

        // Reopening puts the position back to 0; the reads must then follow the order of the
        // writes.
        buffer.close();
        buffer.open(QIODevice::ReadOnly);
        QCOMPARE(retrieveInt64(&buffer), Q_INT64_C(0x0102030405060708));
        QCOMPARE(retrieveInt64Range(&buffer), Range<qint64>::fromStartAndEnd(10, 25));
        QCOMPARE(retrieveString(&buffer), QString::fromUtf8("Zoë"));
        QCOMPARE(retrieveByteArray(&buffer), QByteArray());
        QVERIFY(buffer.atEnd());
    }

    void readsStringCutAtNul()
    {
        // The explicit size 5 keeps the bytes behind the NUL. Reading the 7 afterwards works only
        // if all five were consumed, although the returned string ends after "ab".
        QByteArray data = BlockBuilder().byteArray(QByteArray("ab\0cd", 5)).integer(7).data();
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QCOMPARE(retrieveString(&buffer), QLatin1String("ab"));
        QCOMPARE(retrieveInt64(&buffer), Q_INT64_C(7));
    }

    void negativeLengthReadsEmptyArray()
    {
        // A length of -5 counts as empty and moves the position past the length field only, so the
        // 7 is read next.
        QByteArray data = BlockBuilder().integer(-5).integer(7).data();
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QCOMPARE(retrieveByteArray(&buffer), QByteArray());
        QCOMPARE(retrieveInt64(&buffer), Q_INT64_C(7));
    }

    void refusesShortAndDamagedData_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<Reader>("reader");
        QTest::addColumn<QString>("message");

        const QString endOfData = QLatin1String("Unexpected end of data.");
        QTest::newRow("empty integer") << QByteArray() << Reader::Int64
                << QString::fromLatin1("Read failed after 0 bytes: %1").arg(endOfData);
        QTest::newRow("integer cut after 5 bytes") << QByteArray(5, '\1') << Reader::Int64
                << QString::fromLatin1("Read failed after 5 bytes: %1").arg(endOfData);
        // The byte count in the message belongs to the failing read alone: the start 3 was read in
        // full, then the length got 0 bytes.
        QTest::newRow("range without length") << BlockBuilder().integer(3).data() << Reader::Range
                << QString::fromLatin1("Read failed after 0 bytes: %1").arg(endOfData);
        // The stored length is compared with what is left before any content is read, hence 0
        // bytes in the message although 3 are there.
        QTest::newRow("array longer than the data")
                << BlockBuilder().integer(10).raw("abc").data() << Reader::ByteArray
                << QString::fromLatin1("Read failed after 0 bytes: The data needs 10 bytes, "
                                       "but only 3 are left.");
        QTest::newRow("length 2^31-1")
                << BlockBuilder().integer(2147483647).raw("abc").data() << Reader::String
                << QString::fromLatin1("Read failed after 0 bytes: The data needs 2147483647 "
                                       "bytes, but only 3 are left.");
        QTest::newRow("blocking read at the end") << QByteArray() << Reader::BlockingRead
                << QString::fromLatin1("Read failed after 0 bytes: %1").arg(endOfData);
        // The count is that of the failing chunk, not of the whole copy: after a full chunk of
        // 4096 bytes, 5000 - 4096 = 904 are left of the 1904 still wanted.
        QTest::newRow("copy source ends early") << QByteArray(5000, 'x') << Reader::Copy
                << QString::fromLatin1("Copy failed. Error: Read failed after 904 bytes: %1")
                           .arg(endOfData);
    }

    void refusesShortAndDamagedData()
    {
        QFETCH(QByteArray, data);
        QFETCH(Reader, reader);
        QFETCH(QString, message);

        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        char bytes[16];
        try {
            switch (reader) {
            case Reader::Int64: retrieveInt64(&buffer); break;
            case Reader::Range: retrieveInt64Range(&buffer); break;
            case Reader::ByteArray: retrieveByteArray(&buffer); break;
            case Reader::String: retrieveString(&buffer); break;
            case Reader::BlockingRead: blockingRead(&buffer, bytes, sizeof(bytes)); break;
            case Reader::Copy: blockingCopy(&buffer, &out, 6000); break;
            }
            // QFAIL returns from the test function and throws nothing, so the catch block below
            // cannot swallow it.
            QFAIL("No error thrown");
        } catch (const Error &error) {
            QCOMPARE(error.message(), message);
        }
    }

    void copiesInChunksAndZeroSizeCopiesNothing()
    {
        QByteArray data = BinaryFixtures::patternBytes(10000);
        QBuffer in(&data);
        in.open(QIODevice::ReadOnly);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QCOMPARE(blockingCopy(&in, &out, 0), Q_INT64_C(0));
        // Starts at position 0 only if the zero-size copy before it consumed nothing. 9000 bytes
        // need more than one chunk, and the last 1000 bytes of the source must stay unread.
        QCOMPARE(appendData(&out, &in, 9000), Q_INT64_C(9000));
        QCOMPARE(out.data(), data.left(9000));
        QCOMPARE(in.pos(), Q_INT64_C(9000));
    }

    void refusesDevicesThatTakeNothing()
    {
        StalledDevice stalled;
        QVERIFY(stalled.open(QIODevice::WriteOnly));
        QBuffer readOnly;
        QVERIFY(readOnly.open(QIODevice::ReadOnly));
        // The two devices fail differently: the stalled one reports 0 bytes written, the read-only
        // one makes QIODevice::write return -1. Both must end in the same kind of error.
        for (QIODevice *device : { static_cast<QIODevice *>(&stalled), static_cast<QIODevice *>(&readOnly) }) {
            try {
                Pakwright::blockingWrite(device, QByteArray("abc"));
                QFAIL("A write that takes nothing must fail.");
            } catch (const Pakwright::Error &error) {
                QVERIFY2(error.message().startsWith(QLatin1String("Write failed after 0 bytes: ")),
                         qPrintable(error.message()));
            }
        }
    }

    void reportsOpenFailures()
    {
        QTemporaryDir dir;
        // The parent folder does not exist either, so opening for writing cannot create the file
        // and fails just as reading does.
        QFile missing(dir.filePath(QLatin1String("missing/file")));
        try {
            openForRead(&missing);
            QFAIL("No error thrown");
        } catch (const Error &error) {
            QCOMPARE(error.message(), QString::fromLatin1("Cannot open file %1 for reading: "
                    "No such file or directory").arg(missing.fileName()));
        }
        try {
            openForWrite(&missing);
            QFAIL("No error thrown");
        } catch (const Error &error) {
            QCOMPARE(error.message(), QString::fromLatin1("Cannot open file %1 for writing: "
                    "No such file or directory").arg(missing.fileName()));
        }
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_FileIo)

#include "tst_fileio.moc"

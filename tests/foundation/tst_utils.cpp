/*
 * Checks helpers for errors, text replacement, size and locale strings, hashing, waiting and
 * logging, mostly against literal expected values; the hash is compared with the output of the
 * sha1sum tool. The log tests work through child processes: runChild() names the writeLog mode and
 * passes a log file and lines, the child hands them to VerboseWriter, and the parent examines the
 * file after the child has ended. The verbose flag and the environment belong to the whole
 * process, so a change made by one test is visible to later ones.
 */
#include "errors.h"
#include "fileutils.h"
#include "globals.h"
#include "utils.h"

#include "testsupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

using namespace Pakwright;

PAKWRIGHT_CHILD_MODE(writeLog)
{
    // arguments: log file, then the lines to log
    VerboseWriter::instance()->appendLine(arguments.value(1));
    VerboseWriter::instance()->setFileName(arguments.value(0));
    for (const QString &line : arguments.mid(2))
        VerboseWriter::instance()->appendLine(line);
    return 0;
}

class tst_Utils : public QObject
{
    Q_OBJECT

private slots:
    void errorLogsOnceOnCreation()
    {
        TestSupport::LogCapture log;
        try {
            try {
                throw Error(QLatin1String("Boom"));
            } catch (const Error &e) {
                QCOMPARE(e.message(), QLatin1String("Boom"));
                // Rethrows the same object, and the copy below is a second Error; neither may log
                // again, so one line is expected.
                throw;
            }
        } catch (const Error &e) {
            const Error copy = e;
            QCOMPARE(copy.message(), QLatin1String("Boom"));
        }
        QCOMPARE(log.texts(), QStringList() << QLatin1String("create Error-Exception: \"Boom\""));
    }

    void replacesVariables_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // A is 1 and B is no key, so "@A@-@B@" gives "1", "-" and nothing.
        QTest::newRow("missing name vanishes") << "@A@-@B@" << "1-";
        QTest::newRow("lone delimiter") << "a@b" << "a@b";
        QTest::newRow("empty name") << "@@" << "";
        // The value of C is itself "@B@". Inserted text is not scanned, otherwise the result would
        // be empty.
        QTest::newRow("value not expanded again") << "@C@" << "@B@";
        QTest::newRow("unpaired tail kept") << "@A@x@y" << "1x@y";
        QTest::newRow("case-sensitive") << "@a@" << "";
    }

    void replacesVariables()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QHash<QString, QString> variables = { { QLatin1String("A"), QLatin1String("1") },
                                                    { QLatin1String("C"), QLatin1String("@B@") } };
        QCOMPARE(replaceVariables(variables, text), expected);
    }

    void replacesEnvironmentVariables()
    {
        qputenv("PAKWRIGHT_SAMPLE", "value");
        qunsetenv("PAKWRIGHT_UNSET");
        // The last % has no partner and is kept, while the unset variable becomes empty: a + value
        // + b + c + %.
        QCOMPARE(replaceWindowsEnvironmentVariables(QLatin1String("a%PAKWRIGHT_SAMPLE%b%PAKWRIGHT_UNSET%c%")),
                 QLatin1String("avaluebc%"));
    }

    void formatsSizes_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("precision");
        QTest::addColumn<QString>("expected");
        // The unit changes at 1024, not before, and the precision applies to bytes as well.
        QTest::newRow("bytes keep precision") << qint64(1023) << 2 << "1023.00 bytes";
        QTest::newRow("one KiB") << qint64(1024) << 2 << "1.00 KiB";
        QTest::newRow("one MiB") << qint64(1048576) << 2 << "1.00 MiB";
        QTest::newRow("one decimal") << qint64(1536) << 1 << "1.5 KiB";
        QTest::newRow("zero") << qint64(0) << 0 << "0 bytes";
        // 2^63 - 1 is just under 8 * 2^60, which rounds to 8.00 at two decimals.
        QTest::newRow("largest unit") << std::numeric_limits<qint64>::max() << 2 << "8.00 EiB";
    }

    void formatsSizes()
    {
        QFETCH(qint64, size);
        QFETCH(int, precision);
        QFETCH(QString, expected);
        QCOMPARE(humanReadableSize(size, precision), expected);
    }

    void listsLocaleCandidates_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("three parts") << "zh-hant-tw" << QStringList{ "zh-hant-tw", "zh-hant", "zh" };
        QTest::newRow("two parts") << "de-de" << QStringList{ "de-de", "de" };
        // Parts are cut off at the last dash. Here that would leave an empty name, which is not
        // listed.
        QTest::newRow("leading dash") << "-x" << QStringList{ "-x" };
        QTest::newRow("no dash") << "en" << QStringList{ "en" };
    }

    void listsLocaleCandidates()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, expected);
        QCOMPARE(localeCandidates(locale), expected);
    }

    void splitsCommaLists_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("comma and comma-blank") << "a, b,c" << QStringList{ "a", "b", "c" };
        // The expression takes a comma alone or with one blank after it, but a comma before two
        // blanks does not split.
        QTest::newRow("two blanks are no separator") << "a,  b" << QStringList{ "a,  b" };
    }

    void splitsCommaLists()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(text.split(commaRegExp()), expected);
    }

    void namesLoggingCategories()
    {
        QCOMPARE(loggingCategories(), (QStringList{ "pakwright.componentChecker", "pakwright.resources",
                                                    "pakwright.translations" }));
        QCOMPARE(QLatin1String(lcResources().categoryName()), QLatin1String("pakwright.resources"));
    }

    void hashesLikeSha1sum()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QLatin1String("data.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray chunk(1024, '\0');
        // Writes 3 MiB in blocks of 1 KiB. The fill byte repeats after 251 blocks, which does not
        // line up with read buffers of a power of two, so a skipped or repeated buffer shows in
        // the hash.
        for (int i = 0; i < 3 * 1024; ++i) {
            chunk.fill(char(i % 251));
            file.write(chunk);
        }
        file.close();

        QProcess sha1sum;
        sha1sum.start(QLatin1String("sha1sum"), QStringList() << path);
        QVERIFY(sha1sum.waitForFinished());
        const QByteArray expected = sha1sum.readAllStandardOutput().left(40);
        QCOMPARE(calculateHash(path, QCryptographicHash::Sha1).toHex(), expected);

        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(calculateHash(&file, QCryptographicHash::Sha1).toHex(), expected);
        QVERIFY(calculateHash(dir.filePath(QLatin1String("missing")), QCryptographicHash::Sha1).isEmpty());
    }

    void waitsWhileProcessingEvents()
    {
        bool fired = false;
        QTimer::singleShot(0, this, [&fired] { fired = true; });
        QElapsedTimer timer;
        timer.start();
        // A wait of 0 still takes at least 10 ms and runs the event loop, without which the
        // timer's lambda could not set fired.
        uiDetachedWait(0);
        QVERIFY(fired);
        QVERIFY(timer.elapsed() >= 10);
    }

    void appendsOneSectionPerRun()
    {
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QLatin1String("InstallationLog.txt"));
        // Two processes are needed, since the section header is written once per run.
        QCOMPARE(TestSupport::runChild(QLatin1String("writeLog"),
                                       { logFile, QLatin1String("first early"), QLatin1String("first late") })
                         .exitCode, 0);
        QCOMPARE(TestSupport::runChild(QLatin1String("writeLog"),
                                       { logFile, QLatin1String("second early"), QLatin1String("second late") })
                         .exitCode, 0);

        QFile file(logFile);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'));
        // Two sections of header, early and late line, plus the empty string after the final line
        // break: 2 * 3 + 1 = 7.
        QCOMPARE(lines.size(), 7);
        const QString header = QLatin1String("************************************* Invoked: ");
        QVERIFY(lines.at(0).startsWith(header));
        QVERIFY(QDateTime::fromString(lines.at(0).mid(header.size()), Qt::TextDate).isValid());
        QCOMPARE(lines.mid(1, 2), (QStringList{ "first early", "first late" }));
        QVERIFY(lines.at(3).startsWith(header));
        QCOMPARE(lines.mid(4, 3), (QStringList{ "second early", "second late", "" }));
    }

    void writesNoLogIntoMissingFolder()
    {
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QLatin1String("missing/InstallationLog.txt"));
        // The child must still end normally: the writer drops the log and does not create the
        // folder.
        QCOMPARE(TestSupport::runChild(QLatin1String("writeLog"), { logFile, QLatin1String("line") }).exitCode, 0);
        QVERIFY(!QFileInfo::exists(logFile));
        QVERIFY(!QFileInfo::exists(dir.filePath(QLatin1String("missing"))));
    }

    void keepsVerboseFlag()
    {
        QVERIFY(!isVerbose());
        setVerbose(true);
        QVERIFY(isVerbose());
        setVerbose(false);
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_Utils)

#include "tst_utils.moc"

/*
 * Checks that a program can start itself again with the same arguments in the folder it was first
 * started from. The child mode runs twice: the first run writes a report next to the final one,
 * asks for the restart and leaves its folder; the second finds that report and writes the final
 * one. The test waits for it and compares the two. The static restart flag is covered apart from
 * this, since it holds just while a restarter object lives.
 */
#include "wexselfrestarter.h"

#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <vector>

namespace {

bool writeReport(const QString &path)
{
    // Becomes visible under its final name at commit(), so the waiting test cannot read half a
    // report.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QJsonObject report = { { QLatin1String("folder"), QDir::currentPath() },
                                 { QLatin1String("arguments"), QJsonArray::fromStringList(QCoreApplication::arguments()) } };
    file.write(QJsonDocument(report).toJson());
    return file.commit();
}

QJsonObject readReport(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

// The first run asks for a restart and changes its folder; the restarted copy only reports
// how it was started, so it does not restart again.
PAKWRIGHT_CHILD_MODE(restartSelf)
{
    const QString report = arguments.value(0);
    const QString firstReport = report + QLatin1String(".first");
    if (QFile::exists(firstReport))
        return writeReport(report) ? 0 : 1;
    if (!writeReport(firstReport))
        return 1;

    QList<QByteArray> encoded;
    for (const QString &argument : QCoreApplication::arguments())
        encoded.append(argument.toLocal8Bit());
    std::vector<char *> argv;
    // The pointers lead into the byte arrays in encoded, which must stay alive and unchanged as
    // long as the restarter may read them.
    for (QByteArray &argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    WexSelfRestarter restarter(int(encoded.size()), argv.data());
    WexSelfRestarter::setRestartOnQuit(true);
    // A copy started in the current folder would now report the root folder instead of the start
    // folder.
    if (!QDir::setCurrent(QDir::rootPath()))
        return 1;
    return WexSelfRestarter::restartOnQuit() ? 0 : 1;
}

class tst_WexSelfRestarter : public QObject
{
    Q_OBJECT

private slots:
    void restartsWithSameArgumentsInStartFolder()
    {
        QTemporaryDir folder;
        const QString startFolder = folder.filePath(QString::fromUtf8("start folder ü"));
        QVERIFY(QDir().mkpath(startFolder));
        const QString report = folder.filePath(QLatin1String("report.json"));

        const QString previous = QDir::currentPath();
        // Declared after the temporary folder, so it runs first and the folder is no longer
        // current when it is removed.
        const auto restore = qScopeGuard([&previous] { QDir::setCurrent(previous); });
        QVERIFY(QDir::setCurrent(startFolder));
        // Spaces, quotes, an empty entry and non-ASCII letters would show any joining or splitting
        // of the arguments on the way.
        const QStringList arguments = { report, QLatin1String("two words"), QString::fromUtf8("grüße"),
                                        QString(), QLatin1String("--option=a \"b\" c") };
        const TestSupport::ChildResult first = TestSupport::runChild(QLatin1String("restartSelf"), arguments);
        QCOMPARE(first.exitCode, 0);

        // The exit of the first child does not mean that the copy has written its report yet.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(report), 20000);
        const QJsonObject firstRun = readReport(report + QLatin1String(".first"));
        const QJsonObject restarted = readReport(report);
        QCOMPARE(restarted.value(QLatin1String("folder")).toString(), QDir(startFolder).canonicalPath());
        const QStringList restartedArguments = restarted.value(QLatin1String("arguments")).toVariant().toStringList();
        QCOMPARE(restartedArguments, firstRun.value(QLatin1String("arguments")).toVariant().toStringList());
        // Skips the program path and the entries behind it that select the child mode.
        QCOMPARE(restartedArguments.mid(3), arguments);
    }

    void flagNeedsALiveRestarter()
    {
        WexSelfRestarter::setRestartOnQuit(true);
        QVERIFY(!WexSelfRestarter::restartOnQuit());

        QByteArray program("program");
        char *argv[] = { program.data(), nullptr };
        {
            WexSelfRestarter restarter(1, argv);
            // The request made before the object existed was dropped, not kept for later.
            QVERIFY(!WexSelfRestarter::restartOnQuit());
            WexSelfRestarter::setRestartOnQuit(true);
            QVERIFY(WexSelfRestarter::restartOnQuit());
            WexSelfRestarter::setRestartOnQuit(false);
            QVERIFY(!WexSelfRestarter::restartOnQuit());
        }
        WexSelfRestarter::setRestartOnQuit(true);
        QVERIFY(!WexSelfRestarter::restartOnQuit());
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_WexSelfRestarter)

#include "tst_wexselfrestarter.moc"

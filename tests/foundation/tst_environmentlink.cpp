/*
 * Checks that Environment lays temporary values over the process environment without changing it,
 * and that Link creates, inspects and removes symbolic links. The link cases come from a table and
 * run in a fresh temporary folder, which becomes the current directory so that relative targets
 * resolve there. Log output is captured, as failed creation is reported by a warning and by a link
 * that doesn't exist, not by an exception.
 */
#include "environment.h"
#include "link.h"

#include "testsupport.h"

#include <QTemporaryDir>

using WexUpdater::Environment;

class tst_EnvironmentLink : public QObject
{
    Q_OBJECT

private slots:
    void overlaysTheProcessEnvironment()
    {
        Environment &environment = Environment::instance();
        QCOMPARE(&environment, &Environment::instance());
        QCOMPARE(environment.value(QLatin1String("PATH")), QString::fromLocal8Bit(qgetenv("PATH")));
        QCOMPARE(environment.value(QLatin1String("PAKWRIGHT_NOT_SET"), QLatin1String("fallback")),
                 QLatin1String("fallback"));

        // Only what this process set counts as a temporary value, also an empty one.
        QVERIFY(!environment.hasTemporaryValue(QLatin1String("PATH")));
        // A null string is still a set value: the lookup returns it and not the fallback. The real
        // PATH of the process has to survive, as the qgetenv check below shows.
        environment.setTemporaryValue(QLatin1String("PATH"), QString());
        QCOMPARE(environment.value(QLatin1String("PATH"), QLatin1String("fallback")), QString());
        QVERIFY(environment.hasTemporaryValue(QLatin1String("PATH")));
        QVERIFY(!qgetenv("PATH").isEmpty());

        // A is only in the base, B in both and C only among the temporary values, so the merge
        // gives 1, 3 and 4. The base itself isn't modified: its B stays 2.
        QProcessEnvironment base;
        base.insert(QLatin1String("A"), QLatin1String("1"));
        base.insert(QLatin1String("B"), QLatin1String("2"));
        environment.setTemporaryValue(QLatin1String("B"), QLatin1String("3"));
        environment.setTemporaryValue(QLatin1String("C"), QLatin1String("4"));
        const QProcessEnvironment merged = environment.applyTo(base);
        QCOMPARE(merged.value(QLatin1String("A")), QLatin1String("1"));
        QCOMPARE(merged.value(QLatin1String("B")), QLatin1String("3"));
        QCOMPARE(merged.value(QLatin1String("C")), QLatin1String("4"));
        QCOMPARE(base.value(QLatin1String("B")), QLatin1String("2"));
    }

    // The @ sign stands for the temporary folder, whose path isn't known until the test body runs
    // and replaces it. An empty warning means that none is expected.
    void createsAndInspectsLinks_data()
    {
        QTest::addColumn<QString>("linkPath");    // relative to the test folder
        QTest::addColumn<QString>("target");      // as given to create()
        QTest::addColumn<bool>("targetFile");     // create the target first
        QTest::addColumn<bool>("occupied");       // a regular file already stands at the link path
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("warning");

        QTest::newRow("into missing folders") << "a/b/c/link" << "@/target" << true << false << true << true << "";
        QTest::newRow("relative target made absolute") << "rel-link" << "target" << true << false << true << true << "";
        // A link to a missing target is still created: it exists but isn't valid.
        QTest::newRow("target missing") << "dangling" << "@/gone" << false << false << true << false << "";
        QTest::newRow("occupied path") << "occupied" << "@/target" << true << true << false << false
                                       << "Could not create a symlink: from '@/occupied' to @/target; error: -1";
    }

    void createsAndInspectsLinks()
    {
        QFETCH(QString, linkPath);
        QFETCH(QString, target);
        QFETCH(bool, targetFile);
        QFETCH(bool, occupied);
        QFETCH(bool, exists);
        QFETCH(bool, valid);
        QFETCH(QString, warning);

        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        // Restores the directory even when a failed check returns early. Declared after dir, the
        // guard runs first, so the folder is no longer current when it is deleted.
        const auto restore = qScopeGuard([&previous] { QDir::setCurrent(previous); });

        const QString at = dir.path();
        target.replace(QLatin1Char('@'), at);
        warning.replace(QLatin1Char('@'), at);
        // Resolved against the current directory, so this must follow setCurrent(). A target given
        // as "target" becomes a path inside the temporary folder.
        const QString absoluteTarget = QFileInfo(target).absoluteFilePath();
        if (targetFile) {
            QFile file(absoluteTarget);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QString path = dir.filePath(linkPath);
        if (occupied) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        // The capture has to exist before create(), or the warning would be missed.
        TestSupport::LogCapture log;
        Link link = Link::create(path, target);
        QCOMPARE(link.exists(), exists);
        QCOMPARE(link.isValid(), valid);
        QCOMPARE(link.targetExists(), exists && valid);
        if (exists) {
            QCOMPARE(link.targetPath(), absoluteTarget);
            QCOMPARE(QFile::symLinkTarget(path), absoluteTarget);
        }
        QCOMPARE(log.contains(warning), !warning.isEmpty());

        // Removal reports success only if a link was there. In the occupied row it returns false
        // and leaves the regular file in place.
        QCOMPARE(link.remove(), exists);
        // exists() follows links and would call a leftover dangling link missing, so the link
        // itself is checked separately.
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(QFileInfo::exists(path), occupied);
        if (targetFile)
            QVERIFY(QFileInfo::exists(absoluteTarget));
    }

    void reportsMissingParentFolder()
    {
        QTemporaryDir dir;
        // A regular file stands where the path needs a folder, so file/sub can't be created. The
        // warning names the full link path, not the folder that failed.
        QFile blocker(dir.filePath(QLatin1String("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        const QString path = dir.filePath(QLatin1String("file/sub/link"));

        TestSupport::LogCapture log;
        Link link = Link::create(path, dir.path());
        QVERIFY(!link.exists());
        QVERIFY(log.contains(QString::fromLatin1("Could not create the needed directories: %1").arg(path)));
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_EnvironmentLink)

#include "tst_environmentlink.moc"

#include "repository.h"

#include "testsupport.h"

#include <QDataStream>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>

using namespace Pakwright;

namespace {

QByteArray base64(const QString &text)
{
    return text.toUtf8().toBase64();
}

} // namespace

class tst_Repository : public QObject
{
    Q_OBJECT

private slots:
    void constructorsSetFlags()
    {
        const Repository empty;
        QVERIFY(!empty.isEnabled());
        QVERIFY(!empty.isDefault());
        QVERIFY(!empty.isValid());

        const Repository fromUrl(QUrl(QLatin1String("http://host/repo")), true);
        QVERIFY(fromUrl.isEnabled());
        QVERIFY(fromUrl.isDefault());
        QVERIFY(fromUrl.isValid());
        QCOMPARE(fromUrl.username(), QString());
        QCOMPARE(fromUrl.password(), QString());
    }

    void displaynameFallsBackToUrl_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("own name") << QUrl(QLatin1String("http://host/repo")) << "Main" << "Main";
        QTest::newRow("pretty-decoded url") << QUrl(QLatin1String("http://host/a%20b")) << ""
                                            << "http://host/a b";
        QTest::newRow("empty url") << QUrl() << "" << "";
    }

    void displaynameFallsBackToUrl()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, displayName);
        QFETCH(QString, expected);
        Repository repository(url, false);
        repository.setDisplayName(displayName);
        QCOMPARE(repository.displayname(), expected);
    }

    void everyFieldTakesPartInEquality_data()
    {
        QTest::addColumn<int>("field");
        QTest::newRow("url") << 0;
        QTest::newRow("default flag") << 1;
        QTest::newRow("enabled flag") << 2;
        QTest::newRow("user name") << 3;
        QTest::newRow("password") << 4;
        QTest::newRow("display name") << 5;
    }

    void everyFieldTakesPartInEquality()
    {
        QFETCH(int, field);
        const auto make = [](bool isDefault) {
            Repository repository(QUrl(QLatin1String("http://host/repo")), isDefault);
            repository.setUsername(QLatin1String("user"));
            repository.setPassword(QLatin1String("secret"));
            repository.setDisplayName(QLatin1String("Main"));
            return repository;
        };
        const Repository first = make(false);
        Repository second = make(field == 1);
        QVERIFY(first == make(false));
        switch (field) {
        case 0: second.setUrl(QUrl(QLatin1String("http://host/other"))); break;
        case 2: second.setEnabled(false); break;
        case 3: second.setUsername(QLatin1String("other")); break;
        case 4: second.setPassword(QLatin1String("other")); break;
        case 5: second.setDisplayName(QLatin1String("Other")); break;
        }
        QVERIFY(first != second);
        QVERIFY(!(first == second));
    }

    void recordsDifferingInFlagsShareTheHashAndBothFitASet()
    {
        const Repository enabled(QUrl(QLatin1String("http://host/repo")), false);
        Repository disabled = enabled;
        disabled.setEnabled(false);
        QVERIFY(enabled != disabled);
        QCOMPARE(qHash(enabled), qHash(disabled));
        QCOMPARE(qHash(enabled), qHash(QUrl(QLatin1String("http://host/repo"))));

        QSet<Repository> set;
        set << enabled << disabled << Repository(enabled);
        QCOMPARE(set.size(), 2);
        QVERIFY(set.contains(enabled));
        QVERIFY(set.contains(disabled));
    }

    void assignmentCopiesEveryField()
    {
        Repository source(QUrl(QLatin1String("ftp://host/repo")), true);
        source.setEnabled(false);
        source.setUsername(QLatin1String("user"));
        source.setPassword(QLatin1String("secret"));
        source.setDisplayName(QLatin1String("Main"));
        Repository target;
        target = source;
        QVERIFY(target == source);
        QVERIFY(target.isDefault());
        target = target;
        QVERIFY(target == source);
        target.setUsername(QLatin1String("changed"));
        QCOMPARE(source.username(), QLatin1String("user"));
    }

    void fromUserInputMovesCredentialsOutOfTheUrl()
    {
        const Repository repository
                = Repository::fromUserInput(QLatin1String("http://u:p%40ss@host/repo"));
        QCOMPARE(repository.url().toString(), QLatin1String("http://host/repo"));
        QCOMPARE(repository.url(), QUrl(QLatin1String("http://host/repo")));
        QCOMPARE(repository.username(), QLatin1String("u"));
        QCOMPARE(repository.password(), QLatin1String("p@ss"));
        QVERIFY(repository.isEnabled());
        QVERIFY(!repository.isDefault());
        QCOMPARE(repository.displayname(), QLatin1String("http://host/repo"));
    }

    void fromUserInputTurnsALocalPathIntoAFileUrl()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const Repository repository = Repository::fromUserInput(dir.path());
        QCOMPARE(repository.url(), QUrl::fromLocalFile(dir.path()));
        QCOMPARE(repository.url().toString(), QLatin1String("file://") + dir.path());
        QVERIFY(repository.isEnabled());
        QVERIFY(!repository.isDefault());
    }

    void streamRoundTripLosesOnlyThePassword()
    {
        Repository original(QUrl(QLatin1String("https://user:secret@host/r%C3%A9po")), true);
        original.setEnabled(false);
        original.setUsername(QString::fromUtf8("J\xc3\xbcrgen \xe5\xa4\xaa"));
        original.setPassword(QLatin1String("hunter2"));
        original.setDisplayName(QString::fromUtf8("D\xc3\xa9p\xc3\xb4t"));

        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << original;
        }
        QVERIFY(!bytes.contains("hunter2"));
        QVERIFY(!bytes.contains(base64(QLatin1String("hunter2"))));
        QVERIFY(!bytes.contains(QByteArray("user:secret").toBase64()));

        Repository read;
        QDataStream in(bytes);
        in >> read;
        QCOMPARE(in.status(), QDataStream::Ok);
        QVERIFY(in.atEnd());
        QCOMPARE(read.url(), QUrl(QLatin1String("https://user@host/r%C3%A9po")));
        QVERIFY(read.isDefault());
        QVERIFY(!read.isEnabled());
        QCOMPARE(read.username(), original.username());
        QCOMPARE(read.password(), QString());
        QCOMPARE(read.displayname(), original.displayname());
    }

    void streamLayoutIsSixItems()
    {
        Repository original(QUrl(QLatin1String("http://host/repo")), false);
        original.setUsername(QLatin1String("user"));
        original.setDisplayName(QLatin1String("Main"));
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << original;
        }
        QByteArray expected;
        {
            QDataStream out(&expected, QIODevice::WriteOnly);
            out << QByteArray("http://host/repo").toBase64() << false << true
                << base64(QLatin1String("user")) << QByteArray("") << base64(QLatin1String("Main"));
        }
        QCOMPARE(bytes, expected);
    }

    void streamedPasswordIsReadWhenPresent()
    {
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << QByteArray("http://host/repo").toBase64() << true << true
                << base64(QLatin1String("user")) << base64(QString::fromUtf8("p\xc3\xa4ss"))
                << QByteArray();
        }
        Repository read;
        QDataStream in(bytes);
        in >> read;
        QCOMPARE(read.url(), QUrl(QLatin1String("http://host/repo")));
        QCOMPARE(read.password(), QString::fromUtf8("p\xc3\xa4ss"));
        QVERIFY(read.displayname() == QLatin1String("http://host/repo"));
        QVERIFY(read.isDefault());
    }

    void metaTypeIsKnownUnderBothNames()
    {
        Repository::registerMetaType();
        Repository::registerMetaType();
        const int id = qMetaTypeId<Repository>();
        QCOMPARE(QMetaType::type("Pakwright::Repository"), id);
        QCOMPARE(QMetaType::type("Repository"), id);
    }

    void variantSurvivesAnIniFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QLatin1String("settings.ini"));
        Repository original(QUrl(QLatin1String("http://host/repo")), true);
        original.setUsername(QString::fromUtf8("\xc3\xbc"));
        original.setDisplayName(QLatin1String("Main"));
        {
            QSettings settings(fileName, QSettings::IniFormat);
            settings.setValue(QLatin1String("repository"), QVariant::fromValue(original));
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
        }
        QSettings settings(fileName, QSettings::IniFormat);
        const QVariant value = settings.value(QLatin1String("repository"));
        QCOMPARE(value.userType(), qMetaTypeId<Repository>());
        QVERIFY(value.value<Repository>() == original);
    }
};

PAKWRIGHT_TEST_GUILESS_MAIN(tst_Repository)

#include "tst_repository.moc"

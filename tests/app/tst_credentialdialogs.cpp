/*
 * Checks two modal login dialogs, one for a proxy and one for a server, first as bare widgets and
 * then as a metadata download brings them up. The widget tests build a dialog directly and find
 * its children by object name, so names, sizes and texts are all part of what is pinned down. The
 * last two tests run a real MetadataJob against a local nginx site, which initTestCase() has to
 * fill and start beforehand. There a ModalAnswerer fills in the dialog, and a CredentialSight
 * brings back what the dialog showed before it was answered.
 */
#include "proxycredentialsdialog.h"
#include "serverauthenticationdialog.h"

#include "abstractfiletask.h"
#include "metadatajob.h"
#include "packagemanagercore.h"
#include "repository.h"
#include "settings.h"
#include "wexupdaterfiledownloader.h"

#include "downloadfixtures.h"
#include "enginefixtures.h"
#include "netfixtures.h"
#include "repositoryfixtures.h"
#include "testsupport.h"

#include <QAuthenticator>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Pakwright;
using DownloadFixtures::CredentialSight;
using DownloadFixtures::ModalAnswerer;
using DownloadFixtures::answerCredentials;
using DownloadFixtures::dialogNamed;

namespace {

// These strings are the object names the dialogs must carry, and they also serve as the kind that
// makeDialog() takes. The double underscore is where the row names of
// formsHaveTheirNamedWidgets_data() are cut.
const char ProxyDialog[] = "Pakwright__ProxyCredentialsDialog";
const char ServerDialog[] = "Pakwright__ServerAuthenticationDialog";

// An invalid variant is not inserted, so such an item has no AuthenticatorRole entry at all
// instead of one with an empty value.
FileTaskItem itemWith(const QVariant &authenticator)
{
    FileTaskItem item(QLatin1String("http://127.0.0.1/r/Updates.xml"));
    if (authenticator.isValid())
        item.insert(AuthenticatorRole, authenticator);
    return item;
}

// The variant holds a real QAuthenticator, which sets it apart from the plain string in the "not
// an authenticator" row.
QVariant authenticator(const QString &user, const QString &password)
{
    QAuthenticator authenticator;
    authenticator.setUser(user);
    authenticator.setPassword(password);
    return QVariant::fromValue(authenticator);
}

// Any kind other than ProxyDialog yields the server dialog. A default QNetworkProxy has no host
// and port 0, which is why the expected proxy text reads "The proxy :0 requires...". Neither
// dialog gets credentials, so the fields start empty.
std::unique_ptr<QDialog> makeDialog(const QString &kind)
{
    if (kind == QLatin1String(ProxyDialog))
        return std::make_unique<ProxyCredentialsDialog>(QNetworkProxy());
    return std::make_unique<ServerAuthenticationDialog>(QLatin1String("realm at host"),
                                                        itemWith(QVariant()));
}

} // namespace

class tst_CredentialDialogs : public QObject
{
    Q_OBJECT

private:
    // The server object is declared after the folder it serves, so it is destroyed first, while
    // the folder still exists.
    std::unique_ptr<QTemporaryDir> m_site;
    std::unique_ptr<NetFixtures::NginxServer> m_nginx;

    // Fetches the metadata of the repository below the site's folder through a fresh engine;
    // the proxy, when given, is the engine's manual HTTP proxy. Returns the job's error text.
    QString fetch(const QString &path, const QString &user, const QString &password,
                  const QNetworkProxy &proxy = QNetworkProxy())
    {
        // The order of the locals matters: they are destroyed in reverse, so the job goes before
        // the core it points to, and the mounted configuration and target folder outlive both.
        QTemporaryDir target;
        const auto resource = EngineFixtures::mountConfig(
                EngineFixtures::configWithTarget(target.path()));
        const auto core = EngineFixtures::makeCore(InstallerMarker);
        Repository repository(QUrl(m_nginx->url(path)), true);
        // When the server asks for a login, these are the values its dialog shows at first.
        repository.setUsername(user);
        repository.setPassword(password);
        core->settings().setDefaultRepositories({ repository });
        // The default argument has the type DefaultProxy, not HttpProxy, so without an explicit
        // proxy the engine's proxy settings stay untouched.
        if (proxy.type() == QNetworkProxy::HttpProxy) {
            core->settings().setProxyType(Settings::ManualProxy);
            core->settings().setHttpProxy(proxy);
        }
        MetadataJob job;
        // The job lives on the stack, so it must not delete itself when it finishes.
        job.setAutoDelete(false);
        job.setPackageManagerCore(core.get());
        TestSupport::LogCapture quiet;
        job.start();
        // A login dialog comes up before fetch() returns, so the caller has to create its
        // ModalAnswerer first.
        job.waitForFinished();
        return job.errorString();
    }

private slots:
    void initTestCase()
    {
        m_site.reset(new QTemporaryDir);
        QVERIFY(m_site->isValid());
        // Both repositories hold the same package A 1.0; they differ in access. The one below
        // "marked" asks for a login, while "/r" is fetched without any server credentials.
        // writeRepository() returns an error text, so an empty string means success.
        QCOMPARE(RepositoryFixtures::writeRepository(m_site->path()
                         + QLatin1String("/www/marked/r"), { { "A", "1.0", {} } }), QString());
        QCOMPARE(RepositoryFixtures::writeRepository(m_site->path() + QLatin1String("/www/r"),
                                                     { { "A", "1.0", {} } }), QString());
        m_nginx.reset(new NetFixtures::NginxServer(m_site->path()));
        QVERIFY2(NetFixtures::startStaticSite(m_nginx.get()), qPrintable(m_nginx->errorString()));
    }

    void formsHaveTheirNamedWidgets_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("text");

        // The text column is compared only for labels and line edits; layouts and button boxes
        // just leave it empty. For a line edit, an empty text means that no placeholder may be
        // set.
        const QList<QStringList> rows = {
            { ProxyDialog, "verticalLayout", "QVBoxLayout", "" },
            { ProxyDialog, "infotext", "QLabel", "The proxy :0 requires a username and password." },
            { ProxyDialog, "formLayout", "QFormLayout", "" },
            { ProxyDialog, "usernameLabel", "QLabel", "Username:" },
            { ProxyDialog, "usernameLineEdit", "QLineEdit", "Username" },
            { ProxyDialog, "passwordLabel", "QLabel", "Password:" },
            { ProxyDialog, "passwordLineEdit", "QLineEdit", "Password" },
            { ProxyDialog, "buttonBox", "QDialogButtonBox", "" },
            { ServerDialog, "gridLayout", "QGridLayout", "" },
            { ServerDialog, "label", "QLabel",
              "You need to supply a username and password to access this site." },
            { ServerDialog, "label_4", "QLabel", "" },
            { ServerDialog, "siteDescription", "QLabel", "realm at host" },
            { ServerDialog, "label_2", "QLabel", "Username:" },
            { ServerDialog, "userEdit", "QLineEdit", "" },
            { ServerDialog, "label_3", "QLabel", "Password:" },
            { ServerDialog, "passwordEdit", "QLineEdit", "" },
            { ServerDialog, "buttonBox", "QDialogButtonBox", "" },
        };
        for (const QStringList &row : rows) {
            // Gives names such as "ProxyCredentialsDialog buttonBox". The dialog part is needed
            // because both dialogs have a buttonBox, and the two rows could not be told apart
            // without it.
            QTest::newRow(qPrintable(row.at(0).section(QLatin1String("__"), 1) + QLatin1Char(' ')
                                     + row.at(1)))
                    << row.at(0) << row.at(1) << row.at(2) << row.at(3);
        }
    }

    // Line edits are listed with their placeholder text.
    void formsHaveTheirNamedWidgets()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QString, text);
        const std::unique_ptr<QDialog> shown = makeDialog(dialog);
        QCOMPARE(shown->objectName(), dialog);
        // The dialog is never shown here, so this is the size it was given on construction, before
        // any show could adjust it.
        QCOMPARE(shown->size(), dialog == QLatin1String(ProxyDialog) ? QSize(262, 114)
                                                                     : QSize(330, 137));
        // Qt 5 gives dialogs this hint by default, so the dialogs have to clear it themselves.
        QVERIFY(!(shown->windowFlags() & Qt::WindowContextHelpButtonHint));

        // The search is for QObject, not QWidget, because the layouts in the table are not
        // widgets. The class name must match exactly, so even a subclass of the listed type fails.
        QObject *object = shown->findChild<QObject *>(name);
        QVERIFY(object);
        QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);
        // The checks that follow depend on the type found. A layout matches no branch, so for it
        // the name and the class are all that is tested. Among the labels, only siteDescription
        // may be bold and wrap its text.
        if (auto label = qobject_cast<QLabel *>(object)) {
            QCOMPARE(label->text(), text);
            const bool site = name == QLatin1String("siteDescription");
            QCOMPARE(label->font().bold(), site);
            QCOMPARE(label->wordWrap(), site);
        } else if (auto edit = qobject_cast<QLineEdit *>(object)) {
            QCOMPARE(edit->placeholderText(), text);
            // The prefix covers passwordLineEdit and passwordEdit. passwordLabel begins the same
            // way but has already been handled as a label.
            QCOMPARE(edit->echoMode(), name.startsWith(QLatin1String("password"))
                     ? QLineEdit::Password : QLineEdit::Normal);
        } else if (auto buttons = qobject_cast<QDialogButtonBox *>(object)) {
            QCOMPARE(buttons->orientation(), Qt::Horizontal);
            QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        }
    }

    void proxyDialogNamesTheProxy_data()
    {
        QTest::addColumn<QNetworkProxy>("proxy");
        QTest::addColumn<QString>("text");

        QNetworkProxy known(QNetworkProxy::HttpProxy, QLatin1String("p.example"), 8080,
                            QLatin1String("proxyuser"), QLatin1String("proxypass"));
        QTest::newRow("with port") << known
                << "The proxy p.example:8080 requires a username and password.";
        // Port 0 has to stay in the text as ":0" and is not left out.
        known.setPort(0);
        QTest::newRow("without port") << known
                << "The proxy p.example:0 requires a username and password.";
    }

    void proxyDialogNamesTheProxy()
    {
        QFETCH(QNetworkProxy, proxy);
        QFETCH(QString, text);
        ProxyCredentialsDialog dialog(proxy);
        QCOMPARE(dialog.windowTitle(), QLatin1String("Proxy Credentials"));
        QCOMPARE(dialog.findChild<QLabel *>(QLatin1String("infotext"))->text(), text);
        // The fields start with the credentials stored in the proxy. The setters are then checked
        // on the line edits themselves, so they have to change what the user sees.
        QCOMPARE(dialog.userName(), QLatin1String("proxyuser"));
        QCOMPARE(dialog.password(), QLatin1String("proxypass"));
        dialog.setUserName(QLatin1String("other"));
        dialog.setPassword(QLatin1String("again"));
        QCOMPARE(dialog.findChild<QLineEdit *>(QLatin1String("usernameLineEdit"))->text(),
                 QLatin1String("other"));
        QCOMPARE(dialog.findChild<QLineEdit *>(QLatin1String("passwordLineEdit"))->text(),
                 QLatin1String("again"));
    }

    void serverDialogPrefillsFromTheItem_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");

        QTest::newRow("authenticator") << authenticator(QLatin1String("user"),
                                                        QLatin1String("pw"))
                                       << "user" << "pw";
        QTest::newRow("none") << QVariant() << "" << "";
        // A string is a valid variant, so itemWith() does store it under the role. The dialog must
        // notice the wrong type and leave both fields empty.
        QTest::newRow("not an authenticator") << QVariant(QLatin1String("user")) << "" << "";
    }

    void serverDialogPrefillsFromTheItem()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, user);
        QFETCH(QString, password);
        // The realm text comes from the server, so markup in it must appear literally. A QLabel
        // left on its automatic format would render the link, hence the check for Qt::PlainText.
        ServerAuthenticationDialog dialog(QLatin1String("<a href=\"x\">realm</a> at host"),
                                          itemWith(stored));
        QCOMPARE(dialog.windowTitle(), QLatin1String("Server Requires Authentication"));
        auto site = dialog.findChild<QLabel *>(QLatin1String("siteDescription"));
        QCOMPARE(site->text(), QLatin1String("<a href=\"x\">realm</a> at host"));
        QCOMPARE(site->textFormat(), Qt::PlainText);
        QCOMPARE(dialog.user(), user);
        QCOMPARE(dialog.password(), password);
    }

    void okOnEmptyFieldsIsAccepted_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("userEdit");
        QTest::addColumn<QString>("passwordEdit");

        QTest::newRow("proxy") << ProxyDialog << "usernameLineEdit" << "passwordLineEdit";
        QTest::newRow("server") << ServerDialog << "userEdit" << "passwordEdit";
    }

    void okOnEmptyFieldsIsAccepted()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, userEdit);
        QFETCH(QString, passwordEdit);
        const std::unique_ptr<QDialog> shown = makeDialog(dialog);
        // exec() blocks until the dialog is closed, so the answerer has to exist before the call.
        ModalAnswerer answerer(dialogNamed(dialog), answerCredentials(userEdit, passwordEdit,
                                                                     QLatin1String(""),
                                                                     QLatin1String("")));
        QCOMPARE(shown->exec(), int(QDialog::Accepted));
        QCOMPARE(answerer.seen, 1);
        // QString() compares equal to an empty string, so this holds whether the text is null or
        // just empty.
        QCOMPARE(shown->findChild<QLineEdit *>(userEdit)->text(), QString());
        QCOMPARE(shown->findChild<QLineEdit *>(passwordEdit)->text(), QString());
    }

    void fetchAsksTheServerWithThePlainRealm()
    {
        // The repository carries the password "wrong" and the answerer enters "right". The sight
        // must therefore show "wrong", as it is taken before the answer, and the empty error text
        // shows that the entered password was used for the fetch. A count of 1 means the user is
        // not asked again.
        CredentialSight sight;
        ModalAnswerer answerer(dialogNamed(QLatin1String(ServerDialog)),
                               answerCredentials(QLatin1String("userEdit"),
                                                 QLatin1String("passwordEdit"),
                                                 QLatin1String("user"), QLatin1String("right"),
                                                 &sight));
        QCOMPARE(fetch(QLatin1String("/marked/r"), QLatin1String("user"), QLatin1String("wrong")),
                 QString());
        QCOMPARE(answerer.seen, 1);
        QCOMPARE(sight.title, QLatin1String("Server Requires Authentication"));
        // The site text is the realm followed by the bare host, without the server's port. The
        // realm holds markup and must come through unchanged.
        QCOMPARE(sight.site, QString::fromLatin1("%1 at 127.0.0.1").arg(NetFixtures::MarkupRealm));
        QCOMPARE(sight.siteFormat, Qt::PlainText);
        QCOMPARE(sight.user, QLatin1String("user"));
        QCOMPARE(sight.password, QLatin1String("wrong"));
    }

    void fetchAsksTheProxy()
    {
        QTemporaryDir proxyFolder;
        NetFixtures::TinyProxy proxy(proxyFolder.path());
        // The proxy has to be started before its port is read below.
        QVERIFY2(proxy.start("proxyuser", "proxypass"), qPrintable(proxy.errorString()));
        CredentialSight sight;
        ModalAnswerer answerer(dialogNamed(QLatin1String(ProxyDialog)),
                               answerCredentials(QLatin1String("usernameLineEdit"),
                                                 QLatin1String("passwordLineEdit"),
                                                 QLatin1String("proxyuser"),
                                                 QLatin1String("proxypass"), &sight));
        // The proxy settings carry no user or password although the proxy demands them. That is
        // what brings up the dialog, and why both fields are seen empty at first. The answerer
        // reacts to the proxy dialog by name.
        QCOMPARE(fetch(QLatin1String("/r"), QString(), QString(),
                       QNetworkProxy(QNetworkProxy::HttpProxy, QLatin1String("127.0.0.1"),
                                     proxy.port())),
                 QString());
        QCOMPARE(answerer.seen, 1);
        QCOMPARE(sight.title, QLatin1String("Proxy Credentials"));
        QCOMPARE(sight.site, QString::fromLatin1("The proxy 127.0.0.1:%1 requires a username "
                                                 "and password.").arg(proxy.port()));
        QCOMPARE(sight.user, QString());
        QCOMPARE(sight.password, QString());
    }
};

PAKWRIGHT_TEST_MAIN(tst_CredentialDialogs)

#include "tst_credentialdialogs.moc"

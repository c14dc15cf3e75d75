/*
 * Checks how the target directory page judges a path, proposes one, and decides whether the wizard
 * may move on. A typed path passes two stages: the warning, which looks at the text and at
 * forbidden places and controls whether the page is complete, and validatePage(), which looks at
 * what already exists there and may show a message box. Box answers are set beforehand in the
 * process-wide message box handler, and the captured log tells which box appeared. Settings for
 * blanks in paths are tried in child processes, since the forbidden characters stay fixed within a
 * process.
 */
#include "packagemanagergui.h"
#include "tabcontroller.h"

#include "binarycontent.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "settings.h"

#include "archivefixtures.h"
#include "enginefixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace Pakwright;

namespace {

// These texts are compared whole with what the page reports, so a change of wording there has to
// be repeated here. "%1" is filled in by the rows that use it.
const char EmptyWarning[] = "The installation path cannot be empty, please specify a valid folder.";
const char RelativeWarning[] = "The installation path cannot be relative, please specify an "
                               "absolute path.";
const char NonAsciiWarning[] = "The path or installation directory contains non ASCII characters. "
                               "This is currently not supported! Please choose a different path or "
                               "installation directory.";
const char DeletedWarning[] = "As the install directory is completely deleted, installing in %1 is "
                              "forbidden.";
const char CharacterWarning[] = "The installation path must not contain '%1', please specify a "
                                "valid folder.";

QByteArray blankSetting(bool allowed)
{
    return QByteArray("<AllowSpaceInPath>") + (allowed ? "true" : "false")
            + "</AllowSpaceInPath>";
}

// The page as the wizard drives it, with the hooks the wizard calls on a page change.
class TargetPage : public TargetDirectoryPage
{
public:
    using TargetDirectoryPage::TargetDirectoryPage;
    using TargetDirectoryPage::leaving;
};

} // namespace

// The forbidden characters are fixed by the first check of a process: one process per setting.
PAKWRIGHT_WIDGET_CHILD_MODE(warningWithBlankSetting)
{
    // Argument 0 is the blank setting and argument 1 the path. The warning goes to standard
    // output, and exit code 2 reports an unusable engine, so that an empty output with code 0
    // really means "no warning".
    EngineFixtures::TargetedCore fixture(InstallerMarker,
                                         blankSetting(arguments.value(0) == QLatin1String("true")));
    if (!fixture.isValid())
        return 2;
    TargetDirectoryPage page(fixture.core());
    page.setTargetDir(arguments.value(1));
    std::fputs(page.targetDirWarning().toUtf8().constData(), stdout);
    return 0;
}

class tst_TargetDirectoryPage : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;

    QString path(const QString &name) const { return m_folder.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
    }

    void warnsAboutTheFirstProblemOfThePath_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("warning");

        const QString home = QDir::toNativeSeparators(QDir::homePath());
        QTest::newRow("empty") << "" << EmptyWarning;
        // Blanks are cut before the check, so this counts as empty and not as relative.
        QTest::newRow("blanks only") << "  " << EmptyWarning;
        QTest::newRow("relative") << "rel/x" << RelativeWarning;
        // The tilde is not expanded, which leaves a path without a leading slash.
        QTest::newRow("tilde") << "~/x" << RelativeWarning;
        QTest::newRow("non-ASCII") << "/opt/\u00fc" << NonAsciiWarning;
        // Has two problems, and the non-ASCII one is reported: that check comes before the one for
        // forbidden characters.
        QTest::newRow("non-ASCII before a colon") << "/opt/\u00fc:x" << NonAsciiWarning;
        QTest::newRow("root") << "/" << QString(DeletedWarning).arg("/");
        // The path is cleaned before it is compared: "/opt/.." becomes "/", and the warning names
        // the cleaned form.
        QTest::newRow("root, not clean") << "/opt/.." << QString(DeletedWarning).arg("/");
        QTest::newRow("home") << QDir::homePath() << QString(DeletedWarning).arg(home);
        // Just a name at this point; the test body creates the link. The warning names the home
        // folder, so the link has been resolved.
        QTest::newRow("link to home") << path("home-link") << QString(DeletedWarning).arg(home);
        QTest::newRow("colon") << "/opt/a:b" << QString(CharacterWarning).arg(":");
        // Contains both "#" and "|", but a single character is named.
        QTest::newRow("first forbidden one") << "/opt/a#b|c" << QString(CharacterWarning).arg("#");
        QTest::newRow("backslash") << "/opt/a\\b" << QString(CharacterWarning).arg("\\");
        QTest::newRow("blank, allowed by default") << "/opt/a b" << "";
        // Uncut, the path would start with a blank and be refused as relative.
        QTest::newRow("surrounding blanks") << "  /opt/app  " << "";
        QTest::newRow("existing folder") << path("") << "";
        QTest::newRow("new folder") << path("not/there") << "";
    }

    void warnsAboutTheFirstProblemOfThePath()
    {
        QFETCH(QString, typed);
        QFETCH(QString, warning);

        // The folder is shared by the rows: the first one creates the link, and for later ones
        // creation may fail because it is already there, which the second half accepts.
        QVERIFY(ArchiveFixtures::makeLink(QDir::homePath(), path("home-link"))
                || QFileInfo(path("home-link")).isSymLink());
        EngineFixtures::TargetedCore fixture(InstallerMarker);
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        TargetDirectoryPage page(fixture.core());
        QLineEdit *edit = page.findChild<QLineEdit *>(QLatin1String("TargetDirectoryLineEdit"));
        QLabel *label = page.findChild<QLabel *>(QLatin1String("WarningLabel"));
        QVERIFY(edit && label);

        // A different text beforehand makes the typed one a real change, even in the "empty" row;
        // QLineEdit emits nothing when the text stays the same. The spy is created afterwards so
        // that it counts one change.
        edit->setText(QLatin1String("/before"));
        QSignalSpy completeChanged(&page, &QWizardPage::completeChanged);
        edit->setText(typed);
        QCOMPARE(completeChanged.count(), 1);
        QCOMPARE(page.targetDirWarning(), warning);
        // Next is available exactly when there is no warning, and the label shows the same text as
        // the method returns.
        QCOMPARE(page.isComplete(), warning.isEmpty());
        QCOMPARE(label->text(), warning);
    }

    void newPathPassesWhereverTheRunStarted()
    {
        // A path that is not there yet has no canonical form; it must not stand for the
        // working folder, which would refuse every new path of a run started from home.
        const QString started = QDir::currentPath();
        QVERIFY(QDir::setCurrent(QDir::homePath()));
        EngineFixtures::TargetedCore fixture(InstallerMarker);
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        TargetDirectoryPage page(fixture.core());
        page.setTargetDir(path("new/folder"));
        const QString warning = page.targetDirWarning();
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave the later tests in the home folder.
        QVERIFY(QDir::setCurrent(started));
        QCOMPARE(warning, QString());
    }

    void blankIsRefusedOnlyWhenDisallowed_data()
    {
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<QString>("warning");
        QTest::newRow("allowed") << "true" << "";
        QTest::newRow("disallowed") << "false" << QString(CharacterWarning).arg(" ");
    }

    void blankIsRefusedOnlyWhenDisallowed()
    {
        QFETCH(QString, allowed);
        QFETCH(QString, warning);
        // One child for each setting, as this process may already have fixed its forbidden
        // characters in an earlier test.
        const TestSupport::ChildResult child = TestSupport::runChild(
            QLatin1String("warningWithBlankSetting"), { allowed, QLatin1String("/opt/a b") });
        // An empty warning is the expected result of one row, so a failed child has to be told
        // apart by its exit code first.
        QVERIFY2(child.finished && child.exitCode == 0, child.standardError.constData());
        QCOMPARE(QString::fromUtf8(child.standardOutput), warning);
    }

    void proposesAFolderBelowHomeForTheProduct_data()
    {
        QTest::addColumn<bool>("blanksAllowed");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("proposal");

        const QString plainHome = TestSupport::testRoot() + QLatin1String("/plainhome");
        const QString blankHome = TestSupport::testRoot() + QLatin1String("/blank home");
        QTest::newRow("blanks allowed") << true << plainHome << plainHome + "/My Product";
        QTest::newRow("blanks allowed, home with one")
                << true << blankHome << blankHome + "/My Product";
        // The blank is taken out of the product name: "My Product" becomes "MyProduct".
        QTest::newRow("blanks disallowed") << false << plainHome << plainHome + "/MyProduct";
        // A home folder with a blank cannot be part of an allowed path, so it is dropped and the
        // proposal lies directly below the root.
        QTest::newRow("blanks disallowed, home with one") << false << blankHome << "/MyProduct";
    }

    void proposesAFolderBelowHomeForTheProduct()
    {
        QFETCH(bool, blanksAllowed);
        QFETCH(QString, home);
        QFETCH(QString, proposal);

        // QDir::homePath() reads HOME on Unix, so this steers the proposal without touching the
        // real home folder.
        const TestSupport::EnvironmentValue homeValue("HOME", home.toLocal8Bit());
        // No TargetDir in the configuration, so the page proposes one.
        const auto config = EngineFixtures::mountConfig("<Name>My Product</Name>"
                                                        "<Version>1.0</Version>"
                                                        + blankSetting(blanksAllowed));
        // The engine reads the mounted configuration, so it has to be in place before the engine
        // is made.
        QVERIFY(config->isRegistered());
        const auto engine = EngineFixtures::makeCore(InstallerMarker);
        PackageManagerCore *core = engine.get();
        QCOMPARE(core->value(QLatin1String("TargetDir")), QString());

        TargetPage page(core);
        // The proposal is made here, when the page is entered, and not by the constructor alone.
        page.initializePage();
        QCOMPARE(page.targetDir(), proposal);

        // A chosen folder is shown again when the page is reached anew, and stored on leaving.
        page.setTargetDir(QLatin1String(" /opt/chosen "));
        page.leaving();
        QCOMPARE(core->value(QLatin1String("TargetDir")), QString("/opt/chosen"));
        // Empties the field, so the path shown next can only have come from the engine's TargetDir
        // variable.
        page.setTargetDir(QString());
        page.initializePage();
        QCOMPARE(page.targetDir(), QString("/opt/chosen"));
    }

    void nextChecksWhatIsThereAlready_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("removeTargetDir");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("box");

        const int yes = QMessageBox::Yes;
        const int no = QMessageBox::No;
        // Rows that expect no box carry the answer No, so an unexpected question would refuse the
        // folder as well as show up in the log.
        QTest::newRow("nothing there") << "new" << "true" << no << true << "";
        QTest::newRow("empty folder") << "empty" << "true" << no << true << "";
        // The answer is Yes, and the folder is still refused: an existing installation is
        // reported, not offered for overwriting. The file and link rows work the same way.
        QTest::newRow("installation") << "installed" << "true" << yes << false
                                      << "critical message box TargetDirectoryInUse";
        QTest::newRow("non-empty, no") << "filled" << "true" << no << false
                                       << "warning message box OverwriteTargetDirectory";
        QTest::newRow("non-empty, yes") << "filled" << "true" << yes << true
                                        << "warning message box OverwriteTargetDirectory";
        // Hidden entries count as content, so a folder that merely looks empty still leads to the
        // question.
        QTest::newRow("hidden files only") << "hidden" << "true" << no << false
                                           << "warning message box OverwriteTargetDirectory";
        QTest::newRow("file") << "file" << "true" << yes << false
                              << "critical message box WrongTargetDirectory";
        // The link's target does not exist, but the link itself occupies the name, so this must
        // not pass as "nothing there".
        QTest::newRow("dangling link") << "dangling" << "true" << yes << false
                                       << "critical message box WrongTargetDirectory";
        // When the target is not going to be removed, nothing there is at risk, and the same
        // folders that were refused above are accepted without a box.
        QTest::newRow("not removed, non-empty") << "filled" << "false" << no << true << "";
        QTest::newRow("not removed, file") << "file" << "FALSE" << no << true << "";
        QTest::newRow("not removed, empty text") << "installed" << "" << no << true << "";
    }

    void nextChecksWhatIsThereAlready()
    {
        QFETCH(QString, folder);
        QFETCH(QString, removeTargetDir);
        QFETCH(int, answer);
        QFETCH(bool, accepted);
        QFETCH(QString, box);

        EngineFixtures::TargetedCore fixture(InstallerMarker);
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        // A file with this name is what makes a folder count as an installation, so the name is
        // taken from the engine's settings and must not be empty.
        const QString tool = core->settings().maintenanceToolName();
        QVERIFY(!tool.isEmpty());
        QTemporaryDir place;
        QVERIFY(QDir().mkpath(place.filePath("empty")));
        QVERIFY(TestSupport::writeFile(place.filePath("installed/" + tool), "tool"));
        QVERIFY(TestSupport::writeFile(place.filePath("filled/readme"), "x"));
        QVERIFY(TestSupport::writeFile(place.filePath("hidden/.settings"), "x"));
        QVERIFY(TestSupport::writeFile(place.filePath("file"), "x"));
        // "gone" is never created, which leaves the link dangling.
        QVERIFY(ArchiveFixtures::makeLink(place.filePath("gone"), place.filePath("dangling")));

        core->setValue(QLatin1String("RemoveTargetDir"), removeTargetDir);
        // The handler outlives the row, so the answers for all three boxes are set anew and none
        // remains from the row before.
        for (const char *identifier : { "TargetDirectoryInUse", "OverwriteTargetDirectory",
                                        "WrongTargetDirectory" }) {
            MessageBoxHandler::instance()->setAutomaticAnswer(QLatin1String(identifier),
                    QMessageBox::StandardButton(answer));
        }

        TargetDirectoryPage page(core);
        page.setTargetDir(place.filePath(folder));
        // A page that is not visible accepts without any check, as
        // hiddenPageIsAcceptedWithoutChecks() shows, so it has to be on screen first.
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        TestSupport::LogCapture log;
        QCOMPARE(page.validatePage(), accepted);
        // "created <type> message box <identifier>: ..."
        QStringList boxes;
        for (const QString &text : log.texts()) {
            if (text.contains(QLatin1String("message box"))) {
                // "created critical message box WrongTargetDirectory: ..." is cut at the first
                // colon and then after "created ", leaving "critical message box
                // WrongTargetDirectory".
                boxes.append(text.section(QLatin1Char(':'), 0, 0)
                             .section(QLatin1String("created "), 1));
            }
        }
        // Joining the boxes also catches a second one, since the row names at most one.
        QCOMPARE(boxes.join(QLatin1Char(',')), box);
    }

    void nextInTheWizardKeepsThePageUntilConfirmedAndStoresTheFolder()
    {
        // The "readme" in the target makes the folder non-empty, which brings up the overwrite
        // question on Next.
        EngineFixtures::TargetedCore fixture(InstallerMarker, QByteArray(),
                                             { { QLatin1String("readme"), "x" } });
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        MessageBoxHandler *boxes = MessageBoxHandler::instance();
        boxes->setAutomaticAnswer(QLatin1String("OverwriteTargetDirectory"), QMessageBox::No);

        InstallerGui gui(core);
        gui.setStartId(PackageManagerCore::TargetDirectory);
        gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gui));
        auto *page = qobject_cast<TargetDirectoryPage *>(gui.currentPage());
        QVERIFY(page);
        QCOMPARE(page->targetDir(), QDir::toNativeSeparators(fixture.target()));
        QVERIFY(qobject_cast<QPushButton *>(gui.button(QWizard::NextButton))->isDefault());

        gui.next();
        // The answer No keeps the wizard on the page, and the same page object is used for the
        // second attempt.
        QCOMPARE(gui.currentId(), int(PackageManagerCore::TargetDirectory));
        boxes->setAutomaticAnswer(QLatin1String("OverwriteTargetDirectory"), QMessageBox::Yes);
        // The blank after the slash is cut when the folder is stored, while the slash itself is
        // kept.
        page->setTargetDir(fixture.target() + QLatin1String("/ "));
        gui.next();
        QCOMPARE(gui.currentId(), int(PackageManagerCore::ComponentSelection));
        QCOMPARE(core->value(QLatin1String("TargetDir")), fixture.target() + QLatin1Char('/'));
    }

    void hiddenPageIsAcceptedWithoutChecks()
    {
        EngineFixtures::TargetedCore fixture(InstallerMarker);
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        QTemporaryDir place;
        // A visible page would ask before accepting this folder, as it is non-empty and
        // RemoveTargetDir is "true". The page is never shown here, so it accepts silently.
        QVERIFY(TestSupport::writeFile(place.filePath("readme"), "x"));
        fixture.core()->setValue(QLatin1String("RemoveTargetDir"), QLatin1String("true"));
        TargetDirectoryPage page(fixture.core());
        page.setTargetDir(place.path());
        TestSupport::LogCapture log;
        QVERIFY(page.validatePage());
        QVERIFY(!log.containsPart(QLatin1String("message box")));
    }
};

PAKWRIGHT_TEST_MAIN(tst_TargetDirectoryPage)

#include "tst_targetdirectorypage.moc"

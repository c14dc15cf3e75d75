#ifndef PAKWRIGHT_E2EFIXTURES_H
#define PAKWRIGHT_E2EFIXTURES_H

#include "netfixtures.h"
#include "productfolder.h"
#include "testsupport.h"

#include <QString>
#include <QStringList>

#include <memory>

// The example product installed end to end by real kerrow children on an Xvfb display.
namespace E2eFixtures {

// examples/product of the source tree and its control script for unattended runs.
QString productFolder();
QString controlScript();

// The packages the installer picks by default, in the order components.xml lists them.
QStringList defaultPackages();

// The link the tools component's script makes.
QString toolLinkPath(const QString &target);

class Display;

// The example served by nginx from folder/www: read the product, change it, then write.
class Example
{
public:
    explicit Example(const QString &folder);

    Assembler::Product product;

    QString folder() const { return m_folder; }
    QString target() const { return m_folder + QLatin1String("/target"); }
    QString installer() const { return m_folder + QLatin1String("/ExampleInstaller"); }
    QString maintenanceTool() const { return target() + QLatin1String("/ExampleMaintenanceTool"); }
    QString repositoryFolder() const { return m_folder + QLatin1String("/www") + m_repositoryPath; }
    // Where below the site's root the repository is published ("/repository" by default).
    void setRepositoryPath(const QString &path) { m_repositoryPath = path; }
    QString repositoryUrl() const;
    NetFixtures::NginxServer &nginx() { return m_nginx; }
    // The desktop entry the tools component's script makes: every run of this example gets
    // XDG data folders of its own.
    QString desktopEntryPath() const;

    // Runs a kerrow child (its installer or maintenance tool) on the display with the
    // example's control script and the given arguments, at most timeoutMs.
    TestSupport::ChildResult run(const QString &program, const Display &display,
                                 const QStringList &arguments = QStringList(),
                                 const QStringList &variables = QStringList(),
                                 int timeoutMs = 60000) const;
    // The installer into target().
    TestSupport::ChildResult install(const Display &display,
                                     const QStringList &arguments = QStringList(),
                                     const QStringList &variables = QStringList()) const;
    // What is wrong with the installation of the packages (checkInstallation); empty if sound.
    QString check(const QStringList &packages) const;

    // Reads the product; empty text on success, else what failed.
    QString read();
    // Starts nginx (NetFixtures::startStaticSite) with extra server directives.
    QString serve(const QByteArray &extraLocations = QByteArray());
    // Points the default repository at url, writes the repository and the installer.
    QString assemble(const QString &url);
    QString assemble() { return assemble(repositoryUrl()); }
    // The installer with the packages carried inside, its default repository unreachable.
    QString assembleOffline();
    // Writes the repository again from the product (a newer version, a damaged archive).
    QString publish();

    // Puts the archive at path in place of the package's published data.7z, with a .sha1
    // that matches it.
    QString replaceArchive(const QString &package, const QString &path);

    // Whether read, serve and assemble succeeded, with the reason.
    QString prepare();

private:
    QString m_folder;
    QString m_repositoryPath = QLatin1String("/repository");
    NetFixtures::NginxServer m_nginx;
};

// An Xvfb display for the whole test executable.
class Display
{
public:
    // Empty text on success, else what failed.
    QString start();
    QString name() const { return m_server ? m_server->display() : QString(); }

private:
    std::unique_ptr<NetFixtures::XvfbServer> m_server;
};

// Names of the packages components.xml in target lists, in its order.
QStringList installedPackages(const QString &target);

// Every entry below folder as "<relative path> <type><mode>[ -> link]", sorted; the folders
// given are left out with all they hold.
QStringList tree(const QString &folder, const QStringList &leftOut = QStringList());

// What differs between the entries of a package's data folder and the same paths in target:
// kind, mode, link text, contents and modification time (to the second). Empty when alike.
QString compareWithData(const QString &data, const QString &target);

// What is wrong with the installation in target of the given packages of product: their data
// (compareWithData), components.xml, the maintenance tool with its .dat and ini, the log file,
// and for the tools component its script's files, desktop entry and link. Empty when sound.
QString checkInstallation(const Assembler::Product &product, const QString &target,
                          const QString &desktopEntry, const QStringList &packages);

// Folder where a package's archive data comes from.
QString dataFolder(const Assembler::Product &product, const QString &package);

} // namespace E2eFixtures

#endif // PAKWRIGHT_E2EFIXTURES_H

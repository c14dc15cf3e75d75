/*
 * Prepares the example product for end-to-end tests, runs its programs and checks what they leave
 * on disk. An Example reads the product into memory, serves a folder with nginx and writes the
 * repository and installer from that product, so changes to it take effect at the next write. The
 * steps return an empty text on success and the reason otherwise, which lets them be chained. Runs
 * need a started Display, and the free functions at the end compare the target folder with the
 * product's source data.
 */
#include "e2efixtures.h"

#include "archivefixtures.h"
#include "wexupdaterpackagesinfo.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace E2eFixtures {

// The source path is built in at compile time, so the tests need the source tree in place when
// they run.
QString productFolder()
{
    return QLatin1String(PAKWRIGHT_SOURCE_DIR "/examples/product");
}

QString controlScript()
{
    return productFolder() + QLatin1String("/unattended.qs");
}

QStringList defaultPackages()
{
    return { QLatin1String("org.pakwright.example.runtime"),
             QLatin1String("org.pakwright.example.core"),
             QLatin1String("org.pakwright.example.tools") };
}

QString toolLinkPath(const QString &target)
{
    return target + QLatin1String("/example-tool");
}

Example::Example(const QString &folder)
    : m_folder(folder)
    , m_nginx(folder)
{
    QDir().mkpath(folder);
}

QString Example::repositoryUrl() const
{
    return m_nginx.url(m_repositoryPath);
}

// Starts from an empty product, so a second call drops the changes a test made to the first one.
QString Example::read()
{
    product = Assembler::Product();
    return Assembler::readProduct(productFolder(), &product);
}

QString Example::serve(const QByteArray &extraLocations)
{
    if (!NetFixtures::startStaticSite(&m_nginx, extraLocations))
        return QLatin1String("nginx: ") + m_nginx.errorString();
    return QString();
}

// Removes the old folder first so that nothing of an earlier version stays published. This also
// discards archives put there by replaceArchive. The installer is not written again.
QString Example::publish()
{
    QDir(repositoryFolder()).removeRecursively();
    return Assembler::writeRepository(repositoryFolder(), product.packages, product.updatesRoot);
}

// The address is set first because both the repository and the installer image are made from
// product. The first failure skips the remaining steps.
QString Example::assemble(const QString &url)
{
    QString failure = Assembler::setDefaultRepository(&product, url);
    if (failure.isEmpty())
        failure = publish();
    if (failure.isEmpty()) {
        failure = Assembler::writeInstaller(QLatin1String(PAKWRIGHT_KERROW_PATH), installer(),
                                            Assembler::installerImage(product, false));
    }
    return failure;
}

// Takes a port that was free a moment ago, so nothing should answer at the address. No repository
// is written, and the product is given this address, so a later online installer has to be made
// through assemble.
QString Example::assembleOffline()
{
    QString failure = Assembler::setDefaultRepository(&product,
            QLatin1String("http://127.0.0.1:") + QString::number(NetFixtures::freePort())
            + QLatin1String("/nothing"));
    if (failure.isEmpty()) {
        failure = Assembler::writeInstaller(QLatin1String(PAKWRIGHT_KERROW_PATH), installer(),
                                            Assembler::installerImage(product, true));
    }
    return failure;
}

// Works on the published files, so publish must have run, and the next publish undoes it. The
// product's data folder stays as it is.
QString Example::replaceArchive(const QString &package, const QString &path)
{
    for (const Assembler::Package &candidate : qAsConst(product.packages)) {
        if (candidate.name != package)
            continue;
        // The version and the file name are joined without a separator: version 1.0.0 gives
        // <package>/1.0.0data.7z.
        const QString archive = repositoryFolder() + QLatin1Char('/') + package + QLatin1Char('/')
                + candidate.version + QLatin1String("data.7z");
        const QByteArray data = TestSupport::readFile(path);
        // An empty file counts as unreadable. The checksum is written as 40 hex digits with no
        // newline after them.
        if (data.isEmpty() || !TestSupport::writeFile(archive, data)
                || !TestSupport::writeFile(archive + QLatin1String(".sha1"),
                        QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex())) {
            return QLatin1String("Cannot replace ") + archive;
        }
        return QString();
    }
    return QLatin1String("No package ") + package;
}

// assemble() asks m_nginx for the repository's address, so the server is started before it.
QString Example::prepare()
{
    QString failure = read();
    if (failure.isEmpty())
        failure = serve();
    if (failure.isEmpty())
        failure = assemble();
    return failure;
}

// The display's folder is made before the server starts. A second call replaces the server held so
// far.
QString Display::start()
{
    m_server.reset(new NetFixtures::XvfbServer(TestSupport::testRoot() + QLatin1String("/xvfb")));
    QDir().mkpath(m_server->folder());
    if (!m_server->start())
        return QLatin1String("Xvfb: ") + m_server->errorString();
    return QString();
}

// Has to agree with the XDG_DATA_DIRS value that run sets.
QString Example::desktopEntryPath() const
{
    // XDG_DATA_DIRS is one writable folder, the first the operation probes.
    return m_folder + QLatin1String("/xdg/applications/pakwright-example-tools.desktop");
}

// TargetDir comes after the caller's arguments, so the installation goes where target() and check
// look for it.
TestSupport::ChildResult Example::install(const Display &display, const QStringList &arguments,
                                          const QStringList &variables) const
{
    return run(installer(), display,
               QStringList(arguments) << QLatin1String("TargetDir=") + target(), variables);
}

QString Example::check(const QStringList &packages) const
{
    return checkInstallation(product, target(), desktopEntryPath(), packages);
}

// The xcb platform is named explicitly so that the child draws on the given X display, whatever
// platform the test itself runs on. The control script comes before the caller's arguments.
TestSupport::ChildResult Example::run(const QString &program, const Display &display,
                                      const QStringList &arguments, const QStringList &variables,
                                      int timeoutMs) const
{
    QStringList all = variables;
    all << QLatin1String("QT_QPA_PLATFORM=xcb") << QLatin1String("DISPLAY=") + display.name()
        << QLatin1String("XDG_DATA_DIRS=") + m_folder + QLatin1String("/xdg");
    return TestSupport::runProgram(program,
                                   QStringList() << QLatin1String("--script") << controlScript()
                                                 << arguments,
                                   all, timeoutMs);
}

QStringList installedPackages(const QString &target)
{
    WexUpdater::PackagesInfo info;
    info.setFileName(target + QLatin1String("/components.xml"));
    QStringList names;
    const auto packages = info.packageInfos();
    for (const auto &package : packages)
        names.append(package.name);
    return names;
}

namespace {

QString describe(const QFileInfo &info)
{
    const QString mode = QString::number(int(QFile::permissions(info.filePath())) & 0777, 8);
    // Links are tested first because isDir and the permissions follow a link to its target. A link
    // therefore shows its text and no mode.
    if (info.isSymLink())
        return QLatin1String("l -> ") + ArchiveFixtures::readLink(info.filePath());
    return (info.isDir() ? QLatin1String("d") : QLatin1String("f")) + mode;
}

} // namespace

QStringList tree(const QString &folder, const QStringList &leftOut)
{
    QStringList entries;
    const QDir root(folder);
    // Hidden adds dot files and System adds broken links. Links to folders are listed but not
    // entered.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString relative = root.relativeFilePath(it.filePath());
        bool skipped = false;
        // The added slash limits the match to whole names: "etc" leaves out "etc" and
        // "etc/tools.conf" but keeps "etcetera".
        for (const QString &out : leftOut)
            skipped = skipped || relative == out || relative.startsWith(out + QLatin1Char('/'));
        if (!skipped)
            entries.append(relative + QLatin1Char(' ') + describe(it.fileInfo()));
    }
    // The iterator promises no order, so sorting is what makes two listings comparable.
    entries.sort();
    return entries;
}

// Walks the data folder only, so further files in target, such as those of other packages, are no
// difference. Stops at the first one found.
QString compareWithData(const QString &data, const QString &target)
{
    const QDir root(data);
    QDirIterator it(data, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo source = it.fileInfo();
        const QString relative = root.relativeFilePath(source.filePath());
        const QFileInfo installed(target + QLatin1Char('/') + relative);
        // exists() follows links and is false for a broken one, which still counts as installed.
        if (!installed.exists() && !installed.isSymLink())
            return relative + QLatin1String(" is missing");
        if (source.isSymLink()) {
            if (ArchiveFixtures::readLink(installed.filePath())
                    != ArchiveFixtures::readLink(source.filePath())) {
                return relative + QLatin1String(" is no link holding ")
                        + ArchiveFixtures::readLink(source.filePath());
            }
            // The remaining checks would look at the link's target instead of the link.
            continue;
        }
        if (source.isDir() != installed.isDir())
            return relative + QLatin1String(" is of another kind");
        // Qt keeps one hex digit each for owner, current user, group and others. A file of mode
        // 0755 owned by the current user gives 0x7755.
        if ((QFile::permissions(source.filePath()) & 0x7777)
                != (QFile::permissions(installed.filePath()) & 0x7777)) {
            return relative + QLatin1String(" has another mode");
        }
        // Folders are compared by kind and mode only; their times and contents are not looked at
        // here, though their entries get their own turn.
        if (source.isFile()) {
            QFile a(source.filePath());
            QFile b(installed.filePath());
            if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly)
                    || a.readAll() != b.readAll()) {
                return relative + QLatin1String(" has other contents");
            }
            if (source.lastModified().toSecsSinceEpoch()
                    != installed.lastModified().toSecsSinceEpoch()) {
                return relative + QLatin1String(" has another modification time: ")
                        + installed.lastModified().toString(Qt::ISODate) + QLatin1String(" for ")
                        + source.lastModified().toString(Qt::ISODate);
            }
        }
    }
    return QString();
}

QString dataFolder(const Assembler::Product &product, const QString &package)
{
    for (const Assembler::Package &candidate : product.packages) {
        if (candidate.name == package)
            return candidate.archives.value(QLatin1String("data.7z"));
    }
    return QString();
}

// Reports the first problem only, starting with the package list, since the later checks depend on
// which packages should be there.
QString checkInstallation(const Assembler::Product &product, const QString &target,
                          const QString &desktopEntry, const QStringList &packages)
{
    QStringList installed = installedPackages(target);
    QStringList expected = packages;
    // Both lists are sorted, so the order in which the caller names the packages does not matter.
    installed.sort();
    expected.sort();
    if (installed != expected) {
        return QLatin1String("components.xml lists ") + installed.join(QLatin1Char(','))
                + QLatin1String(" instead of ") + expected.join(QLatin1Char(','));
    }
    for (const QString &package : packages) {
        const QString failure = compareWithData(dataFolder(product, package), target);
        if (!failure.isEmpty())
            return package + QLatin1String(": ") + failure;
    }
    const QFileInfo tool(target + QLatin1String("/ExampleMaintenanceTool"));
    if (!tool.isFile() || !tool.isExecutable())
        return QLatin1String("No executable maintenance tool");
    for (const char *file : { "ExampleMaintenanceTool.dat", "ExampleMaintenanceTool.ini",
                              "network.xml" }) {
        if (!QFileInfo(target + QLatin1Char('/') + QLatin1String(file)).isFile())
            return QLatin1String("No ") + QLatin1String(file);
    }
    const QByteArray log = TestSupport::readFile(target + QLatin1String("/InstallationLog.txt"));
    if (!log.contains("************************************* Invoked: "))
        return QLatin1String("InstallationLog.txt holds no run");

    // Compared for equality below, so the checks work both ways: with the tools package its files
    // must exist, and without it they must be gone, as after its removal.
    const bool tools = packages.contains(QLatin1String("org.pakwright.example.tools"));
    const QString copied = target + QLatin1String("/etc/tools.conf");
    if (tools != QFileInfo(copied).isFile()
            || tools != QFileInfo(target + QLatin1String("/etc/tools.stamp")).isFile()) {
        return QLatin1String("The tools script's Copy and Execute do not match the selection");
    }
    const QByteArray entry = TestSupport::readFile(desktopEntry);
    // The newline belongs to the match, so an Exec line with anything after the program's path
    // does not count.
    if (tools != entry.contains("Exec=" + target.toUtf8() + "/bin/example-tool\n"))
        return QLatin1String("The desktop entry does not match the selection: ") + QString::fromUtf8(entry);
    // The link must hold the absolute path below target; a relative link to the same program would
    // not match.
    if (tools != (ArchiveFixtures::readLink(toolLinkPath(target))
                  == target + QLatin1String("/bin/example-tool"))) {
        return QLatin1String("The link does not match the selection");
    }
    return QString();
}

} // namespace E2eFixtures

/*
 * Rewrites an extracted Qt so that its binaries and build files name the new folder instead of the
 * one it was built in. performOperation checks the arguments, takes the old paths from stored
 * qmake output or from running qmake, and reads a resource list of the files to treat. Binaries
 * then get one search and replace per path record from generatePatchValueHash, while text files
 * get the old install prefix replaced. The old paths are read before the first file is changed,
 * because they are the search text for all later steps.
 */
#include "qtpatchoperation.h"

#include "packagemanagercore.h"
#include "qtpatch.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

const QLatin1String keyArgument("QmakeOutputInstallerKey=");

// Pairs the key under which qmake prints a path with the marker that stands before that path in a
// binary. Rows may share a qmake key, as the first two do, since each is searched for under its
// own marker.
struct PatchRecord
{
    const char *qmakeKey;
    const char *record;
    const char *suffix;
    bool separator; // the new folder is followed by a separator before the suffix
};

// The path records Qt compiles into its binaries, and what each one names below the prefix.
const PatchRecord patchRecords[] = {
    { "QT_INSTALL_PREFIX", "qt_prfxpath=", "", false },
    { "QT_INSTALL_PREFIX", "qt_epfxpath=", "", false },
    { "QT_INSTALL_ARCHDATA", "qt_adatpath=", "", false },
    { "QT_INSTALL_DOCS", "qt_docspath=", "doc", true },
    { "QT_INSTALL_HEADERS", "qt_hdrspath=", "include", true },
    { "QT_INSTALL_LIBS", "qt_libspath=", "lib", true },
    { "QT_INSTALL_LIBEXECS", "qt_lbexpath=", "libexec", true },
    { "QT_INSTALL_BINS", "qt_binspath=", "bin", true },
    { "QT_INSTALL_PLUGINS", "qt_plugpath=", "plugins", true },
    { "QT_INSTALL_IMPORTS", "qt_impspath=", "imports", true },
    { "QT_INSTALL_QML", "qt_qml2path=", "qml", true },
    { "QT_INSTALL_DATA", "qt_datapath=", "", true },
    { "QT_INSTALL_TRANSLATIONS", "qt_trnspath=", "translations", true },
    { "QT_INSTALL_EXAMPLES", "qt_xmplpath=", "examples", true },
    { "QT_INSTALL_DEMOS", "qt_demopath=", "demos", true },
    { "QT_INSTALL_TESTS", "qt_tstspath=", "tests", true },
    { "QT_HOST_PREFIX", "qt_hpfxpath=", "", false },
    { "QT_HOST_BINS", "qt_hbinpath=", "bin", true },
    { "QT_HOST_DATA", "qt_hdatpath=", "", false },
    { "QT_HOST_LIBS", "qt_hlibpath=", "lib", true },
};

// Builds the search and replace pairs for the binaries. The marker is part of both sides, so a
// path is changed only where it follows its marker. With an old prefix of /build/qt and a new path
// of /opt/Qt, the first row maps qt_prfxpath=/build/qt to qt_prfxpath=/opt/Qt. The docs row ends
// in /opt/Qt/doc, whatever subfolder the old value named.
QHash<QByteArray, QByteArray> generatePatchValueHash(const QByteArray &newQtPath,
        const QHash<QString, QByteArray> &qmakeValues, const QString &type)
{
    QHash<QByteArray, QByteArray> replacements;
    for (const PatchRecord &row : patchRecords) {
        // Without an old value the search would be the bare record name, and the new path
        // would land over the start of an old one, leaving its tail behind.
        const QByteArray oldValue = qmakeValues.value(QLatin1String(row.qmakeKey));
        if (oldValue.isEmpty())
            continue;
        QByteArray suffix(row.suffix);
        // This is the one row whose suffix depends on the type: for windows the record points at
        // bin instead of libexec.
        if (qstrcmp(row.record, "qt_lbexpath=") == 0 && type == QLatin1String("windows"))
            suffix = "bin";
        QByteArray replacement = row.record + newQtPath;
        // An empty suffix with the separator set, as for qt_datapath=, gives a path that ends in a
        // slash: /opt/Qt/.
        if (row.separator)
            replacement += '/' + suffix;
        replacements.insert(row.record + oldValue, replacement);
    }
    return replacements;
}

// Names the Qt resource that lists the files to patch: linux with the variant ARM gives
// :/files-to-patch-linux-arm. A type that matches none of the three gives an empty name, and
// opening the list in performOperation then fails.
QString fileListName(const QString &type, const QString &variant)
{
    QString name;
    if (type == QLatin1String("windows"))
        name = QLatin1String(":/files-to-patch-windows");
    else if (type == QLatin1String("linux"))
        name = QLatin1String(":/files-to-patch-linux");
    else if (type == QLatin1String("mac"))
        name = QLatin1String(":/files-to-patch-macx");
    // A variant alone would name a file in the current folder.
    if (!name.isEmpty() && !variant.isEmpty())
        name += QLatin1Char('-') + variant.toLower();
    return name;
}

} // namespace

namespace Pakwright {

QtPatchOperation::QtPatchOperation()
{
    setName(QLatin1String("QtPatch"));
}

void QtPatchOperation::backup()
{
}

// Failures up to the opening of the file list leave the Qt files unpatched. After that the
// binaries are changed one by one, so one that cannot be opened ends the run with those before it
// already patched.
bool QtPatchOperation::performOperation()
{
    if (!checkArgumentCount(2, 4, tr("3 or 4")))
        return false;

    QStringList args = arguments();
    PackageManagerCore *const core = value(QLatin1String("installer")).value<PackageManagerCore *>();
    QString qmakeOutputKey;
    // The key argument may stand at any position. Taking it out leaves the type, the folder and
    // the optional variant at indexes 0, 1 and 2.
    const auto keyArgumentAt = std::find_if(args.cbegin(), args.cend(), [](const QString &argument) {
        return argument.contains(keyArgument, Qt::CaseInsensitive);
    });
    const bool keyGiven = keyArgumentAt != args.cend();
    if (keyGiven) {
        if (!core) {
            setError(OperationFailedError, tr("Needed installer object in \"%1\" operation is empty.")
                     .arg(name()));
            return false;
        }
        // Copied first, because removeAll changes the list that the iterator points into. From
        // linux, QmakeOutputInstallerKey=qtout and /opt/Qt, the key becomes qtout and the list
        // shrinks to linux and /opt/Qt.
        const QString found = *keyArgumentAt;
        qmakeOutputKey = QString(found).remove(keyArgument, Qt::CaseInsensitive);
        args.removeAll(found);
    }
    // Without the key argument the type and the folder must still be there.
    if (args.count() < 2) {
        setArgumentCountError(arguments().count(), tr("3 or 4"));
        return false;
    }

    const QString type = args.at(0);
    if (!type.contains(QLatin1String("linux"), Qt::CaseInsensitive)
            && !type.contains(QLatin1String("windows"), Qt::CaseInsensitive)
            && !type.contains(QLatin1String("mac"), Qt::CaseInsensitive)) {
        setError(InvalidArgumentsError, tr("First argument should be 'linux', 'mac' or 'windows'. No "
                                           "other type is supported at this time."));
        return false;
    }

    // core is not null when a key was given, as that case has already returned above.
    if (keyGiven && core->value(qmakeOutputKey).isEmpty()) {
        setError(OperationFailedError, tr("Could not find the needed QmakeOutputInstallerKey(%1) value "
                                          "on the installer object. The ConsumeOutput operation on the "
                                          "valid qmake needs to be called first.").arg(qmakeOutputKey));
        return false;
    }

    const QString newQtDir = QDir::toNativeSeparators(args.at(1));
    // These bytes go into the binary records with the platform's own separators. Text files get a
    // form with forward slashes, made further down.
    const QByteArray newQtPath = newQtDir.toUtf8();
    const QString qmakePath = newQtDir + QLatin1String("/bin/qmake");
    const QString nativeQmakePath = QDir::toNativeSeparators(qmakePath);

    QHash<QString, QByteArray> qmakeValues;
    // Stored output spares a run of qmake; only without it must qmake exist in the new folder.
    const QString storedOutput = core ? core->value(qmakeOutputKey) : QString();
    if (!storedOutput.isEmpty()) {
        // ConsumeOutput decoded qmake's bytes with the locale's codec; this gives them back.
        qmakeValues = QtPatch::readQmakeOutput(storedOutput.toLocal8Bit());
    } else {
        const QString bugTracker = QLatin1String(PAKWRIGHT_BUG_TRACKER_URL);
        if (!QFileInfo::exists(qmakePath)) {
            setError(OperationFailedError, tr("QMake from the current Qt version \n(%1)is not existing. "
                                              "Please file a bugreport with this dialog at ")
                     .arg(nativeQmakePath) + bugTracker + QLatin1Char('.'));
            return false;
        }
        QByteArray qmakeOutput;
        qmakeValues = QtPatch::qmakeValues(qmakePath, &qmakeOutput);
        if (qmakeValues.isEmpty()) {
            setError(OperationFailedError, tr("The output of \n%1 -query\nis not parseable. Please file a "
                                              "bugreport with this dialog ").arg(nativeQmakePath)
                     + bugTracker + tr(".\noutput: \"%2\"").arg(QString::fromUtf8(qmakeOutput)));
            return false;
        }
    }

    // This can be empty although other keys were read. The binaries are then still patched with
    // the records that do have an old value, and the operation fails at the end.
    const QByteArray oldQtPath = qmakeValues.value(QLatin1String("QT_INSTALL_PREFIX"));

    // The size is in UTF-8 bytes, as written to the binaries, so a letter such as ü counts twice.
    if (newQtPath.size() > 255) {
        setError(OperationFailedError, tr("Qt patch error: new Qt dir(%1)\nneeds to be less than 255 "
                                          "characters.").arg(newQtDir));
        return false;
    }

    QFile fileList(fileListName(type, args.value(2)));
    if (!fileList.open(QIODevice::ReadOnly)) {
        setError(OperationFailedError, tr("Qt patch error: Can not open %1.(%2)")
                 .arg(fileList.fileName(), fileList.errorString()));
        return false;
    }

    // Lines before the first one starting with %% name binaries, lines after it name text files,
    // and the %% line itself is dropped. In the text part, *.pri is a pattern searched for in the
    // whole tree, while mkspecs/qconfig.pri is one path below the new folder.
    QStringList binaryEntries;
    QStringList textPatterns;
    QStringList textEntries;
    bool textSection = false;
    while (!fileList.atEnd()) {
        const QString line = QString::fromUtf8(fileList.readLine()).remove(QLatin1Char('\n'))
                .remove(QLatin1Char('\r'));
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1String("%%"))) {
            textSection = true;
        } else if (!textSection || oldQtPath.isEmpty()) {
            // Without an old prefix the lines after the marker land here too. Both text lists then
            // stay empty, and no text file is searched for an empty string.
            binaryEntries.append(line);
        } else if (line.startsWith(QLatin1String("*."))) {
            textPatterns.append(line);
        } else {
            textEntries.append(line);
        }
    }
    fileList.close();

    // Files are named from the folder as given, in whichever encoding names files here.
    QString base = args.at(1);
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');

    const QHash<QByteArray, QByteArray> records = generatePatchValueHash(newQtPath, qmakeValues, type);
    for (const QString &entry : qAsConst(binaryEntries)) {
        QFile binary(base + entry);
        // A list may name files that this installation does not have; they are passed over.
        if (!binary.exists())
            continue;
        if (!QtPatch::openFileForPatching(&binary)) {
            setError(OperationFailedError, tr("Qt patch error: Can not open %1.(%2)")
                     .arg(binary.fileName(), binary.errorString()));
            return false;
        }
        // The file stays open for all records, as each replacement works in place and keeps the
        // size. A record that fails is only logged, and the others still get their turn.
        for (auto it = records.cbegin(); it != records.cend(); ++it) {
            if (!QtPatch::patchBinaryFile(&binary, it.key(), it.value())) {
                qDebug().noquote() << QString::fromLatin1("qpatch: warning: file '%1' could not patched")
                                      .arg(binary.fileName());
            }
        }
        binary.close();
    }

    const QByteArray newPrefix = QDir::fromNativeSeparators(newQtDir).toUtf8();
    QHash<QByteArray, QByteArray> textReplacements;
    // Build files may spell the old prefix with either kind of slash, so each spelling is a key of
    // its own and all lead to the same new prefix. For C:/Qt/5 the keys are C:/Qt/5 and C:\Qt\5;
    // equal spellings fall together in the hash.
    textReplacements.insert(oldQtPath, newPrefix);
    textReplacements.insert(QByteArray(oldQtPath).replace('/', '\\'), newPrefix);
    textReplacements.insert(QByteArray(oldQtPath).replace('\\', '/'), newPrefix);

    if (!textPatterns.isEmpty()) {
        // The list is complete before the first file is rewritten, so the walk does not run over a
        // tree that is changing.
        const QStringList files = getDirContent(base, textPatterns);
        for (const QString &file : files) {
            if (QFile::exists(file))
                QtPatch::patchTextFile(file, textReplacements);
        }
    }
    for (const QString &entry : qAsConst(textEntries)) {
        const QString file = base + entry;
        if (QFile::exists(file))
            QtPatch::patchTextFile(file, textReplacements);
    }

    if (oldQtPath.isEmpty()) {
        setError(OperationFailedError, tr("The installer was not able to get the unpatched path from \n%1.(maybe "
                                          "it is broken or removed)\nIt tried to patch the Qt binaries, but all "
                                          "other files in Qt are unpatched.\nThis could result in a broken Qt "
                                          "version.\nSometimes it helps to restart the installer with a switched "
                                          "off antivirus software.").arg(nativeQmakePath));
        return false;
    }
    return true;
}

// performOperation keeps no copy of the files it patches, so there is nothing to restore from
// here.
bool QtPatchOperation::undoOperation()
{
    return true;
}

bool QtPatchOperation::testOperation()
{
    return true;
}

// The copy carries the name set by the constructor, but none of the arguments or values.
QtPatchOperation *QtPatchOperation::clone() const
{
    return new QtPatchOperation;
}

// Finds the files matching the patterns in the folder and all its subfolders, as absolute paths.
// Hidden files count; symbolic links are left out, so a linked file is not listed a second time
// under the link's name.
QStringList QtPatchOperation::getDirContent(const QString &path, const QStringList &patterns)
{
    QStringList files;
    QDirIterator it(path, patterns, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = QFileInfo(it.next()).absoluteFilePath();
        qDebug().noquote() << QString::fromLatin1("QtPatchOperation::getDirContent match: '%1'").arg(file);
        files.append(file);
    }
    return files;
}

} // namespace Pakwright

#ifndef LIB7Z_FACADE_H
#define LIB7Z_FACADE_H

#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QPair>
#include <QRunnable>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <memory>
#include <stdexcept>

QT_BEGIN_NAMESPACE
class QFileDevice;
QT_END_NAMESPACE

namespace Lib7z {

// Result codes that callbacks answer; anything but S_OK stops the work in progress.
using HRESULT = qint32;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002);
constexpr HRESULT E_ABORT = HRESULT(0x80004004);
constexpr HRESULT E_FAIL = HRESULT(0x80004005);
constexpr HRESULT STG_E_INVALIDFUNCTION = HRESULT(0x80030001);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000E);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057);

class SevenZipException : public std::runtime_error
{
public:
    explicit SevenZipException(const QString &message);
    explicit SevenZipException(const char *message);

    QString message() const { return m_message; }

private:
    QString m_message;
};

class File
{
public:
    QVector<File> subtreeInPreorder() const;

    bool operator<(const File &other) const;
    bool operator==(const File &other) const;

    // -1 matches any permissions in a comparison.
    QFile::Permissions permissions = QFile::Permissions();
    QString path;
    QDateTime modificationTime;
    quint64 uncompressedSize = 0;
    quint64 compressedSize = 0;
    bool isDirectory = false;
    QVector<File> children;
    // Archive level and item index within that level.
    QPair<qint32, qint32> archiveIndex = qMakePair(0, 0);
};

class ExtractCallbackImpl;

class ExtractCallback
{
public:
    ExtractCallback();
    virtual ~ExtractCallback();

    ExtractCallback(const ExtractCallback &) = delete;
    ExtractCallback &operator=(const ExtractCallback &) = delete;

    void setTarget(QFileDevice *device);
    void setTarget(const QString &directory);

    ExtractCallbackImpl *impl();
    const ExtractCallbackImpl *impl() const;

protected:
    // Called with the absolute path of each file or link before it is written; false
    // fails the extraction.
    virtual bool prepareForFile(const QString &filename);
    // Each folder the extraction creates (outermost first), then each entry written.
    virtual void setCurrentFile(const QString &filename);
    // Anything but S_OK stops the extraction.
    virtual HRESULT setCompleted(quint64 completed, quint64 total);

private:
    friend class ExtractCallbackImpl;
    std::unique_ptr<ExtractCallbackImpl> m_impl;
};

class UpdateCallbackImpl;

class UpdateCallback
{
public:
    UpdateCallback();
    virtual ~UpdateCallback();

    UpdateCallback(const UpdateCallback &) = delete;
    UpdateCallback &operator=(const UpdateCallback &) = delete;

    // The notices of a creation go here; a subclass may hand out its own implementation.
    virtual UpdateCallbackImpl *impl();

    void setTarget(QFileDevice *target);
    void setSourcePaths(const QStringList &paths);

private:
    std::unique_ptr<UpdateCallbackImpl> m_impl;
};

// Answers every notice of a creation with S_OK; any other answer stops the creation.
class UpdateCallbackImpl
{
public:
    UpdateCallbackImpl();
    virtual ~UpdateCallbackImpl();

    virtual HRESULT SetCompleted(const quint64 *completeValue);
    virtual HRESULT CheckBreak();
    virtual HRESULT Finilize();
    // Notice of the next entry, by its name in the archive.
    virtual HRESULT GetStream(const QString &name, bool isAnti);
    virtual HRESULT SetOperationResult(int operationResult);
    virtual HRESULT StartArchive(const QString &name, bool updating);
    virtual HRESULT FinishArchive();

    void setTarget(QFileDevice *target);
    void setSourcePaths(const QStringList &paths);

private:
    QFileDevice *m_target = nullptr;
    QStringList m_sourcePaths;
};

class Job : public QObject, public QRunnable
{
    Q_OBJECT

public:
    explicit Job(QObject *parent = nullptr);
    ~Job() override;

    void start();
    void run() override;

    int error() const;
    bool hasError() const;
    QString errorString() const;

Q_SIGNALS:
    void finished(Lib7z::Job *job);
    void progress(qint64 completed, qint64 total);

protected:
    void emitResult();
    void emitProgress(qint64 completed, qint64 total);
    void setError(int code);
    void setErrorString(const QString &error);

private Q_SLOTS:
    virtual void doStart() = 0;

private:
    class Private;
    std::unique_ptr<Private> d;
};

class ListArchiveJob : public Job
{
    Q_OBJECT

public:
    explicit ListArchiveJob(QObject *parent = nullptr);
    ~ListArchiveJob() override;

    QFileDevice *archive() const;
    void setArchive(QFileDevice *archive);

    QVector<File> index() const;

private:
    void doStart() override;

    class Private;
    std::unique_ptr<Private> d;
};

class ExtractItemJob : public Job
{
    Q_OBJECT

public:
    explicit ExtractItemJob(QObject *parent = nullptr);
    ~ExtractItemJob() override;

    File item() const;
    void setItem(const File &item);

    QFileDevice *archive() const;
    void setArchive(QFileDevice *archive);

    QString targetDirectory() const;
    void setTargetDirectory(const QString &directory);

    void setTarget(QFileDevice *device);

private:
    void doStart() override;

    class Private;
    std::unique_ptr<Private> d;
};

bool isSupportedArchive(QFileDevice *archive);
bool isSupportedArchive(const QString &archive);

QVector<File> listArchive(QFileDevice *archive);

void extractArchive(QFileDevice *archive, const QString &targetDirectory,
                    ExtractCallback *callback = nullptr);
void extractFileFromArchive(QFileDevice *archive, const File &item, QFileDevice *target,
                            ExtractCallback *callback = nullptr);
void extractFileFromArchive(QFileDevice *archive, const File &item,
                            const QString &targetDirectory, ExtractCallback *callback = nullptr);

void createArchive(QFileDevice *archive, const QStringList &sourcePaths,
                   UpdateCallback *callback = nullptr);

// Debugging aid: alternating keys and values as "key = value" pairs.
QByteArray formatKeyValuePairs(const QList<QVariant> &list);

// Kept per thread: archives are handled on several pool threads at once.
QString lastError();
void setLastError(const QString &errorString);

} // namespace Lib7z

#endif // LIB7Z_FACADE_H

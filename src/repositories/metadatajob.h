#ifndef PAKWRIGHT_METADATAJOB_H
#define PAKWRIGHT_METADATAJOB_H

#include "abstractfiletask.h"
#include "repository.h"
#include "wexjob.h"

#include <QException>
#include <QFutureInterface>
#include <QList>
#include <QString>

#include <memory>

namespace Pakwright {

class PackageManagerCore;

// Error codes of every job above WexJob's own, read by the engine and the wizard. Not called
// Error: inside a job that would hide Pakwright::Error.
enum JobError {
    InvalidUrl = 150276,
    DownloadError = 150278,
    InvalidUpdatesXml = 150279,
    ExtractionError = 150281
};

// One fetched repository: the folder holding its Updates.xml and unpacked meta data.
struct Metadata
{
    QString directory;
    Repository repository;
};

// The one error an extraction task reports through its future.
class UnzipArchiveException : public QException
{
public:
    explicit UnzipArchiveException(const QString &message);
    ~UnzipArchiveException() override;

    QString message() const;

    void raise() const override;
    UnzipArchiveException *clone() const override;

private:
    QString m_message;
};

// Extracts one downloaded meta archive into its repository's folder on a pool thread.
class UnzipArchiveTask : public AbstractTask<void>
{
    Q_OBJECT
    Q_DISABLE_COPY(UnzipArchiveTask)

public:
    UnzipArchiveTask(const QString &archive, const QString &targetDirectory);
    ~UnzipArchiveTask() override;

    void doTask(QFutureInterface<void> &futureInterface) override;

private:
    QString m_archive;
    QString m_targetDirectory;
};

class MetadataJobPrivate;

// Learns what the repositories of the engine's configuration offer: fetches every enabled
// repository's Updates.xml, applies the repository updates they announce, then downloads and
// unpacks the packages' meta archives into one temporary folder per repository.
class MetadataJob : public WexJob
{
    Q_OBJECT
    Q_DISABLE_COPY(MetadataJob)

public:
    explicit MetadataJob(QObject *parent = nullptr);
    ~MetadataJob() override;

    void setPackageManagerCore(PackageManagerCore *core);

    QList<Metadata> metadata() const;
    Repository repositoryForDirectory(const QString &directory) const;

private Q_SLOTS:
    void doStart() override;
    void doCancel() override;
    void xmlTaskFinished();
    void unzipTaskFinished();
    void metadataTaskFinished();
    void progressChanged(int progress);

private:
    friend class MetadataJobPrivate;
    std::unique_ptr<MetadataJobPrivate> d;
};

} // namespace Pakwright

#endif // PAKWRIGHT_METADATAJOB_H

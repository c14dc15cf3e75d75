#include "metadatajob.h"

#include "packagemanagercore.h"

namespace Pakwright {

namespace {

// The job error code of a failed download, shared by every job.
const int DownloadError = 150278;

} // namespace

MetadataJob::MetadataJob(QObject *parent)
    : WexJob(parent)
{
    setCapabilities(Cancelable);
}

MetadataJob::~MetadataJob()
{
    reset();
}

void MetadataJob::setPackageManagerCore(PackageManagerCore *core)
{
    m_core = core;
}

void MetadataJob::doStart()
{
    reset();
    if (!m_core) {
        emitFinishedWithError(WexJob::Canceled, tr("Missing package manager core engine."));
        return;
    }

    emit infoMessage(this, tr("Preparing meta information download..."));
    const bool fetch = (m_core->isInstaller() && !m_core->isOfflineOnly())
            || m_core->isUpdater() || m_core->isPackageManager();
    if (!fetch) {
        emitFinished();
        return;
    }
    // Fetching repository metadata is not part of this build yet: report it as a failure.
    reset();
    emitFinishedWithError(DownloadError, tr("Failure to fetch repositories."));
}

void MetadataJob::doCancel()
{
    reset();
    emitFinishedWithError(WexJob::Canceled, tr("Meta data download canceled."));
}

void MetadataJob::reset()
{
    setError(WexJob::NoError);
    setErrorString(QString());
    setCapabilities(Cancelable);
}

} // namespace Pakwright

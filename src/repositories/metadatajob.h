#ifndef PAKWRIGHT_METADATAJOB_H
#define PAKWRIGHT_METADATAJOB_H

#include "wexjob.h"

namespace Pakwright {

class PackageManagerCore;

// Learns what the repositories of the engine's configuration offer.
class MetadataJob : public WexJob
{
    Q_OBJECT
    Q_DISABLE_COPY(MetadataJob)

public:
    explicit MetadataJob(QObject *parent = nullptr);
    ~MetadataJob() override;

    void setPackageManagerCore(PackageManagerCore *core);

private Q_SLOTS:
    void doStart() override;
    void doCancel() override;

private:
    void reset();

    PackageManagerCore *m_core = nullptr;
};

} // namespace Pakwright

#endif // PAKWRIGHT_METADATAJOB_H

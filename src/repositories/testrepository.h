#ifndef PAKWRIGHT_TESTREPOSITORY_H
#define PAKWRIGHT_TESTREPOSITORY_H

#include "repository.h"
#include "wexjob.h"

#include <QString>

#include <memory>

QT_BEGIN_NAMESPACE
class QAuthenticator;
QT_END_NAMESPACE

namespace Pakwright {

class TestRepositoryPrivate;

// Checks one repository: fetches its Updates.xml with the repository's credentials and tells
// whether it arrived as well-formed XML. Reused for any number of tests.
class TestRepository : public WexJob
{
    Q_OBJECT
    Q_DISABLE_COPY(TestRepository)

public:
    explicit TestRepository(QObject *parent = nullptr);
    ~TestRepository() override;

    Repository repository() const;
    void setRepository(const Repository &repository);

private Q_SLOTS:
    void doStart() override;
    void doCancel() override;
    void downloadCompleted();
    void downloadAborted(const QString &reason);
    void onAuthenticatorChanged(const QAuthenticator &authenticator);

private:
    std::unique_ptr<TestRepositoryPrivate> d;
};

} // namespace Pakwright

#endif // PAKWRIGHT_TESTREPOSITORY_H

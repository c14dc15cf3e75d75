#ifndef PAKWRIGHT_ABSTRACTFILETASK_H
#define PAKWRIGHT_ABSTRACTFILETASK_H

#include <QException>
#include <QFuture>
#include <QFutureInterface>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QNetworkProxy>
#include <QObject>
#include <QRunnable>
#include <QString>
#include <QThreadPool>
#include <QVariant>

#include <memory>

namespace Pakwright {

enum FileTaskRole {
    ChecksumRole = 0,
    ItemRole = 1,
    SourceRole = 2,
    TargetRole = 3,
    AuthenticatorRole = 13,
    FirstUserRole = 1000
};

// Values by role; copies share them until one changes.
class AbstractTaskData
{
public:
    AbstractTaskData() = default;
    virtual ~AbstractTaskData() = 0;

    QVariant value(int role) const;
    void insert(int role, const QVariant &value);

private:
    QHash<int, QVariant> m_data;
};

// One piece of concurrent file work. AuthenticatorRole may hold a password: never log an item.
class FileTaskItem : public AbstractTaskData
{
public:
    FileTaskItem() = default;
    explicit FileTaskItem(const QString &source);
    FileTaskItem(const QString &source, const QString &target);
    ~FileTaskItem() override = default;
};

class FileTaskResult : public AbstractTaskData
{
public:
    FileTaskResult() = default;
    ~FileTaskResult() override = default;

    QString target() const;
};

// The work a concurrent runner executes on a pool thread.
template <typename T>
class AbstractTask : public QObject
{
public:
    AbstractTask() = default;
    ~AbstractTask() override = default;

    virtual void doTask(QFutureInterface<T> &futureInterface) = 0;

private:
    Q_DISABLE_COPY(AbstractTask)
};

// The concurrent runner: runs the task's doTask on a thread of the global pool and reports
// through the returned future. The task must outlive the run.
template <typename T>
QFuture<T> runTask(AbstractTask<T> *task)
{
    QFutureInterface<T> futureInterface;
    futureInterface.reportStarted();
    QThreadPool::globalInstance()->start(QRunnable::create([task, futureInterface]() mutable {
        task->doTask(futureInterface);
        futureInterface.reportFinished();
    }));
    return futureInterface.future();
}

class AbstractFileTaskPrivate;

// Holds the items of a file task; they may be set on one thread and read on another.
class AbstractFileTask : public AbstractTask<FileTaskResult>
{
    Q_OBJECT
    Q_DISABLE_COPY(AbstractFileTask)

public:
    AbstractFileTask();
    explicit AbstractFileTask(const FileTaskItem &item);
    explicit AbstractFileTask(const QString &source);
    AbstractFileTask(const QString &source, const QString &target);
    ~AbstractFileTask() override;

    static void registerMetaTypes();

    QList<FileTaskItem> taskItems() const;
    void addTaskItem(const FileTaskItem &item);
    void addTaskItems(const QList<FileTaskItem> &items);
    void setTaskItem(const FileTaskItem &item);
    void setTaskItems(const QList<FileTaskItem> &items);
    void clearTaskItems();

    void doTask(QFutureInterface<FileTaskResult> &futureInterface) override = 0;

private:
    std::unique_ptr<AbstractFileTaskPrivate> d;
};

class TaskException : public QException
{
public:
    TaskException() = default;
    explicit TaskException(const QString &message);
    ~TaskException() override = default;

    QString message() const;

    void raise() const override;
    TaskException *clone() const override;

private:
    QString m_message;
};

class AuthenticationRequiredException : public TaskException
{
public:
    enum Type {
        Proxy = 0,
        Server = 1
    };

    AuthenticationRequiredException(Type type, const QString &message);
    ~AuthenticationRequiredException() override = default;

    Type type() const;

    QNetworkProxy proxy() const;
    void setProxy(const QNetworkProxy &proxy);

    FileTaskItem taskItem() const;
    void setTaskItem(const FileTaskItem &item);

    void raise() const override;
    AuthenticationRequiredException *clone() const override;

private:
    Type m_type;
    QNetworkProxy m_proxy;
    FileTaskItem m_item;
};

} // namespace Pakwright

Q_DECLARE_METATYPE(Pakwright::FileTaskItem)
Q_DECLARE_METATYPE(Pakwright::FileTaskResult)
Q_DECLARE_METATYPE(Pakwright::TaskException)

#endif // PAKWRIGHT_ABSTRACTFILETASK_H

/*
 * Keeps the work list of a concurrent file task, with its values keyed by role, and the exceptions
 * by which such a task can report failure. Constructors and setters fill the list, and a
 * subclass's doTask() can take a snapshot of it with taskItems(). A read-write lock in the private
 * object guards the list, and the exceptions can be cloned and rethrown in another thread.
 */
#include "abstractfiletask.h"

#include <QReadLocker>
#include <QReadWriteLock>
#include <QWriteLocker>

namespace Pakwright {

// Pure virtual in the class, but still in need of a body, because the destructors of derived
// classes call it.
AbstractTaskData::~AbstractTaskData() = default;

QVariant AbstractTaskData::value(int role) const
{
    // An unset role gives an invalid QVariant, which target() turns into an empty string.
    return m_data.value(role);
}

void AbstractTaskData::insert(int role, const QVariant &value)
{
    m_data.insert(role, value);
}

FileTaskItem::FileTaskItem(const QString &source)
{
    insert(SourceRole, source);
}

FileTaskItem::FileTaskItem(const QString &source, const QString &target)
{
    insert(SourceRole, source);
    insert(TargetRole, target);
}

QString FileTaskResult::target() const
{
    return value(TargetRole).toString();
}

class AbstractFileTaskPrivate
{
public:
    QList<FileTaskItem> items;
    mutable QReadWriteLock lock;
};

AbstractFileTask::AbstractFileTask()
    : d(new AbstractFileTaskPrivate)
{
    // The other constructors delegate to this one, so creating a task by any of them registers the
    // types.
    registerMetaTypes();
}

AbstractFileTask::AbstractFileTask(const FileTaskItem &item)
    : AbstractFileTask()
{
    setTaskItem(item);
}

AbstractFileTask::AbstractFileTask(const QString &source)
    : AbstractFileTask(FileTaskItem(source))
{
}

AbstractFileTask::AbstractFileTask(const QString &source, const QString &target)
    : AbstractFileTask(FileTaskItem(source, target))
{
}

// Defaulted here because unique_ptr needs the complete private class to delete it.
AbstractFileTask::~AbstractFileTask() = default;

void AbstractFileTask::registerMetaTypes()
{
    // qRegisterMetaType is itself safe to repeat and thread-safe.
    static const bool registered = [] {
        qRegisterMetaType<FileTaskItem>("Pakwright::FileTaskItem");
        qRegisterMetaType<FileTaskResult>("Pakwright::FileTaskResult");
        qRegisterMetaType<TaskException>("Pakwright::TaskException");
        return true;
    }();
    Q_UNUSED(registered)
}

QList<FileTaskItem> AbstractFileTask::taskItems() const
{
    // The lock covers only the copying of the list; the caller then walks its own copy while
    // others change the original.
    QReadLocker locker(&d->lock);
    return d->items;
}

void AbstractFileTask::addTaskItem(const FileTaskItem &item)
{
    QWriteLocker locker(&d->lock);
    d->items.append(item);
}

void AbstractFileTask::addTaskItems(const QList<FileTaskItem> &items)
{
    QWriteLocker locker(&d->lock);
    d->items.append(items);
}

void AbstractFileTask::setTaskItem(const FileTaskItem &item)
{
    // Both calls take the write lock themselves. It is not recursive, so holding it here around
    // them would deadlock.
    clearTaskItems();
    addTaskItem(item);
}

void AbstractFileTask::setTaskItems(const QList<FileTaskItem> &items)
{
    clearTaskItems();
    addTaskItems(items);
}

void AbstractFileTask::clearTaskItems()
{
    QWriteLocker locker(&d->lock);
    d->items.clear();
}

TaskException::TaskException(const QString &message)
    : m_message(message)
{
}

QString TaskException::message() const
{
    return m_message;
}

void TaskException::raise() const
{
    // A throw copies by static type, so a subclass without its own raise() would arrive as a plain
    // TaskException.
    throw *this;
}

TaskException *TaskException::clone() const
{
    // Qt keeps a clone to carry the exception to the thread that waits on the future.
    return new TaskException(*this);
}

AuthenticationRequiredException::AuthenticationRequiredException(Type type,
                                                                 const QString &message)
    : TaskException(message)
    , m_type(type)
{
}

AuthenticationRequiredException::Type AuthenticationRequiredException::type() const
{
    return m_type;
}

QNetworkProxy AuthenticationRequiredException::proxy() const
{
    return m_proxy;
}

void AuthenticationRequiredException::setProxy(const QNetworkProxy &proxy)
{
    m_proxy = proxy;
}

FileTaskItem AuthenticationRequiredException::taskItem() const
{
    return m_item;
}

void AuthenticationRequiredException::setTaskItem(const FileTaskItem &item)
{
    m_item = item;
}

void AuthenticationRequiredException::raise() const
{
    throw *this;
}

AuthenticationRequiredException *AuthenticationRequiredException::clone() const
{
    return new AuthenticationRequiredException(*this);
}

} // namespace Pakwright

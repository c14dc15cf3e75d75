#ifndef PAKWRIGHT_REMOTEOBJECT_H
#define PAKWRIGHT_REMOTEOBJECT_H

#include "protocol.h"

#include <QByteArray>
#include <QDataStream>
#include <QObject>
#include <QString>
#include <QVariantList>

QT_BEGIN_NAMESPACE
class QLocalSocket;
QT_END_NAMESPACE

namespace Pakwright {

// Base of every object whose calls the privileged server may carry out. Each object has a
// connection of its own and a counterpart on the server; all its exchanges come from the
// thread that authorized it.
class RemoteObject : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteObject)

public:
    explicit RemoteObject(const QString &type, QObject *parent = nullptr);
    ~RemoteObject() override = 0;

    // Connects (or keeps) the socket and proves the key; true when the server accepted it.
    bool authorize() const;
    // Makes sure the counterpart exists on the server; false when remote execution is off or
    // the server cannot be reached.
    bool connectToServer(const QVariantList &arguments = QVariantList()) const;
    bool isConnectedToServer() const;

    // Sends the command without data and reads no reply.
    void callRemoteMethod(const QString &method) const;

    // Sends the command with up to three values and reads no reply. Explicit template
    // arguments select the value form below.
    template <int &... ExplicitArgumentBarrier, typename... Args>
    void callRemoteMethod(const QString &method, const Args &... args) const
    {
        static_assert(sizeof...(Args) <= 3, "A request carries at most three values.");
        sendRequest(method, requestData(args...));
    }

    // Sends the command with its values and returns the reply as T. Throws Pakwright::Error
    // when the server goes away before the reply is complete.
    template <typename T, typename... Args>
    T callRemoteMethod(const QString &method, const Args &... args) const
    {
        return valueOf<T>(exchange(method, requestData(args...)));
    }

private:
    template <typename T>
    static T valueOf(const QByteArray &reply)
    {
        QDataStream stream(reply);
        stream.setVersion(Protocol::DataStreamVersion);
        T value;
        stream >> value;
        return value;
    }

    template <typename... Args>
    static QByteArray requestData(const Args &... args)
    {
        QByteArray data;
        QDataStream stream(&data, QIODevice::WriteOnly);
        stream.setVersion(Protocol::DataStreamVersion);
        (void)(stream << ... << args);
        return data;
    }

    void sendRequest(const QString &command, const QByteArray &data) const;
    QByteArray exchange(const QString &command, const QByteArray &data) const;
    bool receiveReply(QByteArray *reply) const;
    void dropSocket() const;

    const QString m_type;
    mutable QLocalSocket *m_socket;
};

} // namespace Pakwright

#endif // PAKWRIGHT_REMOTEOBJECT_H

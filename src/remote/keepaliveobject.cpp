/*
 * Makes short connections to the server's socket: each timer tick connects the socket if it is
 * idle, and the connected signal closes it again.
 */
#include "keepaliveobject.h"

#include "remoteclient.h"
#include "remoteclient_p.h"

#include <QLocalSocket>
#include <QTimer>

namespace Pakwright {

KeepAliveObject::KeepAliveObject()
    : m_timer(nullptr)
    , m_socket(nullptr)
{
}

void KeepAliveObject::start()
{
    // Created here, not in the constructor, so that both belong to the thread that runs start().
    m_timer = new QTimer(this);
    m_socket = new QLocalSocket(this);

    connect(m_timer, &QTimer::timeout, this, [this]() {
        if (m_socket->state() == QLocalSocket::UnconnectedState)
            m_socket->connectToServer(RemoteClient::instance().socketName(), QIODevice::ReadWrite);
    });
    connect(m_socket, &QLocalSocket::connected, m_socket, &QLocalSocket::close);

    m_timer->setInterval(RemoteClientPrivate::keepAliveInterval());
    m_timer->start();
}

} // namespace Pakwright

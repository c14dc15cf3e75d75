#include "netfixtures.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

namespace NetFixtures {

namespace {

const int Attempts = 5;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

quint16 freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

Certificate makeSelfSignedCertificate(const QString &folder)
{
    Certificate certificate;
    certificate.certificatePath = QDir(folder).filePath(QLatin1String("certificate.pem"));
    certificate.keyPath = QDir(folder).filePath(QLatin1String("key.pem"));

    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QLatin1String("openssl"),
                  { QLatin1String("req"), QLatin1String("-x509"), QLatin1String("-newkey"),
                    QLatin1String("rsa:2048"), QLatin1String("-nodes"), QLatin1String("-days"),
                    QLatin1String("2"), QLatin1String("-subj"), QLatin1String("/CN=127.0.0.1"),
                    QLatin1String("-addext"), QLatin1String("subjectAltName=IP:127.0.0.1"),
                    QLatin1String("-keyout"), certificate.keyPath, QLatin1String("-out"),
                    certificate.certificatePath });
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit
            || openssl.exitCode() != 0) {
        certificate.errorString = QLatin1String("openssl failed: ") + openssl.errorString()
                + QLatin1Char(' ') + QString::fromLocal8Bit(openssl.readAll());
    }
    return certificate;
}

PeerProcess::PeerProcess(const QString &folder)
    : m_folder(folder)
{
}

PeerProcess::~PeerProcess()
{
    stop();
}

void PeerProcess::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(10000);
        }
    }
    m_process.reset();
}

bool PeerProcess::launch(const QString &program, const QStringList &arguments,
                         const QVector<quint16> &ports)
{
    stop();
    m_process.reset(new QProcess);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setWorkingDirectory(m_folder);
    m_process->start(program, arguments);
    if (!m_process->waitForStarted(10000)) {
        m_errorString = program + QLatin1String(": ") + m_process->errorString();
        m_process.reset();
        return false;
    }

    const QDeadlineTimer deadline(20000);
    for (const quint16 port : ports) {
        forever {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(1000))
                break;
            // Doubles as the pause between two probes.
            if (m_process->waitForFinished(50) || deadline.hasExpired()) {
                m_errorString = program + QLatin1String(" did not come up: ")
                        + QString::fromLocal8Bit(m_process->readAll());
                stop();
                return false;
            }
        }
    }
    return true;
}

QByteArray PeerProcess::readFile(const QString &name) const
{
    QFile file(QDir(m_folder).filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool NginxServer::start(const QByteArray &httpDirectives, int portCount)
{
    const QByteArray folder = QDir(this->folder()).absolutePath().toUtf8();
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        m_ports.clear();
        QByteArray directives = httpDirectives;
        for (int i = 0; i < portCount; ++i) {
            quint16 port = freePort();
            while (m_ports.contains(port))
                port = freePort();
            m_ports.append(port);
            directives.replace("@PORT" + QByteArray::number(i) + '@', QByteArray::number(port));
        }
        directives.replace("@FOLDER@", folder);

        const QByteArray config = "daemon off;\n"
                                  "master_process off;\n"
                                  "worker_processes 1;\n"
                                  "pid " + folder + "/nginx.pid;\n"
                                  "error_log " + folder + "/error.log info;\n"
                                  "events { worker_connections 64; }\n"
                                  "http {\n"
                                  "  log_format pakwright '$server_port \"$request\" $status "
                                  "\"$http_authorization\"';\n"
                                  "  access_log " + folder + "/access.log pakwright;\n"
                                  "  client_body_temp_path " + folder + "/client_body;\n"
                                  "  proxy_temp_path " + folder + "/proxy;\n"
                                  "  fastcgi_temp_path " + folder + "/fastcgi;\n"
                                  "  uwsgi_temp_path " + folder + "/uwsgi;\n"
                                  "  scgi_temp_path " + folder + "/scgi;\n"
                                  "  default_type application/octet-stream;\n"
                + directives + "\n}\n";
        const QString configPath = QString::fromUtf8(folder) + QLatin1String("/nginx.conf");
        if (!writeFile(configPath, config)) {
            setErrorString(QLatin1String("Cannot write ") + configPath);
            return false;
        }
        if (launch(QLatin1String("nginx"),
                   { QLatin1String("-p"), QString::fromUtf8(folder), QLatin1String("-e"),
                     QString::fromUtf8(folder) + QLatin1String("/error.log"),
                     QLatin1String("-c"), configPath },
                   m_ports)) {
            return true;
        }
        if (!readFile(QLatin1String("error.log")).contains("Address already in use"))
            return false;
    }
    return false;
}

QString NginxServer::url(const QString &path, int index, const QString &scheme) const
{
    return QString::fromLatin1("%1://127.0.0.1:%2%3").arg(scheme).arg(port(index)).arg(path);
}

bool TinyProxy::start()
{
    const QByteArray folder = QDir(this->folder()).absolutePath().toUtf8();
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        m_port = freePort();
        const QByteArray config = "User root\n"
                                  "Group root\n"
                                  "Port " + QByteArray::number(m_port) + "\n"
                                  "Listen 127.0.0.1\n"
                                  "Timeout 60\n"
                                  "LogFile \"" + folder + "/tinyproxy.log\"\n"
                                  "LogLevel Info\n"
                                  "PidFile \"" + folder + "/tinyproxy.pid\"\n"
                                  "MaxClients 16\n"
                                  "Allow 127.0.0.1\n";
        const QString configPath = QString::fromUtf8(folder) + QLatin1String("/tinyproxy.conf");
        if (!writeFile(configPath, config)) {
            setErrorString(QLatin1String("Cannot write ") + configPath);
            return false;
        }
        if (launch(QLatin1String("tinyproxy"), { QLatin1String("-d"), QLatin1String("-c"),
                                                 configPath }, { m_port })) {
            return true;
        }
        if (!log().contains("Address already in use") && !errorString().contains("in use"))
            return false;
    }
    return false;
}

} // namespace NetFixtures

#ifndef PAKWRIGHT_NETFIXTURES_H
#define PAKWRIGHT_NETFIXTURES_H

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QVector>

#include <memory>

namespace NetFixtures {

// A TCP port on 127.0.0.1 that nothing listens on at this moment.
quint16 freePort();

struct Certificate
{
    QString certificatePath;
    QString keyPath;
    QString errorString;
    bool isValid() const { return errorString.isEmpty(); }
};

// A self-signed certificate for the IP address 127.0.0.1, made by the openssl tool in folder.
Certificate makeSelfSignedCertificate(const QString &folder);

// A peer started as a child of the test, with every file it writes inside its folder,
// and stopped by its pid.
class PeerProcess
{
public:
    explicit PeerProcess(const QString &folder);
    virtual ~PeerProcess();

    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    void stop();
    QString folder() const { return m_folder; }
    QString errorString() const { return m_errorString; }

protected:
    // Starts program and waits until every port accepts connections; false when it ended
    // before (the port may have been taken in between).
    bool launch(const QString &program, const QStringList &arguments,
                const QVector<quint16> &ports);
    void setErrorString(const QString &text) { m_errorString = text; }
    QByteArray readFile(const QString &name) const;
    // The running peer (standard output and error merged), or null.
    QProcess *process() const { return m_process.get(); }

private:
    QString m_folder;
    QString m_errorString;
    std::unique_ptr<QProcess> m_process;
};

// nginx in the foreground, one process, no user switch.
class NginxServer : public PeerProcess
{
public:
    using PeerProcess::PeerProcess;

    // Runs nginx with the directives of its http block. "@PORT0@", "@PORT1@", ... stand
    // for the ports it picks and "@FOLDER@" for its folder; a port clash is retried.
    // The access log format "pakwright" records
    // '$server_port "$request" $status "$http_authorization"'.
    bool start(const QByteArray &httpDirectives, int portCount = 1);

    quint16 port(int index = 0) const { return m_ports.value(index); }
    QString url(const QString &path, int index = 0,
                const QString &scheme = QLatin1String("http")) const;
    // Holds every request answered so far: nginx writes a request's line only after its last
    // byte went out, so a client can be done before the line is there.
    QByteArray accessLog() const;

private:
    QVector<quint16> m_ports;
};

// tinyproxy in the foreground, listening on 127.0.0.1.
class TinyProxy : public PeerProcess
{
public:
    using PeerProcess::PeerProcess;

    // With a user, every client must name it and its password (Basic authentication).
    bool start(const QByteArray &user = QByteArray(), const QByteArray &password = QByteArray());
    quint16 port() const { return m_port; }
    QByteArray log() const { return readFile(QLatin1String("tinyproxy.log")); }

private:
    quint16 m_port = 0;
};

// An Xvfb display on a free display number, reached through its local socket only.
class XvfbServer : public PeerProcess
{
public:
    using PeerProcess::PeerProcess;

    bool start();
    // ":<number>", for DISPLAY.
    QString display() const { return m_display; }

private:
    QString m_display;
};

// vsftpd in the foreground: anonymous, read-only FTP of root on 127.0.0.1, no user switch.
class FtpServer : public PeerProcess
{
public:
    using PeerProcess::PeerProcess;

    bool start(const QString &root);
    quint16 port() const { return m_port; }
    QString url(const QString &path) const;
    QByteArray log() const { return readFile(QLatin1String("vsftpd.log")); }

private:
    quint16 m_port = 0;
};

// The realm of the site's /secret/ folders, whose user "user" has the password "right".
extern const char SiteRealm[];

// The realm of the site's /marked/ folders, written as markup; same user and password.
extern const char MarkupRealm[];

// A plain site over the folder www in nginx's folder: www/secret/ and www/marked/ ask for
// Basic credentials as above, www/slow/ is sent at 20 KiB/s. extraLocations go into its
// server block.
bool startStaticSite(NginxServer *nginx, const QByteArray &extraLocations = QByteArray());

// The site the downloader tests share: three servers over one www folder in nginx's folder,
// 0 and 1 plain, 2 with TLS (certificate). www holds final.bin, secret/final.bin (Basic
// auth on every server) and slow/big.bin (sent at 20 KiB/s). On server 0, /hop1 ... /hop11
// chain to /final.bin and /tofile, /toother (server 1) and /upgrade (server 2) redirect away;
// on server 2, /tohttp and /tofile do. extraLocations go into server 0.
bool startRedirectSite(NginxServer *nginx, const Certificate &certificate, const QByteArray &final,
                       const QByteArray &big, const QByteArray &extraLocations = QByteArray());

} // namespace NetFixtures

#endif // PAKWRIGHT_NETFIXTURES_H

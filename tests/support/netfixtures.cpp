/*
 * Runs real servers as child processes for network tests and writes the nginx sites they serve. A
 * start() method picks its ports, writes a config into the peer's folder and hands the program to
 * PeerProcess::launch(), which returns once the ports accept connections; Xvfb instead reports its
 * display on its output. A port found free can be taken before the server binds it, so the
 * port-based servers try again with new ones. The site functions at the end only compose nginx
 * directives with placeholders, which NginxServer::start() fills in.
 */
#include "netfixtures.h"

#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

namespace NetFixtures {

namespace {

// Upper limit on tries with fresh ports, so a start that keeps failing ends.
const int Attempts = 5;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // The flush brings a late write error, such as a full disk, into the result instead of losing
    // it when the file closes.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

// Listening on port 0 makes the system choose a port. The server closes on return, which frees the
// port for the caller but also for other processes, so the number is only a good guess. Returns 0
// when listening fails.
quint16 freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

Certificate makeSelfSignedCertificate(const QString &folder)
{
    // Both paths are filled in even when openssl fails, so callers have to look at errorString
    // rather than at the paths.
    Certificate certificate;
    certificate.certificatePath = QDir(folder).filePath(QLatin1String("certificate.pem"));
    certificate.keyPath = QDir(folder).filePath(QLatin1String("key.pem"));

    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // -nodes leaves the key without a passphrase, so a server can load it unattended. The
    // subjectAltName entry is there because clients match an IP address against that field.
    openssl.start(QLatin1String("openssl"),
                  { QLatin1String("req"), QLatin1String("-x509"), QLatin1String("-newkey"),
                    QLatin1String("rsa:2048"), QLatin1String("-nodes"), QLatin1String("-days"),
                    QLatin1String("2"), QLatin1String("-subj"), QLatin1String("/CN=127.0.0.1"),
                    QLatin1String("-addext"), QLatin1String("subjectAltName=IP:127.0.0.1"),
                    QLatin1String("-keyout"), certificate.keyPath, QLatin1String("-out"),
                    certificate.certificatePath });
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit
            || openssl.exitCode() != 0) {
        // errorString() covers an openssl that could not be started or timed out; the merged
        // output covers one that ran and complained.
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
    // Asks the process to end first and kills it only after ten seconds, so a server normally gets
    // to shut down in order. Without a process the method does nothing, which lets launch() and
    // the destructor call it at any time.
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
    // A retry reuses this object, so the process of the previous try has to be gone first.
    stop();
    m_process.reset(new QProcess);
    // Servers may complain on either channel; merging them lets the one readAll() below pick up
    // both.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setWorkingDirectory(m_folder);
    m_process->start(program, arguments);
    if (!m_process->waitForStarted(10000)) {
        m_errorString = program + QLatin1String(": ") + m_process->errorString();
        m_process.reset();
        return false;
    }

    // One deadline of 20 seconds covers all ports together, not each of them. An empty port list
    // skips the wait, and success then means only that the process started.
    const QDeadlineTimer deadline(20000);
    for (const quint16 port : ports) {
        forever {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(1000))
                break;
            // Doubles as the pause between two probes.
            if (m_process->waitForFinished(50) || deadline.hasExpired()) {
                // The output has to be read before stop(), which destroys the process object along
                // with its buffer.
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
    // Made absolute because the process runs with the folder as its working directory, where a
    // relative path would resolve a second time.
    const QByteArray folder = QDir(this->folder()).absolutePath().toUtf8();
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        m_ports.clear();
        // Starts from the caller's text on every try, since the replacements below use up the
        // placeholders.
        QByteArray directives = httpDirectives;
        for (int i = 0; i < portCount; ++i) {
            quint16 port = freePort();
            // freePort() releases each port at once, so it may offer the same one again; two
            // servers of one config must not share it.
            while (m_ports.contains(port))
                port = freePort();
            m_ports.append(port);
            // With port 40001 picked first, "@PORT0@" becomes "40001". The closing @ keeps @PORT1@
            // from matching inside @PORT10@.
            directives.replace("@PORT" + QByteArray::number(i) + '@', QByteArray::number(port));
        }
        directives.replace("@FOLDER@", folder);

        // "daemon off" and "master_process off" keep nginx in the very process that launch()
        // started, so stop() ends all of it. The temp paths point into the folder because the
        // built-in ones may not be writable. An access log line reads like: 40001 "GET /a
        // HTTP/1.1" 401 "-", with the Authorization header last.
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
        // -e names the error log for the time before the config is read, so early complaints land
        // in the same file.
        if (launch(QLatin1String("nginx"),
                   { QLatin1String("-p"), QString::fromUtf8(folder), QLatin1String("-e"),
                     QString::fromUtf8(folder) + QLatin1String("/error.log"),
                     QLatin1String("-c"), configPath },
                   m_ports)) {
            return true;
        }
        // Only a port conflict is worth another try; another failure would come back with new
        // ports. The error text from launch() stays in place.
        if (!readFile(QLatin1String("error.log")).contains("Address already in use"))
            return false;
    }
    return false;
}

QByteArray NginxServer::accessLog() const
{
    // nginx runs as one process that handles its events in turn and logs a request in the
    // same step that sends its last byte. Once it has answered one more request, every
    // request a client saw answered before is logged.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port());
    if (probe.waitForConnected(5000)) {
        // An HTTP/1.0 request without keep-alive makes nginx close the connection after its
        // answer, which ends the read loop below without waiting for the timeout. The probe is a
        // request like any other, so it can show up in the returned log as well.
        probe.write("GET /.pakwright-log-probe HTTP/1.0\r\n\r\n");
        while (probe.waitForReadyRead(5000))
            probe.readAll();
    }
    return readFile(QLatin1String("access.log"));
}

QString NginxServer::url(const QString &path, int index, const QString &scheme) const
{
    return QString::fromLatin1("%1://127.0.0.1:%2%3").arg(scheme).arg(port(index)).arg(path);
}

bool XvfbServer::start()
{
    // -displayfd picks a free display and names it on standard output once it accepts clients.
    if (!launch(QLatin1String("Xvfb"), { QLatin1String("-displayfd"), QLatin1String("1"),
                                         QLatin1String("-nolisten"), QLatin1String("tcp"),
                                         QLatin1String("-screen"), QLatin1String("0"),
                                         QLatin1String("1024x768x24") }, {})) {
        return false;
    }
    // The number must fill a whole line. "warning\n12\n" gives display ":12", while a half-read
    // "1" with no newline yet does not match, and warnings from the merged error channel are
    // passed over.
    const QRegularExpression number(QLatin1String("(?:^|\\n)(\\d+)\\n"));
    QByteArray output;
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // The result does not matter: the short wait only paces the loop, so that the deadline and
        // the process state are looked at again.
        process()->waitForReadyRead(200);
        output += process()->readAll();
        const QRegularExpressionMatch match = number.match(QString::fromLocal8Bit(output));
        if (match.hasMatch()) {
            m_display = QLatin1Char(':') + match.captured(1);
            return true;
        }
        // Tested after the match, so a number printed just before the process ended is still
        // found.
        if (process()->state() == QProcess::NotRunning)
            break;
    }
    // The text comes from output, as the loop has already drained the process buffer.
    setErrorString(QLatin1String("Xvfb did not come up: ") + QString::fromLocal8Bit(output));
    stop();
    return false;
}

bool TinyProxy::start(const QByteArray &user, const QByteArray &password)
{
    const QByteArray folder = QDir(this->folder()).absolutePath().toUtf8();
    // An empty user leaves the BasicAuth line out, so the proxy asks for no login.
    const QByteArray authentication = user.isEmpty()
            ? QByteArray() : "BasicAuth " + user + ' ' + password + '\n';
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
                                  "Allow 127.0.0.1\n" + authentication;
        const QString configPath = QString::fromUtf8(folder) + QLatin1String("/tinyproxy.conf");
        if (!writeFile(configPath, config)) {
            setErrorString(QLatin1String("Cannot write ") + configPath);
            return false;
        }
        // -d keeps tinyproxy in the foreground; otherwise it would detach and stop() would hold a
        // process that had already ended.
        if (launch(QLatin1String("tinyproxy"), { QLatin1String("-d"), QLatin1String("-c"),
                                                 configPath }, { m_port })) {
            return true;
        }
        // The conflict may be reported in the log file or on the process output, which launch()
        // put into the error text, so both are searched.
        if (!log().contains("Address already in use") && !errorString().contains("in use"))
            return false;
    }
    return false;
}

bool FtpServer::start(const QString &root)
{
    const QByteArray folder = QDir(this->folder()).absolutePath().toUtf8();
    // vsftpd wants an empty folder it may chroot into.
    const QString empty = QString::fromUtf8(folder) + QLatin1String("/empty");
    if (!QDir().mkpath(empty)) {
        setErrorString(QLatin1String("Cannot create ") + empty);
        return false;
    }
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        m_port = freePort();
        // "background=NO" keeps vsftpd in the started process, and "run_as_launching_user=YES"
        // lets it run without root. Only anonymous logins are accepted, and nothing can be
        // written. Transfers go to vsftpd.log because xferlog_std_format is off.
        const QByteArray config = "listen=YES\n"
                                  "listen_ipv6=NO\n"
                                  "listen_address=127.0.0.1\n"
                                  "listen_port=" + QByteArray::number(m_port) + "\n"
                                  "background=NO\n"
                                  "run_as_launching_user=YES\n"
                                  "seccomp_sandbox=NO\n"
                                  "anonymous_enable=YES\n"
                                  "no_anon_password=YES\n"
                                  "anon_root=" + QDir(root).absolutePath().toUtf8() + "\n"
                                  "local_enable=NO\n"
                                  "write_enable=NO\n"
                                  "secure_chroot_dir=" + empty.toUtf8() + "\n"
                                  "pasv_enable=YES\n"
                                  "pasv_address=127.0.0.1\n"
                                  "xferlog_enable=YES\n"
                                  "xferlog_std_format=NO\n"
                                  "vsftpd_log_file=" + folder + "/vsftpd.log\n";
        const QString configPath = QString::fromUtf8(folder) + QLatin1String("/vsftpd.conf");
        if (!writeFile(configPath, config)) {
            setErrorString(QLatin1String("Cannot write ") + configPath);
            return false;
        }
        // Every failed launch leads to another try here, whatever its cause, so a lasting problem
        // is reported only after the last one.
        if (launch(QLatin1String("vsftpd"), { configPath }, { m_port }))
            return true;
    }
    return false;
}

QString FtpServer::url(const QString &path) const
{
    return QString::fromLatin1("ftp://127.0.0.1:%1%2").arg(m_port).arg(path);
}

const char SiteRealm[] = "Pakwright Test";
// The realm is put between double quotes in the nginx config, so it may hold tags but no double
// quote.
const char MarkupRealm[] = "<b>Pakwright</b> test";

namespace {

bool writeSitePasswords(const NginxServer &nginx)
{
    // The {PLAIN} prefix makes nginx compare the password as written, without a hash. The file
    // lies beside www, not in it, so the site does not serve it.
    return TestSupport::writeFile(nginx.folder() + QLatin1String("/htpasswd"),
                                  "user:{PLAIN}right\n");
}

QByteArray secretLocation(const QByteArray &path = "/secret/",
                          const QByteArray &realm = SiteRealm)
{
    // A prefix location, so the login covers everything below the path. @FOLDER@ stays in the text
    // until NginxServer::start() replaces it.
    return "location " + path + " { auth_basic \"" + realm
            + "\"; auth_basic_user_file @FOLDER@/htpasswd; }\n";
}

// The limit counts per connection in bytes per second: a file of 100 KiB takes about five seconds.
const char SlowLocation[] = " location /slow/ { limit_rate 20k; }\n";

} // namespace

bool startStaticSite(NginxServer *nginx, const QByteArray &extraLocations)
{
    if (!QDir().mkpath(nginx->folder() + QLatin1String("/www")) || !writeSitePasswords(*nginx))
        return false;
    // The extra locations go in before the placeholders are replaced, so they may use @PORT0@ and
    // @FOLDER@ themselves.
    return nginx->start("server {\n listen 127.0.0.1:@PORT0@;\n root @FOLDER@/www;\n"
                        + QByteArray(SlowLocation) + extraLocations + secretLocation()
                        + secretLocation("/marked/", MarkupRealm) + "}\n");
}

bool startRedirectSite(NginxServer *nginx, const Certificate &certificate, const QByteArray &final,
                       const QByteArray &big, const QByteArray &extraLocations)
{
    const QString www = nginx->folder() + QLatin1String("/www");
    // The same bytes lie at an open and at a protected path, so a redirect can end at either with
    // equal contents.
    if (!TestSupport::writeFile(www + QLatin1String("/final.bin"), final)
            || !TestSupport::writeFile(www + QLatin1String("/secret/final.bin"), final)
            || !TestSupport::writeFile(www + QLatin1String("/slow/big.bin"), big)
            || !writeSitePasswords(*nginx)) {
        return false;
    }

    // Each hop points to the one below it: /hop3 goes to /hop2, /hop1 and then /final.bin, which
    // is three redirects, and /hop11 takes eleven. The "=" makes each location an exact match.
    QByteArray hops = "location = /hop1 { return 301 /final.bin; }\n";
    for (int i = 2; i <= 11; ++i) {
        hops += "location = /hop" + QByteArray::number(i) + " { return 301 /hop"
                + QByteArray::number(i - 1) + "; }\n";
    }
    const QByteArray secret = secretLocation();
    // Three servers share one root: plain HTTP on port 0, a second plain one on port 1 and TLS on
    // port 2. /toother therefore changes only the port, /upgrade moves from http to https and
    // /tohttp goes back down. nginx does not start if it cannot load the certificate files.
    const QByteArray config =
            "server {\n listen 127.0.0.1:@PORT0@;\n root @FOLDER@/www;\n"
            " location = /tofile { return 301 file:///etc/passwd; }\n"
            " location = /toother { return 301 http://127.0.0.1:@PORT1@/secret/final.bin; }\n"
            " location = /upgrade { return 301 https://127.0.0.1:@PORT2@/secret/final.bin; }\n"
            + QByteArray(SlowLocation) + extraLocations + hops + secret + "}\n"
            "server {\n listen 127.0.0.1:@PORT1@;\n root @FOLDER@/www;\n" + secret + "}\n"
            "server {\n listen 127.0.0.1:@PORT2@ ssl;\n root @FOLDER@/www;\n"
            " ssl_certificate " + certificate.certificatePath.toUtf8() + ";\n"
            " ssl_certificate_key " + certificate.keyPath.toUtf8() + ";\n"
            " location = /tohttp { return 301 http://127.0.0.1:@PORT0@/final.bin; }\n"
            " location = /tofile { return 301 file:///etc/passwd; }\n"
            + secret + "}\n";
    // The count has to cover the highest @PORT@ index above; a placeholder beyond it would stay in
    // the config as text.
    return nginx->start(config, 3);
}

} // namespace NetFixtures

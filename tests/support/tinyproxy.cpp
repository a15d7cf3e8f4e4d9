#include "tinyproxy.h"

#include <QFile>
#include <QOperatingSystemVersion>
#include <QStandardPaths>

#include "sockets.h"
#include "test_certificates.h"

#include <stdexcept>

const char* real_proxy_missing()
{
    // The Windows build runs under Wine, which starts Windows programs only.
    if (QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows)
        return "Windows build under Wine: tinyproxy, the real proxy of these tests, is a Linux program "
               "that a Windows program cannot start";
    return nullptr;
}

int free_local_port()
{
    start_sockets();
    const int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket_fd < 0)
        throw std::runtime_error("no socket for a free port");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close_socket(socket_fd);
    if (port == 0)
        throw std::runtime_error("no free port on 127.0.0.1");
    return port;
}

TinyProxy::TinyProxy(std::optional<SignIn> sign_in, int port)
    : sign_in_(std::move(sign_in)), port_(port ? port : free_local_port())
{
    const QString log_file = folder_.filePath("tinyproxy.log");
    QString configuration = QString("Port %1\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\n"
                                    "LogFile \"%2\"\nLogLevel Info\n")
                                .arg(port_)
                                .arg(log_file);
    if (sign_in_)
        configuration += QString("BasicAuth %1 %2\n")
                             .arg(QString::fromStdString(sign_in_->user), QString::fromStdString(sign_in_->password));
    QFile file(folder_.filePath("tinyproxy.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(configuration.toUtf8()) < 0)
        throw std::runtime_error("could not write tinyproxy's configuration");
    file.close();

    // In the foreground (-d), so that it ends with the test.
    daemon_ = std::make_unique<TestDaemon>("tinyproxy", QStringList{"-d", "-c", file.fileName()}, log_file,
                                           "Accepting connections", "tinyproxy on port " + std::to_string(port_));
}

std::string TinyProxy::url() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string TinyProxy::url_with_sign_in() const
{
    if (!sign_in_)
        return url();
    return "http://" + sign_in_->user + ":" + sign_in_->password + "@127.0.0.1:" + std::to_string(port_);
}

std::string TinyProxy::log() const
{
    QFile file(folder_.filePath("tinyproxy.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

int TinyProxy::connections_to(int server_port) const
{
    const std::string text = log();
    const std::string line = "opensock: opening connection to 127.0.0.1:" + std::to_string(server_port) + "\n";
    int count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
        ++count;
    return count;
}

const char* tls_front_missing()
{
    if (const char* missing = real_proxy_missing())
        return missing;
    if (QStandardPaths::findExecutable("stunnel4").isEmpty() || QStandardPaths::findExecutable("openssl").isEmpty())
        return "stunnel4 and openssl, which serve a proxy over TLS, are not installed";
    return nullptr;
}

TlsFront::TlsFront(int proxy_port, Certificate certificate) : port_(free_local_port())
{
    const TestCertificates shown = certificate == Certificate::self_signed
                                       ? self_signed_certificate(folder_.path().toStdString())
                                       : test_certificates();
    const QString log_file = folder_.filePath("stunnel.log");
    const QString configuration = QString("foreground = yes\npid =\noutput = %1\ndebug = 5\n[proxy]\n"
                                          "accept = 127.0.0.1:%2\nconnect = 127.0.0.1:%3\ncert = %4\nkey = %5\n")
                                      .arg(log_file)
                                      .arg(port_)
                                      .arg(proxy_port)
                                      .arg(QString::fromStdString(shown.certificate_file),
                                           QString::fromStdString(shown.key_file));
    QFile file(folder_.filePath("stunnel.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(configuration.toUtf8()) < 0)
        throw std::runtime_error("could not write stunnel's configuration");
    file.close();
    daemon_ = std::make_unique<TestDaemon>("stunnel4", QStringList{file.fileName()}, log_file,
                                           "Configuration successful", "stunnel on port " + std::to_string(port_));
}

std::string TlsFront::url() const
{
    return "https://127.0.0.1:" + std::to_string(port_);
}

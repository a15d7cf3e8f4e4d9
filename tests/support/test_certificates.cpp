#include "test_certificates.h"

#include "settings.h"

#include <QProcess>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

// Both keys on the P-256 curve: quick to make, and spoken by every TLS library.
const QStringList new_key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1"};

void run_openssl(const QStringList& arguments)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start("openssl", arguments);
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        throw std::runtime_error("openssl could not make the test certificates: " +
                                 openssl.readAll().toStdString());
}

TestCertificates make_certificates(const QTemporaryDir& folder)
{
    if (!folder.isValid())
        throw std::runtime_error("no temporary folder for the test certificates");
    const QString ca = folder.filePath("ca.pem");
    const QString ca_key = folder.filePath("ca-key.pem");
    const QString certificate = folder.filePath("server.pem");
    const QString key = folder.filePath("server-key.pem");
    run_openssl(QStringList{"req", "-x509"} + new_key +
                QStringList{"-subj", "/CN=Quorvel test CA", "-keyout", ca_key, "-out", ca});
    run_openssl(QStringList{"req", "-x509"} + new_key +
                QStringList{"-subj", "/CN=127.0.0.1", "-CA", ca, "-CAkey", ca_key, "-addext",
                            "subjectAltName=IP:127.0.0.1", "-addext", "basicConstraints=critical,CA:FALSE",
                            "-keyout", key, "-out", certificate});
    return {ca.toStdString(), certificate.toStdString(), key.toStdString()};
}

}  // namespace

TestCertificates self_signed_certificate(const std::string& folder)
{
    const QString key = QString::fromStdString(folder + "/self-signed-key.pem");
    const QString certificate = QString::fromStdString(folder + "/self-signed.pem");
    run_openssl(QStringList{"req", "-x509"} + new_key +
                QStringList{"-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out",
                            certificate});
    return {std::string(), certificate.toStdString(), key.toStdString()};
}

const TestCertificates& test_certificates()
{
    static const QTemporaryDir folder;
    static const TestCertificates certificates = make_certificates(folder);
    return certificates;
}

std::string ca_file_from_ssl_cert_file()
{
    const QByteArray before = qgetenv("SSL_CERT_FILE");
    qputenv("SSL_CERT_FILE", QByteArray::fromStdString(test_certificates().ca_file));
    const std::string ca_file = Settings::from_environment().ca_file;
    if (before.isNull())
        qunsetenv("SSL_CERT_FILE");
    else
        qputenv("SSL_CERT_FILE", before);
    return ca_file;
}

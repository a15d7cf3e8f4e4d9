/*
 * Builds a throwaway Kerberos realm by writing two configuration files, running MIT's admin tools
 * over them, starting a KDC and signing a user in. The steps depend on each other: the tools and
 * the KDC find their files through environment variables, so these are set before the first
 * program starts. The folder, the KDC process and the saved variables belong to the object, and
 * its destructor ends the KDC and puts the saved variables back.
 */
#include "kerberos_realm.h"

#include "tinyproxy.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <stdexcept>

namespace {

const char* const kdc_password = "Quorvel-KDC-master-1f3a";
const char* const alice_password = "Alice-Pass-7c21";

// A null array means the variable was not set, which differs from set but empty: the first is
// unset again, the second is put back as an empty value.
void restore(const char* name, const QByteArray& before)
{
    if (before.isNull())
        qunsetenv(name);
    else
        qputenv(name, before);
}

}  // namespace

const char* KerberosRealm::missing()
{
    for (const char* program : {"krb5kdc", "kdb5_util", "kadmin.local", "kinit"})
        if (QStandardPaths::findExecutable(program, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}).isEmpty())
            return "MIT Kerberos' KDC and kinit (krb5-kdc, krb5-admin-server, krb5-user) are not installed";
    return nullptr;
}

KerberosRealm::KerberosRealm()
    : config_before_(qgetenv("KRB5_CONFIG")), cache_before_(qgetenv("KRB5CCNAME"))
{
    const int port = free_local_port();
    const QString dir = folder_.path();
    // No name is looked up or canonicalised: the proxy's principal is the name in its URL.
    write("krb5.conf", QString("[libdefaults]\n default_realm = %1\n dns_lookup_kdc = false\n dns_lookup_realm = false\n"
                               " rdns = false\n dns_canonicalize_hostname = false\n udp_preference_limit = 1\n"
                               "[realms]\n %1 = {\n  kdc = 127.0.0.1:%2\n }\n[domain_realm]\n localhost = %1\n")
                           .arg(realm)
                           .arg(port));
    write("kdc.conf", QString("[kdcdefaults]\n kdc_ports = %2\n kdc_tcp_ports = %2\n[realms]\n %1 = {\n"
                              "  database_name = %3/principal\n  key_stash_file = %3/stash\n  acl_file = %3/kadm5.acl\n"
                              " }\n[logging]\n kdc = FILE:%3/kdc.log\n")
                          .arg(realm)
                          .arg(port)
                          .arg(dir));
    write("kadm5.acl", "");
    qputenv("KRB5_CONFIG", (dir + "/krb5.conf").toUtf8());
    qputenv("KRB5_KDC_PROFILE", (dir + "/kdc.conf").toUtf8());
    qputenv("KRB5CCNAME", ("FILE:" + dir + "/alice.cache").toUtf8());

    // -s stashes the master key in a file, from which the KDC later opens the database without
    // asking for a password.
    run("kdb5_util", {"create", "-s", "-r", realm, "-P", kdc_password});
    run("kadmin.local", {"-r", realm, "-q", QString("addprinc -pw %1 %2").arg(alice_password, user)});
    run("kadmin.local", {"-r", realm, "-q", "addprinc -randkey HTTP/localhost"});
    // -norandkey exports the key as it stands; a plain ktadd would first replace it with a new
    // one.
    run("kadmin.local", {"-r", realm, "-q", "ktadd -k " + proxy_keytab() + " -norandkey HTTP/localhost"});

    // -n keeps the KDC in the foreground, so the process started here is the one silence_kdc()
    // signals.
    kdc_ = std::make_unique<TestDaemon>("krb5kdc", QStringList{"-n", "-r", realm}, dir + "/kdc.log",
                                        "commencing operation", "the KDC");
    // kinit comes last, as it needs both the principal and a KDC that answers.
    run("kinit", {user}, QByteArray(alice_password) + "\n");
}

KerberosRealm::~KerberosRealm()
{
    // A stopped KDC would not see the signal that ends it.
    if (kdc_process_ != 0)
        QProcess::execute("kill", {"-CONT", QString::number(kdc_process_)});
    kdc_.reset();
    restore("KRB5_CONFIG", config_before_);
    restore("KRB5CCNAME", cache_before_);
    qunsetenv("KRB5_KDC_PROFILE");
}

void KerberosRealm::change_proxy_key() const
{
    run("kadmin.local", {"-r", realm, "-q", "cpw -randkey HTTP/localhost"});
}

std::string KerberosRealm::kdc_log() const
{
    QFile log(folder_.filePath("kdc.log"));
    return log.open(QIODevice::ReadOnly) ? log.readAll().toStdString() : std::string();
}

void KerberosRealm::silence_kdc()
{
    // Zero or a negative number would make kill address a whole process group, so it is rejected
    // first.
    kdc_process_ = kdc_->program_id();
    if (kdc_process_ <= 0 || QProcess::execute("kill", {"-STOP", QString::number(kdc_process_)}) != 0)
        throw std::runtime_error("the KDC could not be stopped");
}

void KerberosRealm::write(const QString& name, const QString& text) const
{
    QFile file(folder_.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
        throw std::runtime_error(("could not write " + name).toStdString());
}

void KerberosRealm::run(const QString& program, const QStringList& arguments, const QByteArray& input) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!input.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    // A program that cannot start, runs past 30 seconds, crashes or returns nonzero ends in the
    // same exception, with its merged output as the reason.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error((program + " failed: " + process.readAll()).toStdString());
}

#pragma once

#include "test_daemon.h"

#include <QTemporaryDir>

#include <memory>
#include <string>

// A Kerberos realm for one test, made from nothing: MIT's KDC on 127.0.0.1 with a database, a
// configuration and a credential cache in a temporary folder of its own, a proxy's service
// principal (HTTP/localhost) and a user, alice, whose ticket kinit gets. While it lives,
// KRB5_CONFIG and KRB5CCNAME point into the folder, so that GSS-API in this process and its
// children signs in with that ticket; nothing of the machine's Kerberos is read or changed.
class KerberosRealm {
public:
    static constexpr const char* realm = "CORP.TEST";
    static constexpr const char* user = "alice";

    KerberosRealm();  // throws std::runtime_error when a step fails
    ~KerberosRealm();
    KerberosRealm(const KerberosRealm&) = delete;
    KerberosRealm& operator=(const KerberosRealm&) = delete;

    // Why this machine cannot make one (MIT's KDC and kinit not installed), or null.
    static const char* missing();

    // The realm's configuration, as a client or a server reads it (KRB5_CONFIG).
    QString config_file() const { return folder_.filePath("krb5.conf"); }
    // The keytab of the proxy's principal, as its administrator exports it.
    QString proxy_keytab() const { return folder_.filePath("proxy.keytab"); }
    // Gives the proxy's principal a new key, which the exported keytab lacks: a proxy whose
    // keytab is out of date.
    void change_proxy_key() const;
    // The KDC's own log: the tickets it gave, and to whom.
    std::string kdc_log() const;
    // The KDC stops answering, as one behind a dead link: its sockets stay open, and what is
    // sent to them waits.
    void silence_kdc();

private:
    void write(const QString& name, const QString& text) const;
    void run(const QString& program, const QStringList& arguments, const QByteArray& input = {}) const;

    QTemporaryDir folder_;
    qint64 kdc_process_ = 0;
    std::unique_ptr<TestDaemon> kdc_;
    QByteArray config_before_;
    QByteArray cache_before_;
};

/*
 * Drives the openssl command line to build a small certificate authority on disk and then hands
 * its output back as Qt objects. One folder holds all the state: makeAuthority() lays down the
 * records, the configuration and the authority's key, and each issue() reads and updates them, so
 * makeAuthority() has to succeed first. The making methods return an error text that is empty on
 * success, and certificate() and key() then load the files by the same name that was passed to
 * make them.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

// Certificates for TLS servers of a test, made when the test runs with the
// openssl tool in a folder of the test's own: an authority of its own (to be
// trusted through SSL_CERT_FILE), server certificates that it signs, valid
// now or at given dates, and self-signed ones.  EC keys: quick to make.
class TestCertificates
{
public:
    explicit TestCertificates(const QString &folder)
        : m_dir(folder)
    {}

    // Empty on success, else what went wrong.
    QString makeAuthority()
    {
        // Creates the test's folder too when it is missing, since mkpath makes every parent.
        // openssl ca puts its own copy of each signed certificate in "issued".
        if (!m_dir.mkpath(QStringLiteral("issued")))
            return QStringLiteral("cannot make ") + m_dir.filePath(QStringLiteral("issued"));
        QFile index(m_dir.filePath(QStringLiteral("index.txt")));
        QFile serial(m_dir.filePath(QStringLiteral("serial")));
        // openssl ca needs both records to exist: an empty index means nothing has been issued,
        // and the serial is read as hexadecimal, so the first certificate gets 1000 and the next
        // 1001. Truncating makes a repeated call start over, with a new authority key as well. The
        // serial's text is flushed when the QFile goes out of scope, before issue() can need it.
        if (!index.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            !serial.open(QIODevice::WriteOnly | QIODevice::Truncate) || serial.write("1000\n") < 0)
            return QStringLiteral("cannot write the authority's records");
        QFile config(m_dir.filePath(QStringLiteral("ca.cnf")));
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QStringLiteral("cannot write ca.cnf");
        // The path is written as absolute, so $dir holds whatever directory openssl runs in. The
        // policy asks for a common name alone, unique_subject = no lets one name be issued more
        // than once, and copy_extensions = none means extensions come from issue()'s own file, not
        // from the request.
        config.write("[ca]\ndefault_ca = test_ca\n"
                     "[test_ca]\ndir = " +
                     QFile::encodeName(m_dir.absolutePath()) +
                     "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir/issued\n"
                     "serial = $dir/serial\ncertificate = $dir/ca.pem\n"
                     "private_key = $dir/ca.key\ndefault_md = sha256\ndefault_days = 30\n"
                     "policy = any_name\ncopy_extensions = none\nunique_subject = no\n"
                     "[any_name]\ncommonName = supplied\n");
        config.close();
        // -nodes leaves the key unencrypted, so neither this run nor a later signing stops to ask
        // for a passphrase.
        return openssl(
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
             QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
             QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), path(QStringLiteral("ca.key")), QStringLiteral("-out"),
             path(QStringLiteral("ca.pem")), QStringLiteral("-days"), QStringLiteral("30"),
             QStringLiteral("-subj"), QStringLiteral("/CN=Sorvane Test Authority"),
             QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
             QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    }

    // A server certificate <name>.pem with key <name>.key for the host
    // names and addresses given ("DNS:localhost", "IP:127.0.0.1"), signed by
    // the authority; start and end as openssl ca takes them
    // (YYYYMMDDHHMMSSZ), or from now for 30 days.
    QString issue(const QString &name, const QStringList &hosts, const QString &start = {},
                  const QString &end = {})
    {
        // The name serves as file name and as common name, so it must suit both: a slash would
        // point into another folder and start a new field in -subj.
        const QString key = path(name + QStringLiteral(".key"));
        const QString request = path(name + QStringLiteral(".csr"));
        const QString extensions = path(name + QStringLiteral(".ext"));
        QFile file(extensions);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QStringLiteral("cannot write ") + extensions;
        file.write("[server]\nbasicConstraints = critical,CA:FALSE\n"
                   "keyUsage = critical,digitalSignature,keyEncipherment\n"
                   "extendedKeyUsage = serverAuth\nsubjectAltName = " +
                   hosts.join(QLatin1Char(',')).toLatin1() + "\n");
        // Flushes the text to disk; the QFile lives until the method returns, but openssl reads
        // the file before that.
        file.close();
        QString failed =
            openssl({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                     QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                     QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                     QStringLiteral("-keyout"), key, QStringLiteral("-out"), request,
                     QStringLiteral("-subj"), QStringLiteral("/CN=") + name});
        if (!failed.isEmpty())
            return failed;
        // -batch signs without asking for confirmation, which nobody would answer here, and
        // -notext keeps the readable dump out of the .pem.
        QStringList arguments{QStringLiteral("ca"),
                              QStringLiteral("-batch"),
                              QStringLiteral("-notext"),
                              QStringLiteral("-config"),
                              path(QStringLiteral("ca.cnf")),
                              QStringLiteral("-extfile"),
                              extensions,
                              QStringLiteral("-extensions"),
                              QStringLiteral("server"),
                              QStringLiteral("-in"),
                              request,
                              QStringLiteral("-out"),
                              path(name + QStringLiteral(".pem"))};
        // Each date is optional by itself: without a start the certificate is valid from now, so
        // one that has already expired needs both.
        if (!start.isEmpty())
            arguments << QStringLiteral("-startdate") << start;
        if (!end.isEmpty())
            arguments << QStringLiteral("-enddate") << end;
        return openssl(arguments);
    }

    // A certificate that signs itself, for the hosts given, as issue() has.
    QString makeSelfSigned(const QString &name, const QStringList &hosts)
    {
        // Bypasses the authority's records, so no serial is used up, but the folder must already
        // exist.
        return openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                        QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                        QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                        QStringLiteral("-keyout"), path(name + QStringLiteral(".key")),
                        QStringLiteral("-out"), path(name + QStringLiteral(".pem")),
                        QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                        QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
                        QStringLiteral("subjectAltName=") + hosts.join(QLatin1Char(','))});
    }

    // The authority's certificate, for SSL_CERT_FILE.
    QString authorityFile() const { return path(QStringLiteral("ca.pem")); }
    // Null when the file cannot be opened or holds no certificate.
    QSslCertificate certificate(const QString &name) const
    {
        QFile file(path(name + QStringLiteral(".pem")));
        return file.open(QIODevice::ReadOnly) ? QSslCertificate(&file) : QSslCertificate();
    }
    QSslKey key(const QString &name) const
    {
        // The algorithm must match the keys made above: QSslKey does not detect it, and another
        // value would give a null key.
        QFile file(path(name + QStringLiteral(".key")));
        return file.open(QIODevice::ReadOnly) ? QSslKey(&file, QSsl::Ec) : QSslKey();
    }

private:
    QString path(const QString &file) const { return m_dir.filePath(file); }

    static QString openssl(const QStringList &arguments)
    {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), arguments);
        // waitForFinished() is also false when the tool could not be started or runs past 60
        // seconds. The exit status is checked before the code because the code means nothing after
        // a crash.
        if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
            openssl.exitCode() != 0)
            return QStringLiteral("openssl %1 failed: %2")
                .arg(arguments.first(), QString::fromLocal8Bit(openssl.readAllStandardError()));
        return {};
    }

    QDir m_dir;
};

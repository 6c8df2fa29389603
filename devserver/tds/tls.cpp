#include "tls.h"

#include "bytes.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devserver::tds {

namespace {

std::string sslErrors()
{
    std::string text;
    while (const unsigned long e = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(e, buffer, sizeof buffer);
        text += (text.empty() ? "" : "; ") + std::string(buffer);
    }
    return text.empty() ? std::string("unknown TLS error") : text;
}

struct SelfSigned
{
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    SelfSigned() = default;
    SelfSigned(const SelfSigned &) = delete;
    SelfSigned &operator=(const SelfSigned &) = delete;
    ~SelfSigned()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

// A certificate like the fallback certificate SQL Server 2016 and later make at each start when
// none is configured: self-signed, named SSL_Self_Signed_Fallback, an RSA key of 2048 bits, signed
// with SHA-256. Clients that check no certificate (FreeTDS by default) accept it as they accept
// SQL Server's own.
bool makeSelfSigned(SelfSigned &made, std::string &error)
{
    made.key = EVP_RSA_gen(2048);
    made.cert = X509_new();
    bool ok = made.key && made.cert;
    if (ok) {
        X509 *cert = made.cert;
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), long(::time(nullptr)));
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
        X509_set_pubkey(cert, made.key);
        X509_NAME *name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>("SSL_Self_Signed_Fallback"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        ok = X509_sign(cert, made.key, EVP_sha256()) > 0;
    }
    if (!ok)
        error = "cannot make a self-signed certificate: " + sslErrors();
    return ok;
}

} // namespace

std::unique_ptr<TlsContext> TlsContext::create(const std::string &certFile, const std::string &keyFile,
                                               std::string &error)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        error = sslErrors();
        return nullptr;
    }
    std::unique_ptr<TlsContext> context(new TlsContext(ctx));
    // TLS 1.2 at most, as SQL Server speaks it inside TDS 7.x; no session tickets, which would
    // arrive after the handshake where a login-only client no longer reads TLS; no renegotiation,
    // so that reading a record never has to answer one.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // The groups for the key exchange in the order Windows offers them since Windows Server 2016,
    // the server's order first, as Schannel chooses.
    SSL_CTX_set1_groups_list(ctx, "X25519:P-256:P-384");
    SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
    if (certFile.empty() && keyFile.empty()) {
        SelfSigned made;
        if (!makeSelfSigned(made, error))
            return nullptr;
        if (SSL_CTX_use_certificate(ctx, made.cert) != 1 || SSL_CTX_use_PrivateKey(ctx, made.key) != 1) {
            error = "cannot use the self-signed certificate: " + sslErrors();
            return nullptr;
        }
    } else if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
               SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
               SSL_CTX_check_private_key(ctx) != 1) {
        error = "cannot use the certificate " + certFile + " with the key " + keyFile + ": " + sslErrors();
        return nullptr;
    }
    return context;
}

bool writeSelfSignedCertificate(const std::string &file, std::string &error)
{
    SelfSigned made;
    if (!makeSelfSigned(made, error))
        return false;
    // The private key is in it: readable by its owner only, also when the file was there before.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FILE *out = fd >= 0 && ::fchmod(fd, 0600) == 0 ? ::fdopen(fd, "w") : nullptr;
    if (!out) {
        if (fd >= 0)
            ::close(fd);
        error = "cannot write " + file + ": " + std::strerror(errno);
        return false;
    }
    const bool written = PEM_write_PrivateKey(out, made.key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                         PEM_write_X509(out, made.cert) == 1;
    if (std::fclose(out) != 0 || !written) {
        error = "cannot write " + file + ": " + (written ? std::string(std::strerror(errno)) : sslErrors());
        return false;
    }
    return true;
}

TlsContext::~TlsContext()
{
    SSL_CTX_free(m_ctx);
}

size_t TlsChannel::recordBodyLength(const char *header)
{
    const auto type = uint8_t(header[0]);
    // change_cipher_spec, alert, handshake, application_data
    if (type < 20 || type > 23 || uint8_t(header[1]) != 3)
        throw ProtocolError("not a TLS record where TLS was agreed");
    const size_t length = (size_t(uint8_t(header[3])) << 8) | uint8_t(header[4]);
    if (length > MaxRecordBody)
        throw ProtocolError("TLS record of " + std::to_string(length) + " bytes, above the limit of " +
                            std::to_string(MaxRecordBody));
    return length;
}

TlsChannel::~TlsChannel()
{
    if (m_ssl)
        SSL_free(m_ssl); // frees both BIOs
}

bool TlsChannel::start(const TlsContext &context, Scope scope)
{
    std::lock_guard lock(m_mutex);
    m_ssl = SSL_new(context.handle());
    if (!m_ssl)
        return false;
    m_in = BIO_new(BIO_s_mem());
    m_out = BIO_new(BIO_s_mem());
    if (!m_in || !m_out) {
        BIO_free(m_in);
        BIO_free(m_out);
        m_in = m_out = nullptr;
        SSL_free(m_ssl);
        m_ssl = nullptr;
        return false;
    }
    SSL_set_bio(m_ssl, m_in, m_out);
    SSL_set_accept_state(m_ssl);
    m_scope = scope;
    m_started.store(true);
    return true;
}

void TlsChannel::drainOutput(std::string &out)
{
    char buffer[16384];
    int n;
    while ((n = BIO_read(m_out, buffer, sizeof buffer)) > 0)
        out.append(buffer, size_t(n));
}

bool TlsChannel::handshakeStep(std::string_view input, std::string &output, std::string &error)
{
    std::lock_guard lock(m_mutex);
    if (!input.empty() && BIO_write(m_in, input.data(), int(input.size())) != int(input.size())) {
        error = "TLS input refused";
        return false;
    }
    const int r = SSL_do_handshake(m_ssl);
    bool ok = true;
    if (r == 1) {
        m_done.store(true);
    } else if (SSL_get_error(m_ssl, r) != SSL_ERROR_WANT_READ) {
        error = "TLS handshake failed: " + sslErrors();
        ok = false;
    }
    ERR_clear_error();
    // What the server says goes out even when the handshake failed: it is the alert.
    drainOutput(output);
    return ok;
}

bool TlsChannel::decrypt(std::string_view record, std::string &plain)
{
    std::lock_guard lock(m_mutex);
    if (BIO_write(m_in, record.data(), int(record.size())) != int(record.size()))
        return false;
    char buffer[16384];
    for (;;) {
        const int r = SSL_read(m_ssl, buffer, sizeof buffer);
        if (r > 0) {
            plain.append(buffer, size_t(r));
            continue;
        }
        const int e = SSL_get_error(m_ssl, r);
        ERR_clear_error();
        return e == SSL_ERROR_WANT_READ; // else close_notify or a broken record
    }
}

bool TlsChannel::encrypt(std::string_view plain, std::string &cipher)
{
    std::lock_guard lock(m_mutex);
    if (SSL_write(m_ssl, plain.data(), int(plain.size())) <= 0) {
        ERR_clear_error();
        return false;
    }
    drainOutput(cipher);
    return true;
}

} // namespace devserver::tds

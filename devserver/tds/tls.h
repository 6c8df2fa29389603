#pragma once
// Encryption as SQL Server does it: the TLS handshake travels inside PRELOGIN messages; after it
// either only the LOGIN7 message arrives in TLS (the client allowed encryption, the server does
// not force it) or everything goes both ways in TLS.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace devserver::tds {

// The server's certificate and key, shared by every connection.
class TlsContext
{
public:
    // From PEM files, or, with both paths empty, a self-signed certificate made now (as SQL
    // Server makes one when none is configured). Null with the reason in error.
    static std::unique_ptr<TlsContext> create(const std::string &certFile, const std::string &keyFile,
                                              std::string &error);
    ~TlsContext();
    SSL_CTX *handle() const { return m_ctx; }

private:
    explicit TlsContext(SSL_CTX *ctx) : m_ctx(ctx) {}
    SSL_CTX *m_ctx;
};

// Makes a self-signed certificate as create() does without files and writes it with its private
// key to file (PEM, readable by its owner only), to be given as both --tls-cert and --tls-key: a
// certificate made once spares every later start the making of a key. False with the reason in
// error.
bool writeSelfSignedCertificate(const std::string &file, std::string &error);

// The TLS of one connection. Records arriving from the client are decrypted by the server's I/O
// thread; the handshake and what goes out are done by the thread serving the connection.
class TlsChannel
{
public:
    enum class Scope
    {
        LoginOnly,
        Everything
    };

    // A record: a 5-byte header (content type, version, length), then at most 2^14 bytes of data
    // and 2,048 of expansion (TLS 1.2, RFC 5246 section 6.2.3).
    static constexpr size_t RecordHeaderSize = 5;
    static constexpr size_t MaxRecordBody = 16384 + 2048;
    // The body length a record header announces. Throws ProtocolError when the header is not one
    // of a TLS record (a content type other than 20 to 23, a version other than 3.x) or announces
    // more than MaxRecordBody bytes.
    static size_t recordBodyLength(const char *header);

    TlsChannel() = default;
    ~TlsChannel();
    TlsChannel(const TlsChannel &) = delete;
    TlsChannel &operator=(const TlsChannel &) = delete;

    // Begins a server-side handshake. False when TLS cannot be set up.
    bool start(const TlsContext &context, Scope scope);
    // Feeds one PRELOGIN message of the handshake; what the server answers is appended to output.
    // False when the handshake failed (reason in error).
    bool handshakeStep(std::string_view input, std::string &output, std::string &error);
    bool started() const { return m_started.load(); }
    bool handshakeDone() const { return m_done.load(); }
    bool handshaking() const { return started() && !handshakeDone(); }
    Scope scope() const { return m_scope; }

    // One whole record (header included): its data is appended to plain. False for a record
    // that does not decrypt, or the client's close_notify.
    bool decrypt(std::string_view record, std::string &plain);
    // Plain bytes to records, appended to cipher. False when TLS refuses.
    bool encrypt(std::string_view plain, std::string &cipher);

private:
    void drainOutput(std::string &out); // with m_mutex held

    std::mutex m_mutex;
    SSL *m_ssl = nullptr;
    BIO *m_in = nullptr;  // ciphertext from the client
    BIO *m_out = nullptr; // ciphertext to the client
    Scope m_scope = Scope::LoginOnly;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_done{false};
};

} // namespace devserver::tds

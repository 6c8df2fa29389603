#pragma once
// TLS as a TDS client speaks it on a bare socket, for the stand-in's tests: the handshake's
// records inside PRELOGIN packets, then records of their own (OpenSSL over memory buffers, so
// that the test sees and chooses every byte).

#include "rawclient.h"

#include <QByteArray>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace tdstest {

class TlsClient
{
public:
    explicit TlsClient(RawClient &client) : m_client(client)
    {
        m_ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_max_proto_version(m_ctx, TLS1_2_VERSION);
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_NONE, nullptr);
        m_ssl = SSL_new(m_ctx);
        m_in = BIO_new(BIO_s_mem());
        m_out = BIO_new(BIO_s_mem());
        SSL_set_bio(m_ssl, m_in, m_out);
        SSL_set_connect_state(m_ssl);
    }
    ~TlsClient()
    {
        SSL_free(m_ssl);
        SSL_CTX_free(m_ctx);
    }
    TlsClient(const TlsClient &) = delete;
    TlsClient &operator=(const TlsClient &) = delete;

    // The groups offered for the key exchange, in the client's order (OpenSSL's list syntax).
    void offerGroups(const char *groups) { SSL_set1_groups_list(m_ssl, groups); }
    // After the handshake: the server's certificate and the group the key exchange used.
    X509 *peerCertificate() const { return SSL_get0_peer_certificate(m_ssl); }
    int negotiatedGroup() const { return SSL_get_negotiated_group(m_ssl); }

    // PRELOGIN asking for encryption (ENCRYPT_ON), and the server's answer read.
    bool preLogin()
    {
        if (!m_client.send(0x12, QByteArray::fromHex("00000b000601001100 01ff0900000000000001")))
            return false;
        bool ok = false;
        m_client.readMessage(&ok);
        return ok;
    }

    // The handshake in PRELOGIN packets; with helloOnly, the client stops after the server's
    // first answer (a handshake left half-way).
    bool handshake(bool helloOnly = false)
    {
        for (;;) {
            const int r = SSL_do_handshake(m_ssl);
            const QByteArray out = pending();
            if (!out.isEmpty() && !m_client.send(0x12, out))
                return false;
            if (r == 1)
                return true;
            if (SSL_get_error(m_ssl, r) != SSL_ERROR_WANT_READ)
                return false;
            bool ok = false;
            const QByteArray answer = m_client.readMessage(&ok);
            if (!ok)
                return false;
            BIO_write(m_in, answer.constData(), int(answer.size()));
            if (helloOnly)
                return true;
        }
    }

    // A packet sent as TLS records.
    bool sendEncrypted(quint8 type, const QByteArray &payload)
    {
        const QByteArray packet = RawClient::packet(type, payload);
        if (SSL_write(m_ssl, packet.constData(), int(packet.size())) <= 0)
            return false;
        return m_client.sendRaw(pending());
    }

    // The payload of the next whole response message, decrypted; empty and ok false when the
    // connection ended first.
    QByteArray readEncryptedMessage(bool *ok = nullptr)
    {
        QByteArray message;
        for (;;) {
            while (m_plain.size() >= 8) {
                const int length = (quint8(m_plain[2]) << 8) | quint8(m_plain[3]);
                if (m_plain.size() < length)
                    break;
                const bool last = quint8(m_plain[1]) & 0x01;
                message += m_plain.mid(8, length - 8);
                m_plain.remove(0, length);
                if (last) {
                    if (ok)
                        *ok = true;
                    return message;
                }
            }
            const QByteArray header = m_client.readExact(5);
            const QByteArray body = header.size() == 5
                                        ? m_client.readExact((quint8(header[3]) << 8) | quint8(header[4]))
                                        : QByteArray();
            if (header.size() < 5 || body.size() < ((quint8(header[3]) << 8) | quint8(header[4]))) {
                if (ok)
                    *ok = false;
                return {};
            }
            const QByteArray record = header + body;
            BIO_write(m_in, record.constData(), int(record.size()));
            char buffer[16384];
            int n;
            while ((n = SSL_read(m_ssl, buffer, sizeof buffer)) > 0)
                m_plain.append(buffer, n);
            ERR_clear_error();
        }
    }

private:
    QByteArray pending()
    {
        QByteArray bytes;
        char buffer[16384];
        int n;
        while ((n = BIO_read(m_out, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, n);
        return bytes;
    }

    RawClient &m_client;
    SSL_CTX *m_ctx = nullptr;
    SSL *m_ssl = nullptr;
    BIO *m_in = nullptr;
    BIO *m_out = nullptr;
    QByteArray m_plain;
};

} // namespace tdstest

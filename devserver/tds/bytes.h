#pragma once
// Little-endian and big-endian reading and writing of protocol fields. The reader checks every
// length against what is left and fails with ProtocolError instead of reading past the end.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace devserver::tds {

// The peer sent something that does not follow the protocol; the connection ends.
class ProtocolError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A request that follows the protocol but asks for something this server does not do; the
// request is answered with an error and the connection goes on.
class UnsupportedRequest : public std::runtime_error
{
public:
    UnsupportedRequest(int number, const std::string &text) : std::runtime_error(text), m_number(number) {}
    int number() const { return m_number; }

private:
    int m_number;
};

class ByteReader
{
public:
    ByteReader(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    explicit ByteReader(std::string_view bytes)
        : m_data(reinterpret_cast<const uint8_t *>(bytes.data())), m_size(bytes.size())
    {
    }

    size_t position() const { return m_pos; }
    size_t remaining() const { return m_size - m_pos; }
    bool atEnd() const { return m_pos == m_size; }
    const uint8_t *current() const { return m_data + m_pos; }

    void need(size_t n) const
    {
        if (n > remaining())
            throw ProtocolError("message ends inside a field");
    }
    void skip(size_t n)
    {
        need(n);
        m_pos += n;
    }
    uint8_t peek() const
    {
        need(1);
        return m_data[m_pos];
    }

    uint8_t u8()
    {
        need(1);
        return m_data[m_pos++];
    }
    uint16_t u16le() { return uint16_t(little(2)); }
    uint32_t u32le() { return uint32_t(little(4)); }
    uint64_t u64le() { return little(8); }
    uint16_t u16be()
    {
        need(2);
        const uint16_t v = uint16_t((m_data[m_pos] << 8) | m_data[m_pos + 1]);
        m_pos += 2;
        return v;
    }
    uint64_t little(int n)
    {
        need(size_t(n));
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = (v << 8) | m_data[m_pos + size_t(i)];
        m_pos += size_t(n);
        return v;
    }
    std::string_view bytes(size_t n)
    {
        need(n);
        std::string_view v(reinterpret_cast<const char *>(m_data + m_pos), n);
        m_pos += n;
        return v;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Appends fields to a byte string.
class ByteWriter
{
public:
    explicit ByteWriter(std::string &out) : m_out(out) {}

    void u8(uint8_t v) { m_out.push_back(char(v)); }
    void u16le(uint16_t v)
    {
        const char b[2] = {char(v & 0xFF), char(v >> 8)};
        m_out.append(b, 2);
    }
    void u32le(uint32_t v)
    {
        const char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
        m_out.append(b, 4);
    }
    void u64le(uint64_t v)
    {
        char b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = char((v >> (8 * i)) & 0xFF);
        m_out.append(b, 8);
    }
    void little(uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            m_out.push_back(char((v >> (8 * i)) & 0xFF));
    }
    void u16be(uint16_t v)
    {
        const char b[2] = {char(v >> 8), char(v & 0xFF)};
        m_out.append(b, 2);
    }
    void u32be(uint32_t v)
    {
        const char b[4] = {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
        m_out.append(b, 4);
    }
    void bytes(std::string_view v) { m_out.append(v); }

    size_t size() const { return m_out.size(); }
    // Overwrites a u16le written earlier at offset (token lengths known only at the end).
    void patchU16le(size_t offset, uint16_t v)
    {
        m_out[offset] = char(v & 0xFF);
        m_out[offset + 1] = char(v >> 8);
    }

    std::string &buffer() { return m_out; }

private:
    std::string &m_out;
};

} // namespace devserver::tds

// The protocol pieces of the stand-in on their own: conversions, LOGIN7/PRELOGIN, packets, the
// bytes of result values and RPC parameters, against the protocol's documented layouts.

#include "bytes.h"
#include "literals.h"
#include "log.h"
#include "login.h"
#include "packetio.h"
#include "protocol.h"
#include "requests.h"
#include "resultencoder.h"
#include "textcodec.h"
#include "tokens.h"

#include <QDate>
#include <QTest>

#include <vector>

using namespace devserver;
using namespace devserver::tds;
using namespace Qt::StringLiterals;

namespace {

// QByteArray::fromHex skips what is not a hex digit, so callers may put blanks between fields. The
// size goes along because the bytes can hold zeros.
std::string fromHex(const char *hex)
{
    const QByteArray bytes = QByteArray::fromHex(QByteArray(hex));
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// Lower case with a blank between bytes, which is how the expected strings of the tests have to be
// written.
QByteArray toHex(std::string_view bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size())).toHex(' ');
}

// UTF-16 little-endian without a terminator; characters beyond the BMP arrive as two units and
// pass through as such. The text must not be null.
std::string utf16(const char16_t *text)
{
    std::string out;
    for (const char16_t *p = text; *p; ++p) {
        out.push_back(char(*p & 0xFF));
        out.push_back(char(*p >> 8));
    }
    return out;
}

// Overwrites two bytes, low byte first, and does not lengthen s, so at + 1 has to lie inside it.
void putU16(std::string &s, size_t at, uint16_t v)
{
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
}

// A LOGIN7 as a 7.4 client writes it, built here field by field from the documented layout.
std::string login7(const char16_t *user, const char16_t *password, const char16_t *database,
                   uint32_t version = 0x74000004)
{
    // The fixed part has this size from TDS 7.2 on. Offset/length pairs that are not filled below
    // stay 0/0, and so do the option flags, which login7Fields relies on for integratedSecurity.
    std::string fixed(94, '\0');
    auto u32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            fixed[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
    };
    u32(4, version);
    u32(8, 4096);
    std::string data;
    // Offsets count from the start of the message and lengths count UTF-16 units: host gets 94 and
    // 4, and its 8 bytes move user to 102. The pair must be written before the bytes are appended,
    // as data.size() is still the field's start then.
    auto field = [&](size_t pairAt, const std::string &bytes) {
        putU16(fixed, pairAt, uint16_t(94 + data.size()));
        putU16(fixed, pairAt + 2, uint16_t(bytes.size() / 2));
        data += bytes;
    };
    field(36, utf16(u"host"));
    field(40, utf16(user));
    std::string scrambled = utf16(password);
    for (char &c : scrambled) {
        const auto b = uint8_t(c);
        // The protocol's password scrambling: swap the nibbles, then XOR 0xA5, so 0x73 becomes
        // 0x37 and then 0x92. The cast drops the bits that the shift pushes above the byte.
        c = char(uint8_t(((b << 4) | (b >> 4)) ^ 0xA5));
    }
    field(44, scrambled);
    field(48, utf16(u"app"));
    field(52, utf16(u"127.0.0.1"));
    field(68, utf16(database));
    std::string message = fixed + data;
    // The total length is known last and goes into fixed, so the parts are joined once more for
    // the result.
    u32(0, uint32_t(message.size()));
    return fixed + data;
}

// A transport that records what is sent.
class FakeTransport : public Transport
{
public:
    std::string sent;
    std::vector<std::string> headers;

    bool write(const char *header, size_t headerSize, const char *data, size_t size) override
    {
        headers.emplace_back(header, headerSize);
        sent.append(data, size);
        return true;
    }
};

// The messages a reader makes of bytes that arrive in the given pieces, one piece at a time.
std::vector<Message> readPieces(MessageReader &reader, const std::vector<std::string> &pieces)
{
    ByteQueue input;
    std::vector<Message> messages;
    Message m;
    // Unread bytes stay in input between pieces, as on a socket. The inner loop goes on until
    // next() says no, because one piece can complete more than one message; a ProtocolError passes
    // to the caller.
    for (const std::string &piece : pieces) {
        input.append(piece.data(), piece.size());
        while (reader.next(input, m))
            messages.push_back(m);
    }
    return messages;
}

// The header has 8 bytes: type, status and a length, high byte first, that counts the header too,
// so abc gives 00 0b. SPID, packet id and window stay 0. The 16-bit length limits the payload to
// 65527 bytes.
std::string packetOf(uint8_t type, uint8_t status, const std::string &payload)
{
    std::string p(8, '\0');
    p[0] = char(type);
    p[1] = char(status);
    const size_t length = payload.size() + 8;
    p[2] = char(length >> 8);
    p[3] = char(length & 0xFF);
    return p + payload;
}

} // namespace

// Keeps no state between slots: a test builds the readers, writers and encoders it needs, so tests
// can be added or run alone. Slots ending in _data fill the table that Qt Test then feeds row by
// row to the slot of the same name.
class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void decimalText_data();
    void decimalText();
    void dateTimeText_data();
    void dateTimeText();
    void dateTimeNumbers();

    void login7Fields();
    void login7Bounds_data();
    void login7Bounds();
    void preLoginReply();

    void packetsIn();
    void packetsInRejected_data();
    void packetsInRejected();
    void oversizedRequest_data();
    void oversizedRequest();
    void packetsOut();

    void resultValues_data();
    void resultValues();
    void olderClientTypes();
    void doneRowCountWidth();

    void rpcParameters();
    void rpcRejected_data();
    void rpcRejected();
    void parameterNames_data();
    void parameterNames();
    void procedureNames();
    void logLine();
};

void TestProtocol::decimalText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("scale");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("formatted");

    QTest::newRow("plain") << u"123.45"_s << 2 << true << u"123.45"_s;
    QTest::newRow("padded") << u"5"_s << 2 << true << u"5.00"_s;
    QTest::newRow("below one") << u".05"_s << 2 << true << u"0.05"_s;
    QTest::newRow("negative") << u"-1.5"_s << 3 << true << u"-1.500"_s;
    QTest::newRow("rounds half away from zero") << u"-2.345"_s << 2 << true << u"-2.35"_s;
    QTest::newRow("rounds down") << u"2.344"_s << 2 << true << u"2.34"_s;
    QTest::newRow("exponent") << u"1.5E3"_s << 0 << true << u"1500"_s;
    // A value that rounds to zero must lose its sign, else -0.00 would come out.
    QTest::newRow("negative zero") << u"-0.001"_s << 2 << true << u"0.00"_s;
    QTest::newRow("blanks") << u"  42 "_s << 1 << true << u"42.0"_s;
    // 38 digits are the most DECIMAL holds; the next row has one more and is refused rather than
    // rounded.
    QTest::newRow("38 digits") << u"12345678901234567890123456789012345678"_s << 0 << true
                               << u"12345678901234567890123456789012345678"_s;
    QTest::newRow("39 digits") << u"123456789012345678901234567890123456789"_s << 0 << false << QString();
    QTest::newRow("not a number") << u"12a"_s << 0 << false << QString();
    QTest::newRow("empty") << QString() << 0 << false << QString();
}

void TestProtocol::decimalText()
{
    QFETCH(QString, text);
    QFETCH(int, scale);
    QFETCH(bool, ok);
    QFETCH(QString, formatted);
    DecimalValue value;
    QCOMPARE(parseDecimal(text.toStdString(), scale, value), ok);
    if (ok)
        QCOMPARE(QString::fromStdString(formatDecimal(value, scale)), formatted);
}

void TestProtocol::dateTimeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("formatted"); // with 7 fraction digits

    QTest::newRow("date") << u"2024-05-01"_s << true << u"2024-05-01 00:00:00.0000000"_s;
    QTest::newRow("datetime") << u"2024-05-01 13:45:00.123"_s << true << u"2024-05-01 13:45:00.1230000"_s;
    QTest::newRow("T separator") << u"2024-05-01T13:45:07"_s << true << u"2024-05-01 13:45:07.0000000"_s;
    QTest::newRow("compact") << u"20240501 13:45"_s << true << u"2024-05-01 13:45:00.0000000"_s;
    // Without a date the day is 1900-01-01, where DATETIME starts counting.
    QTest::newRow("time only") << u"13:45:00"_s << true << u"1900-01-01 13:45:00.0000000"_s;
    QTest::newRow("pm") << u"2024-05-01 1:45PM"_s << true << u"2024-05-01 13:45:00.0000000"_s;
    QTest::newRow("seven digits") << u"2024-05-01 13:45:00.1234567"_s << true
                                  << u"2024-05-01 13:45:00.1234567"_s;
    QTest::newRow("leap day") << u"2024-02-29"_s << true << u"2024-02-29 00:00:00.0000000"_s;
    QTest::newRow("no leap day") << u"2023-02-29"_s << false << QString();
    QTest::newRow("hour 24") << u"2024-05-01 24:00:00"_s << false << QString();
    QTest::newRow("trailing words") << u"2024-05-01 x"_s << false << QString();
}

void TestProtocol::dateTimeText()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, formatted);
    DateTimeParts parts;
    QCOMPARE(parseDateTime(text.toStdString(), parts), ok);
    // Seven digits are DATETIME2's finest scale, so nothing that was parsed is hidden by rounding.
    if (ok)
        QCOMPARE(QString::fromStdString(formatDateTime(parts, 7)), formatted);
}

void TestProtocol::dateTimeNumbers()
{
    // DATETIME counts days from 1900-01-01 and 1/300 s; checked against Qt's own calendar.
    for (const QDate date : {QDate(1753, 1, 1), QDate(1899, 12, 31), QDate(1900, 1, 1), QDate(2000, 2, 29),
                             QDate(2024, 5, 1), QDate(9999, 12, 31)}) {
        // The time fields are left alone; the ticks of 0 below rest on their starting at zero.
        DateTimeParts p;
        p.year = date.year();
        p.month = date.month();
        p.day = date.day();
        // Signed, since days before 1900 are negative: 1899-12-31 is -1. DATETIME2 counts from
        // 0001-01-01 and needs no sign.
        int32_t days;
        uint32_t ticks;
        toDateTime(p, days, ticks);
        QCOMPARE(qint64(days), QDate(1900, 1, 1).daysTo(date));
        QCOMPARE(ticks, 0u);
        uint64_t time;
        uint32_t days2;
        toDateTime2(p, 7, time, days2);
        QCOMPARE(qint64(days2), QDate(1, 1, 1).daysTo(date));
        const DateTimeParts back = fromDateTime(days, 0);
        QCOMPARE(QDate(back.year, back.month, back.day), date);
    }

    // SQL Server keeps 1/300 s: .003 is one tick, .007 two, .010 three; 23:59:59.999 is the next day.
    DateTimeParts p;
    // 0.003 s are 0.9 ticks, rounded to 1; going back, 2 ticks are 6.67 ms and print as .007.
    QVERIFY(parseDateTime("2024-05-01 00:00:00.003", p));
    int32_t days;
    uint32_t ticks;
    toDateTime(p, days, ticks);
    QCOMPARE(ticks, 1u);
    QCOMPARE(QString::fromStdString(formatDateTime(fromDateTime(days, 2), 3)), u"2024-05-01 00:00:00.007"_s);
    // 23:59:59.999 is 25 919 999.7 ticks, which rounds to 25 920 000, a whole day. The carry has
    // to go into the days, as ticks must stay below that number.
    QVERIFY(parseDateTime("2024-05-01 23:59:59.999", p));
    toDateTime(p, days, ticks);
    QCOMPARE(qint64(days), QDate(1900, 1, 1).daysTo(QDate(2024, 5, 2)));
    QCOMPARE(ticks, 0u);

    // DATETIME2(3) counts milliseconds of the day.
    QVERIFY(parseDateTime("2024-05-01 13:45:00.123", p));
    uint64_t time;
    uint32_t days2;
    toDateTime2(p, 3, time, days2);
    QCOMPARE(time, uint64_t((13 * 3600 + 45 * 60) * 1000 + 123));
    QCOMPARE(QString::fromStdString(formatDateTime(fromDateTime2(time, days2, 3), 3)),
             u"2024-05-01 13:45:00.123"_s);
}

void TestProtocol::login7Fields()
{
    const Login7Request login = parseLogin7(login7(u"sa", u"Pässwörd#1", u"zdsystem"));
    QCOMPARE(login.tdsVersion, 0x74000004u);
    QCOMPARE(login.packetSize, 4096u);
    QCOMPARE(QString::fromStdString(login.userName), u"sa"_s);
    QCOMPARE(QString::fromStdString(login.password), u"Pässwörd#1"_s);
    QCOMPARE(QString::fromStdString(login.database), u"zdsystem"_s);
    QCOMPARE(QString::fromStdString(login.hostName), u"host"_s);
    QVERIFY(!login.integratedSecurity);
    // Scrambling and unscrambling must undo one another, also for characters of three UTF-8 bytes.
    QCOMPARE(QString::fromStdString(decodeLoginPassword(encodeLoginPassword("中文pw"))), u"中文pw"_s);
}

void TestProtocol::login7Bounds_data()
{
    // Positions as in login7(): 40 user, 44 password, 68 database. The intact message is 138 bytes
    // long: 94 fixed and 44 of data.
    QTest::addColumn<int>("pairOffset"); // the offset/length pair to break
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");

    QTest::newRow("user beyond the end") << 40 << 0x7000 << 2;
    // The offset is good here, but 0x4000 characters are 32768 bytes, so the length counts towards
    // the end as well.
    QTest::newRow("user length beyond the end") << 40 << 94 << 0x4000;
    // Offset plus twice the length is 196605, more than 16 bits hold.
    QTest::newRow("password beyond the end") << 44 << 0xFFFF << 0xFFFF;
    QTest::newRow("database beyond the end") << 68 << 200 << 300;
}

void TestProtocol::login7Bounds()
{
    QFETCH(int, pairOffset);
    QFETCH(int, offset);
    QFETCH(int, length);
    std::string message = login7(u"sa", u"pw", u"db");
    putU16(message, size_t(pairOffset), uint16_t(offset));
    putU16(message, size_t(pairOffset + 2), uint16_t(length));
    QVERIFY_THROWS_EXCEPTION(ProtocolError, parseLogin7(message));

    // A declared length beyond the message, and a message cut inside the fixed part.
    std::string longer = login7(u"sa", u"pw", u"db");
    // The low bytes of the length become 0x7FFF, 32767 against the 138 bytes there.
    longer[0] = char(0xFF);
    longer[1] = char(0x7F);
    QVERIFY_THROWS_EXCEPTION(ProtocolError, parseLogin7(longer));
    QVERIFY_THROWS_EXCEPTION(ProtocolError, parseLogin7(login7(u"sa", u"pw", u"db").substr(0, 60)));
}

void TestProtocol::preLoginReply()
{
    // The full name is needed because the slot of the same name hides the function.
    const std::string reply = devserver::tds::preLoginReply(10, 50, 6000, 0x02, true);
    ByteReader r(reply);
    bool sawEncryption = false, sawTerminator = false;
    // Walks the option list: a type byte, then offset and length, high byte first, with offsets
    // counted from the start of the payload, until 0xFF. Running out of bytes instead leaves
    // sawTerminator false.
    while (!r.atEnd()) {
        const uint8_t option = r.u8();
        if (option == 0xFF) {
            sawTerminator = true;
            break;
        }
        const size_t offset = r.u16be(), length = r.u16be();
        QVERIFY2(offset + length <= reply.size(), "every option lies inside the payload");
        if (option == 0x00) {
            QCOMPARE(length, size_t(6));
            // 10, 50, then 6000 as 17 70, and two bytes of sub-build that stay 0.
            QCOMPARE(QByteArray::fromStdString(reply.substr(offset, 6)), QByteArray::fromHex("0a3217700000"));
        }
        if (option == 0x01) {
            QCOMPARE(length, size_t(1));
            QCOMPARE(uint8_t(reply[offset]), uint8_t(0x02)); // ENCRYPT_NOT_SUP
            sawEncryption = true;
        }
    }
    QVERIFY(sawEncryption);
    QVERIFY(sawTerminator);

    // A client's PRELOGIN whose option points outside its message.
    QVERIFY_THROWS_EXCEPTION(ProtocolError, parsePreLogin(fromHex("0100100001ff")));
    // Five bytes of option and the terminator put the value at offset 6. The refused message
    // before it gave offset 16 in a message of 6 bytes.
    const PreLoginRequest required = parsePreLogin(fromHex("0100060001ff01"));
    QVERIFY(required.hasEncryption);
    QCOMPARE(required.encryption, uint8_t(0x01));
}

void TestProtocol::packetsIn()
{
    // A batch in two packets, then an ATTENTION: two messages.
    MessageReader reader;
    // 11 bytes, handed over below as 3, 6 and 2: the first cut falls inside the header, the second
    // after one byte of payload.
    const std::string split = packetOf(packet::Rpc, packet::EndOfMessage, "rpc");
    const std::vector<Message> messages =
        readPieces(reader, {packetOf(packet::SqlBatch, 0, "abc"),
                            packetOf(packet::SqlBatch, packet::EndOfMessage, "def"),
                            packetOf(packet::Attention, packet::EndOfMessage, ""),
                            // A message the client asks to be ignored, then one split inside its header.
                            packetOf(packet::Rpc, packet::EndOfMessage | packet::Ignore, "zzz"),
                            split.substr(0, 3), split.substr(3, 6), split.substr(9)});
    // Five packets give three messages: two are joined into the batch, and the ignored one is
    // dropped without a trace.
    QCOMPARE(messages.size(), size_t(3));
    QCOMPARE(messages[0].type, packet::SqlBatch);
    QCOMPARE(QByteArray::fromStdString(messages[0].payload), QByteArray("abcdef"));
    QCOMPARE(messages[1].type, packet::Attention);
    QCOMPARE(messages[2].type, packet::Rpc);
    QCOMPARE(QByteArray::fromStdString(messages[2].payload), QByteArray("rpc"));
    QVERIFY(!reader.insideMessage());

    // An ATTENTION inside a batch ends the batch.
    MessageReader cutReader;
    const std::vector<Message> cut =
        readPieces(cutReader, {packetOf(packet::SqlBatch, 0, "abc"),
                               packetOf(packet::Attention, packet::EndOfMessage, "")});
    // The abc already received is thrown away and not delivered as a batch of its own.
    QCOMPARE(cut.size(), size_t(1));
    QCOMPARE(cut[0].type, packet::Attention);

    // The reset bits count in a message's first packet only.
    MessageReader resetReader;
    // The last packets of the first two messages carry reset bits that must not count; the second
    // message therefore reports 0.
    const std::vector<Message> reset = readPieces(
        resetReader,
        {packetOf(packet::SqlBatch, packet::ResetConnection, "ab"),
         packetOf(packet::SqlBatch, packet::EndOfMessage | packet::ResetConnectionSkipTran, "c"),
         packetOf(packet::Rpc, 0, "d"),
         packetOf(packet::Rpc, packet::EndOfMessage | packet::ResetConnection, "e"),
         packetOf(packet::TransactionManager, packet::EndOfMessage | packet::ResetConnectionSkipTran, "f")});
    QCOMPARE(reset.size(), size_t(3));
    QCOMPARE(reset[0].reset, packet::ResetConnection);
    QCOMPARE(reset[1].reset, uint8_t(0));
    QCOMPARE(reset[2].reset, packet::ResetConnectionSkipTran);
}

void TestProtocol::packetsInRejected_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("packetSize");

    QTest::newRow("length below the header") << QByteArray::fromHex("0101000400000000") << 4096;
    // 0x1001 is 4097, one above the limit. Two payload bytes are there, so the reader has to
    // refuse on the header without waiting for the rest.
    QTest::newRow("length above the packet size") << QByteArray::fromHex("01011001000000000000") << 4096;
    // Two packets of 9 bytes: a batch that is not ended and then type 03, an RPC, where its
    // continuation belongs.
    QTest::newRow("type changes inside a message") << QByteArray::fromHex("0100000900000000"
                                                                          "41"
                                                                          "0301000900000000"
                                                                          "42")
                                                   << 4096;
}

void TestProtocol::packetsInRejected()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, packetSize);
    MessageReader reader;
    reader.setPacketSize(packetSize);
    QVERIFY_THROWS_EXCEPTION(ProtocolError, readPieces(reader, {bytes.toStdString()}));
}

void TestProtocol::oversizedRequest_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("before login") << false;
    QTest::newRow("logged in") << true;
}

void TestProtocol::oversizedRequest()
{
    // Packets that never end the message: the reader gives up at the cap (the LOGIN7 maximum
    // before login), as soon as the header of the packet that goes beyond it arrives.
    QFETCH(bool, loggedIn);
    // The cap goes with the login state; setLoggedIn() below switches the reader to the other one.
    const size_t cap = loggedIn ? MessageReader::MaxMessageSize : MessageReader::MaxLoginMessageSize;
    MessageReader reader;
    if (loggedIn)
        reader.setLoggedIn();
    // With its header this makes a packet of 32767 bytes, the largest TDS allows. No packet size
    // is set on the reader, so it has to take this one by default.
    const std::string body(32767 - 8, 'x');
    const std::string full = packetOf(packet::SqlBatch, 0, body);
    ByteQueue input;
    Message m;
    size_t accepted = 0;
    bool refused = false;
    while (!refused && accepted <= cap) {
        input.append(full.data(), 8); // the header alone first
        try {
            // False means no complete message yet. The throw is expected here, before the body
            // arrives, since the header's length already tells how far the message would go.
            QVERIFY(!reader.next(input, m));
        } catch (const ProtocolError &) {
            refused = true;
            break;
        }
        input.append(full.data() + 8, body.size());
        QVERIFY(!reader.next(input, m));
        accepted += body.size();
    }
    QVERIFY(refused);
    // Both checks together: the reader refuses exactly at the packet that would cross the cap,
    // neither sooner nor later.
    QVERIFY(accepted <= cap);
    QVERIFY(accepted + body.size() > cap);
}

void TestProtocol::packetsOut()
{
    FakeTransport transport;
    MessageWriter writer(transport, 52);
    writer.setPacketSize(512);
    // Packets of 512 carry 504 bytes, so 1200 make two full ones and leave 192; with the 100 added
    // these form the last, 292 bytes or 300 with its header.
    writer.buffer().assign(1200, 'r');
    writer.flushFull();
    writer.buffer().append(100, 's');
    writer.endMessage();
    QCOMPARE(transport.sent.size(), size_t(1300));
    QCOMPARE(transport.headers.size(), size_t(3)); // 504 + 504 + 292
    for (size_t i = 0; i < transport.headers.size(); ++i) {
        const auto *h = reinterpret_cast<const uint8_t *>(transport.headers[i].data());
        const bool last = i + 1 == transport.headers.size();
        QCOMPARE(h[0], packet::Reply);
        QCOMPARE(h[1], uint8_t(last ? 1 : 0));
        QCOMPARE((h[2] << 8) | h[3], last ? 300 : 512);
        QCOMPARE((h[4] << 8) | h[5], 52); // the SPID
        QCOMPARE(int(h[6]), int(i + 1));  // the packet id
    }
    // An empty response is still one packet with the end-of-message bit.
    writer.endMessage();
    QCOMPARE(transport.headers.size(), size_t(4));
    QCOMPARE(int(uint8_t(transport.headers.back()[1])), 1);
}

void TestProtocol::resultValues_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("precision");
    QTest::addColumn<int>("scale");
    QTest::addColumn<int>("valueKind"); // 0 null, 1 integer, 2 float, 3 text, 4 bytes
    // How the text is read depends on valueKind; for 4 it is hex.
    QTest::addColumn<QString>("value");
    // Hex text as toHex() writes it, not raw bytes; so is the next column.
    QTest::addColumn<QByteArray>("typeInfo");
    QTest::addColumn<QByteArray>("bytes");

    auto row = [](const char *name, SqlType type, int length, int precision, int scale, int kind,
                  const QString &value, const char *typeInfo, const char *bytes) {
        QTest::newRow(name) << int(type) << length << precision << scale << kind << value
                            << QByteArray(typeInfo) << QByteArray(bytes);
    };
    // Sent as the nullable type 26 with its size, so the value has a length byte in front; null is
    // a length of 0.
    row("int", SqlType::Int, 0, 0, 0, 1, u"-2"_s, "26 04", "04 fe ff ff ff");
    row("int null", SqlType::Int, 0, 0, 0, 0, {}, "26 04", "00");
    row("int from text", SqlType::Int, 0, 0, 0, 3, u"42"_s, "26 04", "04 2a 00 00 00");
    row("bigint", SqlType::BigInt, 0, 0, 0, 1, u"1099511627776"_s, "26 08", "08 00 00 00 00 00 01 00 00");
    row("tinyint", SqlType::TinyInt, 0, 0, 0, 1, u"200"_s, "26 01", "01 c8");
    row("bit", SqlType::Bit, 0, 0, 0, 1, u"5"_s, "68 01", "01 01");
    row("float", SqlType::Float, 0, 0, 0, 2, u"1.5"_s, "6d 08", "08 00 00 00 00 00 00 f8 3f");
    row("real", SqlType::Real, 0, 0, 0, 2, u"1.5"_s, "6d 04", "04 00 00 c0 3f");
    // Size 9, precision 10, scale 2. The value is a sign byte, 00 for negative, and 12345, which
    // is 0x3039, low byte first.
    row("decimal", SqlType::Decimal, 0, 10, 2, 3, u"-123.45"_s, "6a 09 0a 02",
        "09 00 39 30 00 00 00 00 00 00");
    // At scale 1 the 7 is sent as 70, 0x46, with sign 01; precision 5 takes 4 bytes and the sign,
    // hence 05.
    row("numeric from integer", SqlType::Numeric, 0, 5, 1, 1, u"7"_s, "6c 05 05 01", "05 01 46 00 00 00");
    row("numeric null", SqlType::Numeric, 0, 38, 0, 0, {}, "6c 11 26 00", "00");
    row("numeric of 38 digits", SqlType::Numeric, 0, 38, 0, 3, u"-12345678901234567890123456789012345678"_s,
        "6c 11 26 00", "11 00 4e f3 38 de 50 90 49 c4 13 33 02 f0 f6 b0 49 09");
    // 2024-05-01 is day 45411 after 1900-01-01; 13:45 is 14 850 000 ticks of 1/300 s.
    row("datetime", SqlType::DateTime, 0, 0, 0, 3, u"2024-05-01 13:45:00.000"_s, "6f 08",
        "08 63 b1 00 00 d0 97 e2 00");
    // 2024-05-01 is day 739006 after 0001-01-01; 13:45:00.1234567 in 100 ns units.
    row("datetime2", SqlType::DateTime2, 0, 0, 7, 3, u"2024-05-01 13:45:00.1234567"_s, "2a 07",
        "08 87 6c 5f 40 73 be 46 0b");
    row("datetime2 null", SqlType::DateTime2, 0, 0, 7, 0, {}, "2a 07", "00");
    // VARCHAR data travels in the collation's code page: GB18030 for Chinese_PRC_CI_AS.
    row("varchar", SqlType::VarChar, 20, 0, 0, 3, u"中文a"_s, "a7 14 00 04 08 d0 00 00",
        "05 00 d6 d0 ce c4 61");
    // Two bytes a character here: the limit of 3 would split the second one, so 2 bytes are sent.
    row("varchar cut between characters", SqlType::VarChar, 3, 0, 0, 3, u"中文"_s, "a7 03 00 04 08 d0 00 00",
        "02 00 d6 d0");
    row("char padded", SqlType::Char, 4, 0, 0, 3, u"ab"_s, "af 04 00 04 08 d0 00 00", "04 00 61 62 20 20");
    // ff ff is null, as a length of 0 is the empty string.
    row("varchar null", SqlType::VarChar, 20, 0, 0, 0, {}, "a7 14 00 04 08 d0 00 00", "ff ff");
    row("nvarchar", SqlType::NVarChar, 10, 0, 0, 3, u"中a"_s, "e7 14 00 04 08 d0 00 00", "04 00 2d 4e 61 00");
    row("nvarchar surrogate pair", SqlType::NVarChar, 10, 0, 0, 3, u"😀"_s, "e7 14 00 04 08 d0 00 00",
        "04 00 3d d8 00 de");
    // The letter and the pair are three units and two fit; half a pair is not valid UTF-16, so the
    // pair is dropped as a whole.
    row("nvarchar cut before a pair", SqlType::NVarChar, 2, 0, 0, 3, u"a😀"_s, "e7 04 00 04 08 d0 00 00",
        "02 00 61 00");
    row("nchar padded", SqlType::NChar, 3, 0, 0, 3, u"x"_s, "ef 06 00 04 08 d0 00 00",
        "06 00 78 00 20 00 20 00");
    // Length -1 means MAX and goes out in chunks: 8 bytes of total length, then a 4-byte chunk
    // length and its data, then a chunk length of 0 as the end.
    row("nvarchar max", SqlType::NVarChar, -1, 0, 0, 3, u"ab"_s, "e7 ff ff 04 08 d0 00 00",
        "04 00 00 00 00 00 00 00 04 00 00 00 61 00 62 00 00 00 00 00");
    // Total 0 and the end mark, no chunk between; null in the next row is eight ff with no end
    // mark.
    row("nvarchar max empty", SqlType::NVarChar, -1, 0, 0, 3, QString(), "e7 ff ff 04 08 d0 00 00",
        "00 00 00 00 00 00 00 00 00 00 00 00");
    row("nvarchar max null", SqlType::NVarChar, -1, 0, 0, 0, {}, "e7 ff ff 04 08 d0 00 00",
        "ff ff ff ff ff ff ff ff");
    row("text as varchar max", SqlType::Text, 0, 0, 0, 3, u"中"_s, "a7 ff ff 04 08 d0 00 00",
        "02 00 00 00 00 00 00 00 02 00 00 00 d6 d0 00 00 00 00");
    row("binary padded", SqlType::Binary, 3, 0, 0, 4, u"0102"_s, "ad 03 00", "03 00 01 02 00");
    row("varbinary", SqlType::VarBinary, 10, 0, 0, 4, u"0102"_s, "a5 0a 00", "02 00 01 02");
}

void TestProtocol::resultValues()
{
    QFETCH(int, type);
    QFETCH(int, length);
    QFETCH(int, precision);
    QFETCH(int, scale);
    QFETCH(int, valueKind);
    QFETCH(QString, value);
    QFETCH(QByteArray, typeInfo);
    QFETCH(QByteArray, bytes);

    // Left as it starts for kind 0, which stands for null.
    Value v;
    switch (valueKind) {
    case 1:
        v = int64_t(value.toLongLong());
        break;
    case 2:
        v = value.toDouble();
        break;
    case 3:
        v = value.toStdString();
        break;
    case 4:
        v = Blob{QByteArray::fromHex(value.toLatin1()).toStdString()};
        break;
    default:
        break;
    }
    CodePage gb("GB18030");
    ResultEncoder encoder(Dialect{version::V7_4}, gb);
    // plan() decides once how the column travels; typeInfo() and value() both take that decision,
    // so the announced type and the bytes after it agree.
    const WireColumn column = encoder.plan(TypeInfo{SqlType(type), length, precision, scale});
    std::string info;
    encoder.typeInfo(info, column, true);
    QCOMPARE(toHex(info), typeInfo);
    std::string out;
    encoder.value(out, column, v);
    QCOMPARE(toHex(out), bytes);
}

void TestProtocol::olderClientTypes()
{
    CodePage gb("GB18030");
    // TDS 7.1 has no PLP and no DATETIME2: long text goes as TEXT with a text pointer, datetime2
    // as its text in NVARCHAR.
    ResultEncoder old(Dialect{version::V7_1}, gb);
    const WireColumn text = old.plan(TypeInfo{SqlType::VarChar, -1, 0, 0});
    std::string info, out;
    old.typeInfo(info, text, true);
    // TEXT is 23, followed by the largest length 0x7FFFFFFF, five bytes of collation and an empty
    // table name.
    QCOMPARE(toHex(info), QByteArray("23 ff ff ff 7f 04 08 d0 00 00 00 00"));
    old.value(out, text, Value{std::string("ab")});
    // A pointer length of 16 and the pointer, eight bytes of timestamp, then a 4-byte length and
    // the text. Null is a pointer length of 0 and nothing more.
    QCOMPARE(toHex(out), QByteArray("10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                    "00 00 00 00 00 00 00 00 02 00 00 00 61 62"));
    out.clear();
    old.value(out, text, Value{});
    QCOMPARE(toHex(out), QByteArray("00"));

    const WireColumn stamp = old.plan(TypeInfo{SqlType::DateTime2, 0, 0, 3});
    // The encoder appends, so both strings are emptied before the next column.
    info.clear();
    out.clear();
    old.typeInfo(info, stamp, true);
    // 0x2e is 46 bytes, the 23 characters of a date, a time and three fraction digits; the value
    // below is brought to that scale.
    QCOMPARE(toHex(info), QByteArray("e7 2e 00 04 08 d0 00 00"));
    old.value(out, stamp, Value{std::string("2024-05-01 13:45:00.1234567")});
    QCOMPARE(toHex(out), toHex(fromHex("2e00") + utf16(u"2024-05-01 13:45:00.123")));

    // 7.2 has PLP but not DATETIME2.
    ResultEncoder v72(Dialect{version::V7_2}, gb);
    QCOMPARE(int(v72.plan(TypeInfo{SqlType::NVarChar, -1, 0, 0}).kind), int(WireColumn::Kind::NVarCharPlp));
    QCOMPARE(int(v72.plan(TypeInfo{SqlType::DateTime2, 0, 0, 7}).kind), int(WireColumn::Kind::DateTime2Text));

    // User types are two bytes before 7.2, four after.
    std::string meta71, meta74;
    const std::vector<ColumnInfo> columns{ColumnInfo{"n", TypeInfo{SqlType::Int, 0, 0, 0}, true, false}};
    old.columnMetadata(meta71, columns);
    ResultEncoder(Dialect{version::V7_4}, gb).columnMetadata(meta74, columns);
    // Between the count 01 00 and the flags 09 00 stand the user type's zeros, two here and four
    // in the 7.4 form.
    QCOMPARE(toHex(meta71), QByteArray("81 01 00 00 00 09 00 26 04 01 6e 00"));
    QCOMPARE(toHex(meta74), QByteArray("81 01 00 00 00 00 00 09 00 26 04 01 6e 00"));
}

void TestProtocol::doneRowCountWidth()
{
    std::string v71, v74;
    TokenWriter(v71, Dialect{version::V7_1}).done(token::Done, done::More | done::Count, 0xC1, 3);
    TokenWriter(v74, Dialect{version::V7_4}).done(token::Done, done::More | done::Count, 0xC1, 3);
    // Status 11 is More (01) plus Count (10 hex); the count of 3 takes four bytes and, for 7.4,
    // eight.
    QCOMPARE(toHex(v71), QByteArray("fd 11 00 c1 00 03 00 00 00"));
    QCOMPARE(toHex(v74), QByteArray("fd 11 00 c1 00 03 00 00 00 00 00 00 00"));

    // ERROR line numbers follow the same rule: two bytes before 7.2.
    ServerMessage m;
    m.number = 208;
    m.severity = 16;
    m.text = "x";
    m.line = 2;
    std::string e71, e74;
    TokenWriter(e71, Dialect{version::V7_1}).message(m);
    TokenWriter(e74, Dialect{version::V7_4}).message(m);
    // The line number is the one field whose width differs, so its two extra bytes are the whole
    // difference.
    QCOMPARE(e71.size() + 2, e74.size());
    QCOMPARE(uint8_t(e74[0]), token::Error);
    QCOMPARE(int(uint8_t(e74[1]) | (uint8_t(e74[2]) << 8)), int(e74.size() - 3));
}

void TestProtocol::rpcParameters()
{
    // sp_executesql by number, as FreeTDS sends it: ALL_HEADERS, ProcID 10, the statement and the
    // declarations as NTEXT, then unnamed values.
    std::string payload = fromHex("16000000 12000000 0200 0000000000000000 01000000");
    // ffff in place of a name length says that a procedure number follows; the last two bytes are
    // option flags.
    payload += fromHex("ffff 0a00 0000");
    // Builds one unnamed parameter: name length 0, status 0, type 63, then the largest length,
    // collation, actual length and text. The writer appends to p, so p joins payload when
    // complete.
    auto ntext = [&](const char16_t *text) {
        const std::string bytes = utf16(text);
        std::string p = fromHex("00 00 63");
        ByteWriter w(p);
        w.u32le(uint32_t(bytes.size()));
        w.bytes(fromHex("0408d00000"));
        w.u32le(uint32_t(bytes.size()));
        w.bytes(bytes);
        payload += p;
    };
    ntext(u"select @P1, @P2, @P3, @P4, @P5, @P6");
    ntext(u"@P1 INT,@P2 VARCHAR(10),@P3 NVARCHAR(MAX),@P4 NUMERIC(10,2),@P5 DATETIME2,@P6 INT");
    payload += fromHex("00 00 26 04 04 2a000000");                  // INTN 42
    payload += fromHex("00 00 a7 0a00 0408d00000 0500 d6d0cec461"); // VARCHAR "中文a" in GB18030
    // 6 bytes in total, split after the first character into chunks of 2 and 4 that the parser has
    // to join.
    payload += fromHex("00 00 e7 ffff 0408d00000 0600000000000000"  // NVARCHAR(MAX) in two chunks
                       "02000000 2d4e 04000000 87656100 00000000");
    payload += fromHex("00 00 6c 09 0a 02 09 00 3930000000000000"); // NUMERIC -123.45
    payload += fromHex("00 00 2a 07 08 876c5f4073be460b");          // DATETIME2(7)
    payload += fromHex("00 01 26 04 00");                           // INTN NULL, output

    CodePages pages;
    const std::vector<RpcCall> calls = parseRpc(payload, Dialect{version::V7_4}, pages);
    QCOMPARE(calls.size(), size_t(1));
    const RpcCall &call = calls[0];
    QCOMPARE(call.procId, procid::ExecuteSql);
    // Statement and declarations come first, so @P1 is at index 2 and @P6 at 7.
    QCOMPARE(call.parameters.size(), size_t(8));
    QCOMPARE(QString::fromStdString(std::get<std::string>(call.parameters[0].value)),
             u"select @P1, @P2, @P3, @P4, @P5, @P6"_s);
    QCOMPARE(std::get<int64_t>(call.parameters[2].value), int64_t(42));
    QCOMPARE(int(call.parameters[2].type.type), int(SqlType::Int));
    QCOMPARE(QString::fromStdString(std::get<std::string>(call.parameters[3].value)), u"中文a"_s);
    QCOMPARE(int(call.parameters[3].type.type), int(SqlType::VarChar));
    QCOMPARE(call.parameters[3].type.length, 10);
    QCOMPARE(QString::fromStdString(std::get<std::string>(call.parameters[4].value)), u"中文a"_s);
    QCOMPARE(call.parameters[4].type.length, -1);
    // Decimals come as text, which keeps the digits exact where a float would not.
    QCOMPARE(QString::fromStdString(std::get<std::string>(call.parameters[5].value)), u"-123.45"_s);
    QCOMPARE(call.parameters[5].type.precision, 10);
    QCOMPARE(call.parameters[5].type.scale, 2);
    QCOMPARE(QString::fromStdString(std::get<std::string>(call.parameters[6].value)),
             u"2024-05-01 13:45:00.1234567"_s);
    QVERIFY(std::holds_alternative<std::monostate>(call.parameters[7].value));
    QVERIFY(call.parameters[7].output);
    QVERIFY(!call.parameters[6].output);

    // Called by name, with named parameters, two RPCs in one request.
    std::string byName = fromHex("16000000 12000000 0200 0000000000000000 01000000");
    // The length 0a counts characters, not bytes, and has two bytes; a parameter name's length, 0b
    // below, has one.
    byName += fromHex("0a00") + utf16(u"sp_columns") + fromHex("0000");
    byName +=
        fromHex("0b") + utf16(u"@table_name") + fromHex("00 e7 1000 0408d00000 0e00") + utf16(u"UA_Task");
    // Separates the two calls; what follows starts again with a name length or ffff.
    byName += fromHex("80");
    byName += fromHex("ffff 0f00 0000 00 00 38 01000000"); // sp_unprepare 1 (fixed INT4)
    const std::vector<RpcCall> two = parseRpc(byName, Dialect{version::V7_4}, pages);
    QCOMPARE(two.size(), size_t(2));
    QCOMPARE(QString::fromStdString(two[0].procName), u"sp_columns"_s);
    QCOMPARE(QString::fromStdString(two[0].parameters.at(0).name), u"@table_name"_s);
    QCOMPARE(QString::fromStdString(std::get<std::string>(two[0].parameters.at(0).value)), u"UA_Task"_s);
    QCOMPARE(two[1].procId, procid::Unprepare);
    QCOMPARE(std::get<int64_t>(two[1].parameters.at(0).value), int64_t(1));

    // The last day there is, at UTC+14:00.
    const std::vector<RpcCall> last =
        parseRpc(fromHex("16000000 12000000 0200 0000000000000000 01000000 ffff 0a00 0000 00 00 2b 07 0a "
                         "0000000000 dab937 4803"),
                 Dialect{version::V7_4}, pages);
    // On the wire stand UTC midnight of day 3652058 and an offset of 0x0348, 840 minutes; the text
    // shows local time, 14 hours later.
    QCOMPARE(QString::fromStdString(std::get<std::string>(last.at(0).parameters.at(0).value)),
             u"9999-12-31 14:00:00.0000000 +14:00"_s);

    // A 7.1 client sends no ALL_HEADERS.
    const std::vector<RpcCall> old =
        parseRpc(fromHex("ffff 0f00 0000 00 00 26 04 04 07000000"), Dialect{version::V7_1}, pages);
    QCOMPARE(std::get<int64_t>(old.at(0).parameters.at(0).value), int64_t(7));
}

void TestProtocol::rpcRejected_data()
{
    QTest::addColumn<QByteArray>("payload");
    // Malformed bytes and requests that can be read but not served raise different exceptions, and
    // rpcRejected picks the one to expect by this flag.
    QTest::addColumn<bool>("unsupported"); // else malformed

    QTest::newRow("headers longer than the message") << QByteArray::fromHex("ff000000") << false;
    QTest::newRow("cut inside the procedure name")
        << QByteArray::fromHex("16000000 12000000 0200 0000000000000000 01000000 0a00 7300") << false;
    QTest::newRow("value longer than the message")
        << QByteArray::fromHex("16000000 12000000 0200 0000000000000000 01000000 ffff 0a00 0000 00 00 e7 "
                               "1000 0408d00000 1000 6100")
        << false;
    // The total of fe and seven ff announces an unknown length, so the chunk length alone,
    // 16777215 with no data, has to be checked against the end.
    QTest::newRow("PLP chunk beyond the end")
        << QByteArray::fromHex("16000000 12000000 0200 0000000000000000 01000000 ffff 0a00 0000 00 00 e7 "
                               "ffff 0408d00000 feffffffffffffff ffffff00")
        << false;
    // INTN has sizes 1, 2, 4 and 8.
    QTest::newRow("INTN of a bad size")
        << QByteArray::fromHex(
               "16000000 12000000 0200 0000000000000000 01000000 ffff 0a00 0000 00 00 26 03 03 010203")
        << false;
    QTest::newRow("sql_variant")
        << QByteArray::fromHex(
               "16000000 12000000 0200 0000000000000000 01000000 ffff 0a00 0000 00 00 62 10000000 00000000")
        << true;
    // Days past 9999-12-31 (3652058): not a value of the type.
    QTest::newRow("DATE after 9999-12-31")
        << QByteArray::fromHex(
               "16000000 12000000 0200 0000000000000000 01000000 ffff 0a00 0000 00 00 28 03 dbb937")
        << true;
    QTest::newRow("DATETIME2 after 9999-12-31")
        << QByteArray::fromHex("16000000 12000000 0200 0000000000000000 01000000 ffff 0a00 0000 00 00 2a 07 "
                               "08 0000000000 ffffff")
        << true;
    QTest::newRow("DATETIMEOFFSET after 9999-12-31")
        << QByteArray::fromHex("16000000 12000000 0200 0000000000000000 01000000 ffff 0a00 0000 00 00 2b 07 "
                               "0a 0000000000 ffffff 0000")
        << true;
}

void TestProtocol::rpcRejected()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, unsupported);
    CodePages pages;
    if (unsupported)
        QVERIFY_THROWS_EXCEPTION(UnsupportedRequest,
                                 parseRpc(payload.toStdString(), Dialect{version::V7_4}, pages));
    else
        QVERIFY_THROWS_EXCEPTION(ProtocolError,
                                 parseRpc(payload.toStdString(), Dialect{version::V7_4}, pages));
}

void TestProtocol::parameterNames_data()
{
    QTest::addColumn<QString>("declarations");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("FreeTDS style") << u"@P1 NVARCHAR(4),@P2 INT"_s << QStringList{u"@P1"_s, u"@P2"_s};
    // The comma in DECIMAL(10, 2) stands inside brackets and does not start a new parameter.
    QTest::newRow("commas inside a type")
        << u"@a DECIMAL(10, 2), @b int OUTPUT"_s << QStringList{u"@a"_s, u"@b"_s};
    QTest::newRow("line breaks") << u"@x int,\r\n@y nvarchar(max)"_s << QStringList{u"@x"_s, u"@y"_s};
    QTest::newRow("none") << QString() << QStringList();
}

void TestProtocol::parameterNames()
{
    QFETCH(QString, declarations);
    QFETCH(QStringList, names);
    QStringList actual;
    for (const std::string &n : declaredParameterNames(declarations.toStdString()))
        actual << QString::fromStdString(n);
    QCOMPARE(actual, names);
}

void TestProtocol::procedureNames()
{
    // Case and a sys. or master.. in front do not matter, a name without a number gives 0, and the
    // whole name has to match: sp_executesqlx does not pass for sp_executesql.
    QCOMPARE(procIdOfName("sp_executesql"), procid::ExecuteSql);
    QCOMPARE(procIdOfName("SP_PREPEXEC"), procid::PrepExec);
    QCOMPARE(procIdOfName("sys.sp_execute"), procid::Execute);
    QCOMPARE(procIdOfName("master..sp_unprepare"), procid::Unprepare);
    QCOMPARE(procIdOfName("sp_cursoropen"), uint16_t(2));
    QCOMPARE(procIdOfName("sp_columns"), uint16_t(0));
    QCOMPARE(procIdOfName("sp_executesqlx"), uint16_t(0));
}

void TestProtocol::logLine()
{
    // CR LF, a lone LF and a lone CR become one backslash and n apiece, so an entry stays on one
    // line.
    QCOMPARE(QString::fromStdString(Log::oneLine("delete from UA_Task\r\nwhere x\nand y\rz")),
             u"delete from UA_Task\\nwhere x\\nand y\\nz"_s);
    // The size is given because the text would otherwise end at the zero byte.
    QCOMPARE(QString::fromStdString(Log::oneLine(std::string("a\0b", 3))), u"a\\x00b"_s);
    // The limit of 7 counts bytes of UTF-8: two characters take 6 and a third would need 9, so the
    // cut goes back to 6. The dots come on top.
    QCOMPARE(QString::fromStdString(Log::oneLine("中文中文", 7)), u"中文..."_s);
}

QTEST_APPLESS_MAIN(TestProtocol)

#include "tst_protocol.moc"

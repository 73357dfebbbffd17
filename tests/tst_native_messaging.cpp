// Framing of native messages over C streams: what is accepted, what is
// rejected with which text, how far the input is consumed, and the exact
// bytes written.

#include "protocol/native_messaging.h"
#include "support/test_support.h"

#include <QtTest>

#include <cstdio>
#include <memory>

#ifdef __GLIBC__
#include <cerrno>
#include <sys/types.h>
#endif

using namespace TestSupport;

namespace {

// Runs the framing functions against real C streams and a plain byte buffer: readNativeMessage and
// writeNativeMessage on temporary files, takeNativeMessage on a QByteArray. A frame is a 4-byte
// length, low byte first, then that many bytes of JSON, at most 1048576. The rows give the input,
// the outcome and how much input is used up, which also pins where the next read would begin.
// Write failures come from a stream whose callback runs out of a byte budget; this needs glibc,
// and elsewhere that test is skipped.
struct FileCloser
{
    // unique_ptr does not call its deleter for a null pointer, so fclose gets no null when tmpfile
    // has failed.
    void operator()(FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A temporary stream holding `bytes`, positioned at its start.
File streamOf(const QByteArray &bytes)
{
    // tmpfile opens in binary update mode, so line feeds and 0x1A bytes pass unchanged, and the
    // file disappears when closed. On failure a null File is returned for the caller to check.
    File file(std::tmpfile());
    if (file && !bytes.isEmpty()) {
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file.get());
    }
    if (file) {
        // Besides going back to the start, repositioning is required by C between writing to an
        // update stream and reading from it.
        std::rewind(file.get());
    }
    return file;
}

// Returns the whole stream wherever it stood, so stray bytes before or after an expected frame
// show up too. The stream is left at its end.
QByteArray readAll(FILE *file)
{
    std::rewind(file);
    QByteArray bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        // The count is passed explicitly because the length bytes of a frame usually contain
        // zeros, which would end a C string.
        bytes.append(buffer, static_cast<qsizetype>(n));
    }
    return bytes;
}

#ifdef __GLIBC__
// A write-only stream that accepts `budget` bytes and fails every write after
// that, so a failure can be placed inside the length or inside the body.
struct FailAfter
{
    // Bytes still to be accepted; failAfterWrite counts it down, so it describes one stream only
    // and is not reset between writes.
    size_t budget;
};

ssize_t failAfterWrite(void *cookie, const char *, size_t size)
{
    auto *state = static_cast<FailAfter *>(cookie);
    if (state->budget == 0) {
        errno = EIO;
        return -1;
    }
    // A write larger than the budget is accepted in part: 4 length bytes against a budget of 2
    // store 2 and leave 0, so the failure falls inside the length.
    const size_t accepted = size < state->budget ? size : state->budget;
    state->budget -= accepted;
    return static_cast<ssize_t>(accepted);
}
#endif

// Covers both a length out of range and input that ends within the four length bytes, even at a
// clean end of input.
const QString lengthError = QStringLiteral("Invalid native message length");
// Used only when a valid length was read and the body is shorter than it says.
const QString truncatedError = QStringLiteral("Truncated native message");
const QString jsonError = QStringLiteral("Invalid native JSON");

} // namespace

class TestNativeMessaging : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readFrame_data();
    void readFrame();
    void readWithoutErrorText();
    void takeFrame_data();
    void takeFrame();
    void writeFrame_data();
    void writeFrame();
    void writeFailure_data();
    void writeFailure();
};

void TestNativeMessaging::readFrame_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("error");       // empty when the read succeeds
    QTest::addColumn<QByteArray>("expected"); // compact form of the object read
    QTest::addColumn<qint64>("consumed");     // bytes taken from the stream

    const QByteArray maxBody = compact(
        requestOfSize(QStringLiteral("big"), QStringLiteral("ping"), int(MaxNativeMessageLength)));

    // A clean end of input has no outcome of its own: it fails with the length error, and nothing
    // is consumed.
    QTest::newRow("end of input at a frame boundary")
        << QByteArray() << lengthError << QByteArray() << qint64(0);
    QTest::newRow("end of input after 1 length byte")
        << QByteArray("\x02", 1) << lengthError << QByteArray() << qint64(1);
    // The explicit size keeps the zero bytes, at which a plain literal would be cut.
    QTest::newRow("end of input after 3 length bytes")
        << QByteArray("\x02\0\0", 3) << lengthError << QByteArray() << qint64(3);
    QTest::newRow("length 0 is rejected without reading on")
        << lengthBytes(0) + "{}" << lengthError << QByteArray() << qint64(4);
    // The bytes that follow are exactly 1048577 and would parse as an object with a trailing
    // space, so only the limit can reject this row. The 4 bytes consumed show that the body was
    // not read.
    QTest::newRow("length 1048577 is rejected before the body")
        << lengthBytes(MaxNativeMessageLength + 1) + maxBody + " " << lengthError << QByteArray()
        << qint64(4);
    QTest::newRow("length 0xFFFFFFFF is a bad length, not a truncation")
        << lengthBytes(0xFFFFFFFFu) + "{}" << lengthError << QByteArray() << qint64(4);
    // If the top bit were lost, the length would be 2 and the "{}" behind it would be accepted;
    // the row fails on such a reader.
    QTest::newRow("length with the top bit set")
        << lengthBytes(0x80000002u) + "{}" << lengthError << QByteArray() << qint64(4);
    // All that was there is consumed: 4 length bytes and the 5 body bytes.
    QTest::newRow("length 10 with 5 body bytes")
        << lengthBytes(10) + "{\"a\":" << truncatedError << QByteArray() << qint64(9);
    QTest::newRow("length 1048576 is accepted")
        << frame(maxBody) << QString() << maxBody << qint64(4 + MaxNativeMessageLength);
    QTest::newRow("empty object") << frame("{}") << QString() << QByteArray("{}") << qint64(6);
    // 4 + 7 = 11 bytes are consumed, which leaves the stream at the length of the second frame.
    QTest::newRow("only the first of two frames is read")
        << frame("{\"a\":1}") + frame("{\"b\":2}") << QString() << QByteArray("{\"a\":1}")
        << qint64(11);
    // The body is 4 bytes of whitespace, 14 of object and 5 of whitespace: 23, and 27 with the
    // length.
    QTest::newRow("whitespace around the object")
        << frame(" \r\n\t{\"a\" : [1, 2]} \n\r\t ") << QString() << QByteArray("{\"a\":[1,2]}")
        << qint64(27);
    const QByteArray multiByte("{\"s\":\"Grüße, 日本, 🚀\"}"); // 29 bytes, 22 characters
    QTest::newRow("multi-byte UTF-8 counted in bytes")
        << frame(multiByte) << QString() << multiByte << qint64(4 + 29);
    // Valid JSON that is not an object is refused like broken JSON. In these rows the whole frame
    // is consumed, here 4 + 4 bytes, so the stream stands at the next frame despite the error.
    QTest::newRow("array") << frame("[{}]") << jsonError << QByteArray() << qint64(8);
    QTest::newRow("string") << frame("\"ping\"") << jsonError << QByteArray() << qint64(10);
    QTest::newRow("number") << frame("7") << jsonError << QByteArray() << qint64(5);
    QTest::newRow("null") << frame("null") << jsonError << QByteArray() << qint64(8);
    QTest::newRow("only whitespace") << frame("  ") << jsonError << QByteArray() << qint64(6);
    QTest::newRow("object followed by text")
        << frame("{\"a\":1}x") << jsonError << QByteArray() << qint64(12);
    QTest::newRow("object followed by an object")
        << frame("{}{}") << jsonError << QByteArray() << qint64(8);
    QTest::newRow("unterminated object")
        << frame("{\"a\":1") << jsonError << QByteArray() << qint64(10);
    // FF and FE occur nowhere in UTF-8, so the text must be refused rather than repaired with
    // replacement characters.
    QTest::newRow("invalid UTF-8")
        << frame("{\"a\":\"\xff\xfe\"}") << jsonError << QByteArray() << qint64(14);

    // U+FEFF written raw (EF BB BF) in a string is kept wherever it stands;
    // outside every string it is what it was before: skipped before the
    // object, an error after its start.
    const QByteArray mark("\xEF\xBB\xBF");
    const struct
    {
        const char *name;
        QByteArray body;
        // True: the body must come back byte for byte, marks included. False: the read fails with
        // jsonError.
        bool valid;
    } marked[] = {
        {"U+FEFF leading a string", "{\"id\":\"" + mark + "a\"}", true},
        {"U+FEFF alone", "{\"id\":\"" + mark + "\"}", true},
        {"U+FEFF inside a string", "{\"id\":\"a" + mark + "b\"}", true},
        {"two U+FEFF leading a string", "{\"id\":\"" + mark + mark + "a\"}", true},
        {"U+FEFF leading a key", "{\"" + mark + "k\":1}", true},
        {"U+FEFF leading strings in an array and an object",
         "{\"a\":[\"" + mark + "\"],\"o\":{\"p\":\"" + mark + "q\"}}", true},
        {"U+FEFF leading a string with an escape", "{\"s\":\"" + mark + "\\n\"}", true},
        {"U+FEFF after an escaped quote", "{\"s\":\"\\\"\",\"t\":\"" + mark + "x\"}", true},
        {"U+FEFF after an escaped backslash", "{\"s\":\"\\\\\",\"t\":\"" + mark + "x\"}", true},
        {"U+FEFF after another character of three bytes", "{\"s\":\"\xE2\x82\xAC" + mark + "\"}",
         true},
        {"U+FEFF between the tokens", "{" + mark + "\"a\":1}", false},
        {"U+FEFF after the object", "{\"a\":1}" + mark, false},
        {"U+FEFF in a string never ended", "{\"a\":\"" + mark, false},
        {"U+FEFF after a backslash", "{\"a\":\"\\" + mark + "\"}", false},
    };
    for (const auto &row : marked) {
        // The consumed count is the same for valid and invalid rows, because the body is read in
        // full before it is parsed.
        QTest::newRow(row.name) << frame(row.body) << (row.valid ? QString() : jsonError)
                                << (row.valid ? row.body : QByteArray())
                                << qint64(4 + row.body.size());
    }
    // Kept out of the table above because the object read differs from the body sent: the mark's 3
    // bytes count as consumed (4 + 3 + 7 = 14) but are gone from the result.
    QTest::newRow("U+FEFF before the object is skipped")
        << frame(mark + "{\"a\":1}") << QString() << QByteArray("{\"a\":1}") << qint64(14);

    // The limit is on the bytes as they came, however many U+FEFF there are.
    const qsizetype marks = (MaxNativeMessageLength - 8) / 3;
    // The 8 bytes are {"p":" and "} around the string. 1048568 / 3 gives 349522 marks, or 1048566
    // bytes, and 2 letters p fill the rest, so the body is exactly at the limit.
    const QByteArray fullOfMarks = "{\"p\":\"" + mark.repeated(marks)
                                   + QByteArray(MaxNativeMessageLength - 8 - 3 * marks, 'p')
                                   + "\"}";
    QTest::newRow("1048576 bytes full of U+FEFF")
        << frame(fullOfMarks) << QString() << fullOfMarks << qint64(4 + MaxNativeMessageLength);
}

void TestNativeMessaging::readFrame()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, error);
    QFETCH(QByteArray, expected);
    QFETCH(qint64, consumed);

    File stream = streamOf(input);
    QVERIFY(stream);

    // Starting from a recognisable object, not an empty one, lets the failure branch tell an
    // untouched message from a cleared one.
    const QJsonObject before = object(R"({"untouched":true})");
    QJsonObject message = before;
    const QString unset = QStringLiteral("unset");
    QString errorText = unset;

    const bool ok = readNativeMessage(stream.get(), message, &errorText);

    QCOMPARE(ok, error.isEmpty());
    if (ok) {
        QCOMPARE(compact(message), expected);
        QCOMPARE(errorText, unset); // success leaves the text alone
    } else {
        QCOMPARE(errorText, error);
        QCOMPARE(message, before); // failure leaves the message alone
    }
    // ftell gives the logical position, so bytes that stdio has read ahead into its buffer are not
    // counted.
    QCOMPARE(qint64(std::ftell(stream.get())), consumed);
}

// The error text is optional: a null pointer must be accepted on failure, where there is a text to
// report, and on success.
void TestNativeMessaging::readWithoutErrorText()
{
    File bad = streamOf(frame("[]"));
    QJsonObject message;
    QVERIFY(!readNativeMessage(bad.get(), message, nullptr));

    File good = streamOf(frame("{\"a\":1}"));
    QVERIFY(readNativeMessage(good.get(), message, nullptr));
    QCOMPARE(compact(message), QByteArray("{\"a\":1}"));
}

void TestNativeMessaging::takeFrame_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<FrameStatus>("status");
    QTest::addColumn<QByteArray>("body"); // taken off with a complete or bad JSON frame
    QTest::addColumn<QByteArray>("rest"); // what is left in the buffer
    // Zero for every status but Pending.
    QTest::addColumn<qint64>("missing");  // pending: bytes the frame still needs

    const QByteArray two = frame("{\"a\":1}") + frame("{\"b\":2}");
    // With no length yet, only the 4 length bytes can be asked for; the size of the body is still
    // unknown.
    QTest::newRow("nothing yet") << QByteArray() << FrameStatus::Pending << QByteArray()
                                 << QByteArray() << qint64(4);
    // One byte is missing, not 1 + 7: the length is not interpreted until all four of its bytes
    // are there.
    QTest::newRow("part of the length") << QByteArray("\x07\0\0", 3) << FrameStatus::Pending
                                        << QByteArray() << QByteArray("\x07\0\0", 3) << qint64(1);
    // 10 announced less 5 present leaves 5. The buffer stays whole, length included, so the caller
    // can append more and call again.
    QTest::newRow("part of the body") << lengthBytes(10) + "{\"a\":" << FrameStatus::Pending
                                      << QByteArray() << lengthBytes(10) + "{\"a\":" << qint64(5);
    QTest::newRow("complete") << frame("{}") << FrameStatus::Complete << QByteArray("{}")
                              << QByteArray() << qint64(0);
    QTest::newRow("two frames in one buffer")
        << two << FrameStatus::Complete << QByteArray("{\"a\":1}") << frame("{\"b\":2}")
        << qint64(0);
    // After a bad length the buffer is left as it was, since nothing tells where a next frame
    // would start; calling again gives the same status.
    QTest::newRow("length 0") << lengthBytes(0) + "{}" << FrameStatus::BadLength << QByteArray()
                              << lengthBytes(0) + "{}" << qint64(0);
    // The length alone is enough to reject the frame; the call does not wait for a body.
    QTest::newRow("length over the limit")
        << lengthBytes(MaxNativeMessageLength + 1) << FrameStatus::BadLength << QByteArray()
        << lengthBytes(MaxNativeMessageLength + 1) << qint64(0);
    const QByteArray marked("{\"id\":\"\xEF\xBB\xBF\"}");
    QTest::newRow("U+FEFF alone in a string")
        << frame(marked) << FrameStatus::Complete << marked << QByteArray() << qint64(0);
    // Unlike a bad length, bad JSON has a known end, so the frame is removed and the following one
    // can still be taken.
    QTest::newRow("not JSON, taken off all the same")
        << frame("[1]") + frame("{}") << FrameStatus::BadJson << QByteArray("[1]") << frame("{}")
        << qint64(0);
}

// The one decoder of the framing, over a byte buffer: what the doctor, the
// tools and the tests read hosts' answers with.
void TestNativeMessaging::takeFrame()
{
    QFETCH(QByteArray, buffer);
    QFETCH(FrameStatus, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, rest);
    QFETCH(qint64, missing);

    // The call shortens buffer in place, which is why buffer itself is compared with rest below.
    const NativeFrame frame = takeNativeMessage(buffer);
    QCOMPARE(frame.status, status);
    QCOMPARE(frame.body, body);
    QCOMPARE(buffer, rest);
    QCOMPARE(qint64(frame.missing), missing);
    if (status == FrameStatus::Complete) {
        // Holds only while the bodies of complete rows are written compactly with their keys in
        // ascending order.
        QCOMPARE(compact(frame.message), body);
    }
}

void TestNativeMessaging::writeFrame_data()
{
    QTest::addColumn<QJsonObject>("message");
    QTest::addColumn<QByteArray>("bytes");

    // 11 body bytes give 0x0B, and 15 in all; the explicit size keeps the zero bytes of the
    // length.
    QTest::newRow("only ok") << object(R"({"ok":true})")
                             << QByteArray("\x0b\0\0\0{\"ok\":true}", 15);
    QTest::newRow("empty object") << QJsonObject() << QByteArray("\x02\0\0\0{}", 6);
    QTest::newRow("keys in ascending order")
        << object(R"({"ok":false,"id":"7","error":"Invalid native message"})")
        << frame("{\"error\":\"Invalid native message\",\"id\":\"7\",\"ok\":false}");
    // 8 ASCII bytes, 2 characters of 3 bytes and one of 4 make 18, or 0x12, and 22 with the
    // length. Counting characters would give a shorter length.
    QTest::newRow("multi-byte UTF-8 counted in bytes")
        << object(R"({"s":"日本🚀"})") << QByteArray("\x12\0\0\0{\"s\":\"日本🚀\"}", 22);

    // A body of 266 bytes: its length bytes 0A 01 00 00 hold a line feed,
    // which must be written as it is.
    const QString pad(266 - 8, QLatin1Char('p'));
    QJsonObject big{{QStringLiteral("p"), pad}};
    QTest::newRow("266 bytes") << big
                               << QByteArray("\x0a\x01\0\0", 4) + "{\"p\":\"" + pad.toLatin1()
                                      + "\"}";
}

void TestNativeMessaging::writeFrame()
{
    QFETCH(QJsonObject, message);
    QFETCH(QByteArray, bytes);

    File stream(std::tmpfile());
    QVERIFY(stream);
    const QString unset = QStringLiteral("unset");
    QString errorText = unset;
    QVERIFY(writeNativeMessage(stream.get(), message, &errorText));
    QCOMPARE(errorText, unset);
    // Reading back everything also catches bytes written after the frame.
    QCOMPARE(readAll(stream.get()), bytes);
}

void TestNativeMessaging::writeFailure_data()
{
    QTest::addColumn<int>("failAfter"); // bytes accepted before writes fail
    QTest::addColumn<bool>("buffered"); // when buffered, the failure shows at the flush

    // The message written has 32 body bytes, 36 with the length, so each budget runs out before
    // the end: 4 covers just the length, and 9 adds 5 bytes of body.
    QTest::newRow("length not written") << 0 << false;
    QTest::newRow("inside the length") << 2 << false;
    QTest::newRow("body not written") << 4 << false;
    QTest::newRow("inside the body") << 9 << false;
    // The same budget as the row before, but the writes land in the stdio buffer and seem to
    // succeed; the error appears only if the result of the flush is checked.
    QTest::newRow("at the flush") << 9 << true;
}

void TestNativeMessaging::writeFailure()
{
#ifdef __GLIBC__
    QFETCH(int, failAfter);
    QFETCH(bool, buffered);

    // Must be declared before the stream: locals are destroyed in reverse order, and closing the
    // stream may still call failAfterWrite with this state.
    FailAfter state{static_cast<size_t>(failAfter)};
    cookie_io_functions_t functions{};
    functions.write = failAfterWrite;
    File stream(fopencookie(&state, "w", functions));
    QVERIFY(stream);
    if (!buffered) {
        // Unbuffered, each write reaches the callback at once. setvbuf has to come before any
        // other operation on the stream.
        std::setvbuf(stream.get(), nullptr, _IONBF, 0);
    }

    QString errorText;
    QVERIFY(!writeNativeMessage(stream.get(), object(R"({"id":"1","ok":true,"result":{}})"),
                                &errorText));
    QCOMPARE(errorText, QStringLiteral("Failed to write native message"));
    // This 6-byte frame would fit a fresh budget of 9, but the first write has used the budget up,
    // so it must fail as well, this time with no place for an error text.
    QVERIFY(!writeNativeMessage(stream.get(), QJsonObject(), nullptr));
#else
    QSKIP("needs a C library with fopencookie");
#endif
}

// No application object is created: the tests use only streams and byte buffers, with no event
// loop.
QTEST_APPLESS_MAIN(TestNativeMessaging)
#include "tst_native_messaging.moc"

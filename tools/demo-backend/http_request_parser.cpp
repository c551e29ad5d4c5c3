/*
 * Parses HTTP/1.x requests incrementally as a state machine. The caller append()s received bytes
 * and calls parse(), which returns NeedMore until enough bytes are buffered, Ready when a whole
 * request is read, or Failed with a status and text recorded by fail(). parseHead() splits off the
 * head at the first blank line and checks the request line and header lines strictly. startBody()
 * then picks a Content-Length body, a chunked body with skipped trailers, or no body.
 * takeRequest() hands the request over and resets the per-request state, including a Failed stage,
 * but keeps buffered bytes, so a pipelined next request is parsed on the following call.
 */
#include "http_request_parser.h"

#include <QList>

#include <algorithm>
#include <utility>

namespace {

constexpr QByteArrayView crlf = "\r\n";
// A chunk-size line: up to 15 hex digits and an extension that is ignored.
constexpr qsizetype maxChunkLineBytes = 1024;

// The bytes allowed in a method or header name are letters, digits and the listed symbols; a
// space, a colon or any byte above 0x7f is refused.
bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isHex(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// Empty text is never decimal, so an empty Content-Length fails.
bool isDecimal(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Visible ASCII only: no spaces, controls or bytes above 0x7e.
bool isVisible(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// Header values may hold any byte but controls other than a tab.
bool isFieldValue(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        // The cast matters: as signed chars, bytes from 0x80 up would be negative and fail the
        // 0x20 test, so UTF-8 in a header value would be refused.
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u != 0x7f);
    });
}

// Only the values of a header given once or several times with the same value.
std::optional<QByteArray> singleValue(const QList<QByteArray> &values)
{
    // Values "5" and "5, 5" give "5". "5" with "6", or "chunked, gzip", give nullopt. No values at
    // all also give nullopt.
    std::optional<QByteArray> single;
    for (const QByteArray &listed : values) {
        for (const QByteArray &item : listed.split(',')) {
            const QByteArray value = item.trimmed();
            if (single && *single != value)
                return std::nullopt;
            single = value;
        }
    }
    return single;
}

} // namespace

HttpRequestParser::HttpRequestParser() : HttpRequestParser(Limits{})
{
}

HttpRequestParser::HttpRequestParser(Limits limits) : m_limits(limits)
{
}

void HttpRequestParser::append(QByteArrayView bytes)
{
    // After fail() the buffer stays empty, and bytes are dropped until takeRequest() resets the
    // stage.
    if (m_stage != Stage::Failed)
        m_buffer.append(bytes);
}

HttpRequestParser::Result HttpRequestParser::parse()
{
    // Each stage either returns for want of bytes or advances and loops, so one call can run from
    // the head through the body to Ready when everything is already buffered.
    while (true) {
        switch (m_stage) {
        case Stage::Head:
            // Ready from parseHead means only that the head is read; the loop then continues in
            // whatever stage startBody chose.
            if (const Result result = parseHead(); result != Result::Ready)
                return result;
            break;
        case Stage::Body:
            takeBodyBytes();
            if (m_remaining > 0)
                return Result::NeedMore;
            m_stage = Stage::Done;
            break;
        case Stage::ChunkSize: {
            const std::optional<QByteArray> line = takeLine();
            if (!line)
                return m_buffer.size() > maxChunkLineBytes ? fail(400, "Chunk size line too long") : Result::NeedMore;
            if (line->size() > maxChunkLineBytes)
                return fail(400, "Chunk size line too long");
            const qsizetype extension = line->indexOf(';');
            const QByteArray digits = (extension < 0 ? *line : line->left(extension)).trimmed();
            // At most 15 hex digits keep the size below 2^60, so adding it to the body size cannot
            // overflow. "1a;ext=x" gives the digits "1a", a size of 26.
            if (!isHex(digits) || digits.size() > 15)
                return fail(400, "Malformed chunk size");
            const qint64 size = digits.toLongLong(nullptr, 16);
            // The limit is checked against the body so far plus this chunk, before any of the
            // chunk's bytes are read.
            if (m_request.body.size() + size > m_limits.maxBodyBytes)
                return fail(413, "Body too large");
            m_remaining = size;
            m_stage = size == 0 ? Stage::Trailers : Stage::ChunkData;
            break;
        }
        case Stage::ChunkData:
            takeBodyBytes();
            if (m_remaining > 0)
                return Result::NeedMore;
            m_stage = Stage::ChunkEnd;
            break;
        case Stage::ChunkEnd:
            // Each chunk's data must be followed by CR LF before the next size line.
            if (m_buffer.size() < 2)
                return Result::NeedMore;
            if (!m_buffer.startsWith(crlf))
                return fail(400, "Chunk not followed by CR LF");
            m_buffer.remove(0, 2);
            m_stage = Stage::ChunkSize;
            break;
        case Stage::Trailers: {
            // Trailer fields are read past, not kept: nothing here uses them.
            const std::optional<QByteArray> line = takeLine();
            if (!line) {
                // Lines already read plus buffered bytes are counted, so a trailer section that
                // never ends cannot grow past maxHeaderBytes.
                return m_trailerBytes + m_buffer.size() > m_limits.maxHeaderBytes ? fail(431, "Trailers too large")
                                                                                  : Result::NeedMore;
            }
            m_trailerBytes += line->size() + 2;
            if (m_trailerBytes > m_limits.maxHeaderBytes)
                return fail(431, "Trailers too large");
            if (line->isEmpty())
                m_stage = Stage::Done;
            break;
        }
        case Stage::Done:
            // With the body complete, no 100 Continue is due any more, so takeContinueDue() now
            // returns false.
            m_continueDue = false;
            return Result::Ready;
        case Stage::Failed:
            return Result::Failed;
        }
    }
}

HttpRequest HttpRequestParser::takeRequest()
{
    // m_buffer is deliberately kept, since it may already hold bytes of the next request.
    HttpRequest request = std::move(m_request);
    m_request = {};
    m_stage = Stage::Head;
    m_scanned = 0;
    m_trailerBytes = 0;
    m_remaining = 0;
    m_continueDue = false;
    return request;
}

bool HttpRequestParser::takeContinueDue()
{
    // The flag is cleared on read, so a second call returns false until startBody() sets it for a
    // later request.
    return std::exchange(m_continueDue, false);
}

bool HttpRequestParser::hasPartialRequest() const
{
    // In the Head stage only buffered bytes count as a started request, so an idle connection has
    // none.
    return m_stage != Stage::Failed && m_stage != Stage::Done && (m_stage != Stage::Head || !m_buffer.isEmpty());
}

// Ready: the head is read and the body (if any) comes next.
HttpRequestParser::Result HttpRequestParser::parseHead()
{
    // Empty lines before a request line are allowed, and skipped.
    while (m_buffer.startsWith(crlf)) {
        // Removing bytes shifts the buffer, so the offset of earlier scans no longer applies.
        m_buffer.remove(0, 2);
        m_scanned = 0;
    }

    // The search resumes 3 bytes before where the last one ended, because the terminator may have
    // been split across appends. With 100 bytes scanned and "\r\n\r" at 97..99, searching from 97
    // still finds it.
    const qsizetype end = m_buffer.indexOf("\r\n\r\n", std::max<qsizetype>(0, m_scanned - 3));
    if (end < 0) {
        m_scanned = m_buffer.size();
        return m_buffer.size() > m_limits.maxHeaderBytes ? fail(431, "Request header block too large")
                                                         : Result::NeedMore;
    }
    // A block can arrive whole in one append, so the limit is checked again here; end + 4 includes
    // the blank line.
    if (end + 4 > m_limits.maxHeaderBytes)
        return fail(431, "Request header block too large");

    const QByteArray head = m_buffer.left(end);
    m_buffer.remove(0, end + 4);
    const QList<QByteArray> lines = head.split('\n');
    // Every line ended in CR LF, so each piece but the last ends in CR.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const bool last = i == lines.size() - 1;
        // A bare LF inside the head yields a piece without CR, which is refused.
        if (!last && !line.endsWith('\r'))
            return fail(400, "Line not ended by CR LF");
    }
    const auto lineAt = [&lines](qsizetype i) {
        const QByteArray &line = lines[i];
        return i == lines.size() - 1 ? QByteArrayView(line) : QByteArrayView(line).chopped(1);
    };

    if (!parseRequestLine(lineAt(0)))
        return Result::Failed;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lineAt(i);
        // Obsolete line folding is refused rather than joined to the previous line.
        if (line.startsWith(' ') || line.startsWith('\t'))
            return fail(400, "Folded header line");
        const qsizetype colon = line.indexOf(':');
        // The name must be a token ending right at the colon, so "Host :" with a space fails.
        if (colon < 0 || !isToken(line.first(colon)))
            return fail(400, "Malformed header line");
        // An empty value passes, since all_of holds for no bytes.
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        if (!isFieldValue(value))
            return fail(400, "Control character in a header value");
        m_request.headers.append({line.first(colon).toByteArray(), value.toByteArray()});
    }
    return startBody();
}

// False when it failed the parse.
bool HttpRequestParser::parseRequestLine(QByteArrayView line)
{
    // The line is split at every single space, so a doubled space yields an empty extra part and
    // the count check fails.
    const QList<QByteArrayView> parts = [line] {
        QList<QByteArrayView> found;
        qsizetype from = 0;
        for (qsizetype space = line.indexOf(' '); space >= 0; space = line.indexOf(' ', from)) {
            found.append(line.sliced(from, space - from));
            from = space + 1;
        }
        found.append(line.sliced(from));
        return found;
    }();
    if (parts.size() != 3 || !isToken(parts[0])) {
        fail(400, "Malformed request line");
        return false;
    }
    const QByteArrayView target = parts[1];
    // Only origin-form targets pass; absolute-form and "*" targets fail.
    if (!target.startsWith('/') || !isVisible(target) || target.contains('#')) {
        fail(400, "Malformed request target");
        return false;
    }
    const QByteArrayView version = parts[2];
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        // A well-formed other version such as "HTTP/2.0" gets 505; anything else gets 400.
        const bool looksLikeVersion = version.size() == 8 && version.startsWith("HTTP/") && version[6] == '.'
                && isDecimal(version.sliced(5, 1)) && isDecimal(version.sliced(7, 1));
        if (looksLikeVersion)
            fail(505, "HTTP version not supported");
        else
            fail(400, "Malformed request line");
        return false;
    }

    // Path and query are set apart so that a path starting with "//" stays a
    // path rather than being read as a host.
    const qsizetype question = target.indexOf('?');
    m_request.url.setPath(QString::fromLatin1(question < 0 ? target : target.first(question)), QUrl::TolerantMode);
    if (question >= 0)
        m_request.url.setQuery(QString::fromLatin1(target.sliced(question + 1)), QUrl::TolerantMode);
    if (!m_request.url.isValid()) {
        fail(400, "Malformed request target");
        return false;
    }
    // Method and version are stored only once the whole line has passed.
    m_request.method = parts[0].toByteArray();
    m_request.version = version.toByteArray();
    return true;
}

HttpRequestParser::Result HttpRequestParser::startBody()
{
    QList<QByteArray> lengths;
    QList<QByteArray> codings;
    // std::as_const keeps the range-for from detaching the shared header list.
    for (const auto &[name, value] : std::as_const(m_request.headers)) {
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            lengths.append(value);
        else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0)
            codings.append(value);
    }

    bool chunked = false;
    qint64 length = 0;
    if (!codings.isEmpty()) {
        // Both at once is how requests are smuggled past a proxy: refused.
        if (!lengths.isEmpty())
            return fail(400, "Both Content-Length and Transfer-Encoding");
        const std::optional<QByteArray> coding = singleValue(codings);
        // Transfer-Encoding must come down to exactly "chunked" in any letter case; "gzip,
        // chunked" gives two different values and a 501.
        if (!coding || coding->compare("chunked", Qt::CaseInsensitive) != 0)
            return fail(501, "Only the chunked transfer coding is supported");
        chunked = true;
    } else if (!lengths.isEmpty()) {
        const std::optional<QByteArray> value = singleValue(lengths);
        // Up to 18 digits are allowed; 18 nines still fit below the qint64 maximum, so toLongLong
        // cannot overflow.
        if (!value || !isDecimal(*value) || value->size() > 18)
            return fail(400, "Malformed Content-Length");
        length = value->toLongLong();
        if (length > m_limits.maxBodyBytes)
            return fail(413, "Body too large");
    }

    // A request without a body is complete at once, and parse() goes straight to Done.
    if (!chunked && length == 0) {
        m_stage = Stage::Done;
        return Result::Ready;
    }
    // A client that asked for a go-ahead may still have sent the body: the
    // go-ahead is only due while it is missing (see parse()).
    m_continueDue = m_request.version == "HTTP/1.1"
            && m_request.header("expect").compare("100-continue", Qt::CaseInsensitive) == 0;
    if (chunked) {
        m_stage = Stage::ChunkSize;
    } else {
        m_request.body.reserve(length);
        m_remaining = length;
        m_stage = Stage::Body;
    }
    return Result::Ready;
}

HttpRequestParser::Result HttpRequestParser::fail(int status, QByteArray text)
{
    m_stage = Stage::Failed;
    m_errorStatus = status;
    m_errorText = std::move(text);
    // Buffered bytes, including any for later requests, are dropped along with the partial
    // request.
    m_buffer.clear();
    m_request = {};
    m_continueDue = false;
    return Result::Failed;
}

std::optional<QByteArray> HttpRequestParser::takeLine()
{
    // Lines end only at CR LF; a bare LF stays inside the line.
    const qsizetype end = m_buffer.indexOf(crlf);
    if (end < 0)
        return std::nullopt;
    QByteArray line = m_buffer.left(end);
    m_buffer.remove(0, end + 2);
    return line;
}

void HttpRequestParser::takeBodyBytes()
{
    // At most the bytes still owed are taken, so bytes of the next chunk or request stay in the
    // buffer.
    const qsizetype take = qsizetype(std::min<qint64>(m_remaining, m_buffer.size()));
    m_request.body.append(m_buffer.constData(), take);
    m_buffer.remove(0, take);
    m_remaining -= take;
}

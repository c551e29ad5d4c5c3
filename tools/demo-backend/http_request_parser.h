#pragma once

#include "http_request.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Reads HTTP/1.1 requests out of the bytes of one connection, in pieces of
// any size as they arrive: a request line, headers, and a body framed by
// Content-Length or sent in chunks. What it holds is bounded: a head larger
// than maxHeaderBytes or a body larger than maxBodyBytes fails the parse, as
// does anything malformed; the connection is then answered and closed, since
// where the next request would start is no longer known.
class HttpRequestParser
{
public:
    struct Limits
    {
        qsizetype maxHeaderBytes = 64 * 1024; // request line and headers; also a chunked body's trailers
        // The largest photo the tests and benchmarks upload is a 24 MP camera
        // JPEG of about 8 MB; this leaves room for larger sensors.
        qsizetype maxBodyBytes = 64 * 1024 * 1024;
    };

    enum class Result {
        NeedMore, // the request is not complete yet
        Ready,    // takeRequest() gives it; bytes after it wait for the next parse()
        Failed,   // errorStatus() and errorText() say why; nothing more is read
    };

    HttpRequestParser();
    explicit HttpRequestParser(Limits limits);

    void append(QByteArrayView bytes);
    Result parse();
    HttpRequest takeRequest();

    // True once for a request whose client waits for "100 Continue" before
    // it sends the body, when the body has not come already.
    bool takeContinueDue();
    // Some of a request has arrived but not all of it.
    bool hasPartialRequest() const;

    int errorStatus() const { return m_errorStatus; }
    QByteArray errorText() const { return m_errorText; }

private:
    enum class Stage {
        Head,
        Body,
        ChunkSize,
        ChunkData,
        ChunkEnd,
        Trailers,
        Done,
        Failed,
    };

    Result parseHead();
    bool parseRequestLine(QByteArrayView line);
    Result startBody();
    Result fail(int status, QByteArray text);
    // The next line ending in CR LF, taken out of the buffer; nullopt while
    // incomplete.
    std::optional<QByteArray> takeLine();
    void takeBodyBytes();

    Limits m_limits;
    QByteArray m_buffer;     // received, not yet parsed
    qsizetype m_scanned = 0; // head bytes already searched for its end
    qsizetype m_trailerBytes = 0;
    qint64 m_remaining = 0; // of the body or of the current chunk
    Stage m_stage = Stage::Head;
    HttpRequest m_request;
    bool m_continueDue = false;
    int m_errorStatus = 0;
    QByteArray m_errorText;
};

#include "utils/HttpClient.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace http {

namespace {
std::string g_caBundle;
std::mutex g_caMutex;

struct CurlDeleter {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct CurlMultiDeleter {
    void operator()(CURLM *m) const { curl_multi_cleanup(m); }
};

// The multi handle of the thread runs each request and keeps the connections open between them.
CURLM *threadMulti()
{
    thread_local std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
    return multi.get();
}

struct BodyReader {
    const char *data;
    size_t size;
    size_t pos;
};

size_t readBody(char *buffer, size_t size, size_t nitems, void *userdata)
{
    auto *r = static_cast<BodyReader *>(userdata);
    const size_t n = std::min(size * nitems, r->size - r->pos);
    std::memcpy(buffer, r->data + r->pos, n);
    r->pos += n;
    return n;
}

int seekBody(void *userdata, curl_off_t offset, int origin)
{
    auto *r = static_cast<BodyReader *>(userdata);
    if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > r->size)
        return CURL_SEEKFUNC_FAIL;
    r->pos = static_cast<size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// When a byte last moved either way; a transfer silent for the request's stall limit is ended.
// libcurl's own low-speed limit judges an average speed instead, which lets a transfer that stopped
// after a burst live on for seconds more, and ends a slow trickle that is no silence at all.
struct Silence {
    using Clock = std::chrono::steady_clock;
    Clock::duration limit;
    Clock::time_point lastByte = Clock::now();
    curl_off_t sent = 0;
    bool exceeded = false;

    // How long the transfer may still wait for a byte; none left marks the silence as exceeded.
    Clock::duration left()
    {
        const Clock::duration rest = limit - (Clock::now() - lastByte);
        exceeded = exceeded || rest <= Clock::duration::zero();
        return rest;
    }
};

// Called whenever bytes move, and while a transfer waits.
int checkSilence(void *userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow)
{
    auto *s = static_cast<Silence *>(userdata);
    if (ulnow != s->sent) {
        s->sent = ulnow;
        s->lastByte = Silence::Clock::now();
    }
    s->left();
    return s->exceeded ? 1 : 0;
}

// Runs the transfer to its end. The waits for the peer end when the silence limit is reached, so the
// limit is kept to the moment rather than at libcurl's next idle tick, up to a second later.
CURLcode runTransfer(CURL *curl, Silence &silence)
{
    CURLM *multi = threadMulti();
    if (!multi || curl_multi_add_handle(multi, curl) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode rc = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        if (!running) {
            int queued = 0;
            while (const CURLMsg *m = curl_multi_info_read(multi, &queued))
                if (m->msg == CURLMSG_DONE && m->easy_handle == curl)
                    rc = m->data.result;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(silence.left());
        if (silence.exceeded) {
            rc = CURLE_ABORTED_BY_CALLBACK; // removing the handle below closes its connection
            break;
        }
        const int waitMs = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count() + 1, 1, 1000));
        if (curl_multi_poll(multi, nullptr, 0, waitMs, nullptr) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(multi, curl);
    return rc;
}

// Where the header lines stand. Which line begins an answer, and which answer is interim, followed
// or final, is what libcurl made of them: its status code for the block, and its count of redirects
// followed.
struct HeaderBlock {
    bool awaitingStatus = true; // the next line begins an answer
    long redirects = 0;         // followed before the block being read
    std::string unreadStatus;   // a status line that does not show the status libcurl read from it
    std::vector<std::pair<std::string, std::string>> fields; // of the block being read, as libcurl stores them
};

struct BodyTarget {
    CURL *curl;
    const Request *request;
    Response *response;
    Silence *silence;
    HeaderBlock *block;
};

size_t writeBody(char *ptr, size_t size, size_t nmemb, void *userdata)
{
    auto *t = static_cast<BodyTarget *>(userdata);
    t->silence->lastByte = Silence::Clock::now();
    const size_t n = size * nmemb;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->response->status);
    // An error answer's body stays in memory for its reason; only a 2xx body reaches the sink.
    if (!t->request->onBody || t->response->status < 200 || t->response->status > 299) {
        t->response->body.append(ptr, n);
        return n;
    }
    if (!t->request->onBody(ptr, n)) {
        t->response->sinkFailed = true;
        return 0;
    }
    return n;
}

// Whether a status line ("HTTP/1.1 200 OK") shows the status code libcurl read from it: "HTTP/", a
// version, blanks, then those three digits. libcurl forgives more (another case, no version) and then
// takes the line for a 200 whose body begins with whatever follows, header blocks included.
bool showsStatus(const std::string &line, long code)
{
    size_t i = 0;
    auto blanks = [&] {
        const size_t from = i;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        return i - from;
    };
    auto digit = [&] { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
    if (line.compare(0, 5, "HTTP/") != 0)
        return false;
    i = 5;
    blanks();
    if (!digit())
        return false;
    ++i;
    if (i < line.size() && line[i] == '.') {
        ++i;
        if (!digit())
            return false;
        ++i;
    }
    if (blanks() == 0)
        return false;
    long shown = 0;
    for (int n = 0; n < 3; ++n, ++i) {
        if (!digit())
            return false;
        shown = shown * 10 + (line[i] - '0');
    }
    return !digit() && shown == code;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSpace(char c) { return isBlank(c) || (c >= '\n' && c <= '\r'); }

// libcurl's look-ups of the fields it stored walk its whole store for each field they return, so reading
// an answer's n fields through them costs n squared. Each field line is taken here instead, as libcurl
// stores it just before it hands the line over (a line it cannot store never arrives): up to its first
// CR, else its LF; the name before the first colon, the value after the blanks that follow, without the
// spaces at its end but never its first byte. A line that opens with a blank is joined to the field
// stored last, without its spaces at the end and with one blank at most at its front; at the top of a
// block that field is an earlier answer's.
void storeField(std::vector<std::pair<std::string, std::string>> &fields, const char *line, size_t size)
{
    const char *cr = static_cast<const char *>(std::memchr(line, '\r', size));
    const size_t kept = cr ? static_cast<size_t>(cr - line) + 1 : size;
    if (isBlank(line[0])) {
        size_t n = kept;
        while (n > 0 && isSpace(line[n - 1]))
            --n;
        const char *from = line;
        while (n > 1 && isBlank(from[0]) && isBlank(from[1])) {
            ++from;
            --n;
        }
        if (!fields.empty())
            fields.back().second.append(from, n);
        return;
    }
    const char *colon = static_cast<const char *>(std::memchr(line, ':', kept));
    if (!colon)
        return;
    const char *value = colon + 1;
    const char *last = line + kept - 1;
    while (value < last && isBlank(*value))
        ++value;
    while (last > value && isSpace(*last))
        --last;
    fields.emplace_back(std::string(line, colon), std::string(value, last + 1));
}

// The final answer's fields, names in lower case. libcurl keeps an empty field's line end as its value;
// the blanks and line ends around a value are none of it.
std::multimap<std::string, std::string> finalFields(std::vector<std::pair<std::string, std::string>> stored)
{
    std::multimap<std::string, std::string> fields;
    for (auto &[name, value] : stored) {
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        const size_t first = value.find_first_not_of(" \t\r\n");
        const size_t last = value.find_last_not_of(" \t\r\n");
        fields.emplace(std::move(name), first == std::string::npos ? std::string() : value.substr(first, last - first + 1));
    }
    return fields;
}

// The header lines of every answer libcurl reads pass here: interim (1xx) answers, redirects it
// follows, the final answer, then a chunked body's trailer. The final answer's fields are taken once
// its block has ended, before any of its body arrives.
size_t writeHeader(char *buffer, size_t size, size_t nitems, void *userdata)
{
    auto *t = static_cast<BodyTarget *>(userdata);
    t->silence->lastByte = Silence::Clock::now();
    Response *response = t->response;
    HeaderBlock &block = *t->block;
    const size_t taken = size * nitems;
    long redirects = 0;
    curl_easy_getinfo(t->curl, CURLINFO_REDIRECT_COUNT, &redirects);
    if (redirects != block.redirects) {
        // libcurl followed a redirect: this line begins the next request's answer.
        block.redirects = redirects;
        block.awaitingStatus = true;
        response->headersDone = false;
    }
    if (response->headersDone)
        return taken; // the trailer: it never describes the body
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (block.awaitingStatus) {
        block.awaitingStatus = false;
        block.fields.clear();
        response->headers.clear();
        const std::string line(buffer, taken);
        if (!showsStatus(line, code)) {
            block.unreadStatus = line;
            return 0;
        }
        return taken;
    }
    // libcurl ends a block at any line whose first byte is CR or LF, whatever follows it.
    if (taken > 0 && (buffer[0] == '\r' || buffer[0] == '\n')) {
        // libcurl reads another answer after an interim one; 101 it takes for the final one.
        if (code >= 100 && code <= 199 && code != 101) {
            block.awaitingStatus = true;
        } else {
            response->headersDone = true;
            // libcurl files a 101's fields with the interim answers': the final answer has none.
            if (code == 101)
                block.fields.clear();
            response->headers = finalFields(std::move(block.fields));
        }
    } else if (taken > 0) {
        storeField(block.fields, buffer, taken);
    }
    return taken;
}

// A text of the answer as a log line may carry it: one line, 64 bytes at most.
std::string clipped(const std::string &text)
{
    return text.substr(0, std::min(text.find_first_of("\r\n"), size_t(64)));
}
} // namespace

void GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }

void SetCaBundle(const std::string &path)
{
    std::lock_guard<std::mutex> lock(g_caMutex);
    g_caBundle = path;
}

Error Perform(const Request &request, Response &response)
{
    char errbuf[CURL_ERROR_SIZE] = {};
    // A handle of its own for each request: libcurl keeps in a handle the last field it stored, and a
    // folded line that opens the next answer's block would be joined to that field after the handle's
    // previous request freed it.
    const std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    CURL *curl = handle.get();
    if (!curl)
        return Error("curl_easy_init failed");
    response = Response();

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keys may hold "." and ".." segments: the path goes out as signed, never normalised.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // HTTP/1.1 everywhere: an answer's length is what the checks of a download rest on, and HTTP/2 may
    // leave it out. Each thread keeps its own connection, so HTTP/2 would multiplex nothing here.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // A proxy's answer to CONNECT is no answer of the request.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (request.followRedirects) {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    }
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    {
        std::lock_guard<std::mutex> lock(g_caMutex);
        if (!g_caBundle.empty())
            curl_easy_setopt(curl, CURLOPT_CAINFO, g_caBundle.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // A peer that sends nothing for a while is given up on, so a request can never hang for ever.
    const long stallSeconds = request.stallSeconds > 0 ? request.stallSeconds : 60L;
    Silence silence;
    silence.limit = std::chrono::seconds(stallSeconds);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkSilence);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &silence);
    if (request.timeoutSeconds > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.timeoutSeconds);

    BodyReader reader {request.body, request.bodySize, 0};
    if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method == "PUT") {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, seekBody);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, &reader);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.bodySize));
    } else if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body ? request.body : "");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodySize));
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    struct curl_slist *headers = nullptr;
    for (const auto &h : request.headers)
        headers = curl_slist_append(headers, (h.first + ": " + h.second).c_str());
    headers = curl_slist_append(headers, "Expect:"); // no 100-continue round trip per part
    if (request.method == "POST")
        headers = curl_slist_append(headers, "Content-Type:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    HeaderBlock block;
    BodyTarget target {curl, &request, &response, &silence, &block};
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, writeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &target);

    const CURLcode rc = runTransfer(curl, silence);
    curl_slist_free_all(headers);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    if (rc != CURLE_OK) {
        response.stalled = silence.exceeded || rc == CURLE_OPERATION_TIMEDOUT;
        // libcurl refuses an oversize header line as if memory had run out (newer versions as a receive
        // error that says so); the peer sent too much, the machine is fine.
        const bool headerTooLarge = !response.headersDone &&
            (rc == CURLE_OUT_OF_MEMORY || (rc == CURLE_RECV_ERROR && std::strstr(errbuf, "Too large")));
        std::string reason = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        if (silence.exceeded)
            reason = "no data for " + std::to_string(stallSeconds) + " s";
        else if (!block.unreadStatus.empty())
            reason = "status line \"" + clipped(block.unreadStatus) + "\" does not read as HTTP " +
                std::to_string(response.status);
        else if (headerTooLarge)
            reason = "answer header too large";
        return Error(request.method + " " + request.url + ": " + reason);
    }
    // libcurl takes a connection that closes inside the final answer's header block for a whole answer
    // without a body. Whatever the lines before said, it is no answer.
    if (!response.headersDone)
        return Error(request.method + " " + request.url +
                     ": transfer closed before the final answer's header block ended");
    return {};
}

} // namespace http

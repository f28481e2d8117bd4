// Any bytes as a server's answer, read by the transfer from a loopback socket the way every download
// and store request reads one: the first byte picks the request (GET or HEAD, the body to a sink or
// to memory), the rest is the answer. Header blocks, interim answers, trailers and bodies of any
// shape end in an answer or an error, never in a hang; a field's value is kept without the blanks and
// line ends around it; and the download check judges whatever header block came.

#include "service/DownloadTarget.h"
#include "utils/HttpClient.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex g_mutex;
std::string g_answer;

// Reads each request's header block, writes the current answer, then closes the connection.
void serve(int listener)
{
    for (;;) {
        const int c = ::accept(listener, nullptr, nullptr);
        if (c < 0)
            continue;
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0)
                break;
            request.append(buf, static_cast<size_t>(n));
        }
        std::string answer;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            answer = g_answer;
        }
        for (size_t done = 0; done < answer.size();) {
            const ssize_t n = ::send(c, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        // A request carries no body: nothing is left unread that would turn the close into a reset.
        ::close(c);
    }
}

int serverPort()
{
    static const int port = [] {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(s, 16) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            std::abort();
        std::thread(serve, s).detach();
        http::GlobalInit();
        return ntohs(a.sin_port);
    }();
    return port;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int port = serverPort();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_answer.assign(reinterpret_cast<const char *>(data) + 1, size - 1);
    }
    http::Request request;
    request.method = data[0] & 1 ? "HEAD" : "GET";
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/object";
    request.stallSeconds = 5; // the server always ends its side: a wait this long is a hang
    std::string sunk;
    if (data[0] & 2)
        request.onBody = [&](const char *bytes, size_t n) {
            sunk.append(bytes, n);
            return true;
        };
    http::Response answer;
    const Error err = http::Perform(request, answer);
    if (answer.stalled)
        std::abort();
    for (const auto &field : answer.headers) {
        const std::string &value = field.second;
        if (!value.empty() && (blank(value.front()) || blank(value.back())))
            std::abort();
    }
    if (!err && answer.headersDone) {
        download::Asked whole;
        whole.lengthRequired = false;
        (void)download::CheckAnswer(answer, whole, static_cast<int64_t>(sunk.size() + answer.body.size()));
        download::Asked part {0, 3, 10, "\"tag\"", true, {"x-oss-hash-crc64ecma", std::nullopt}};
        (void)download::CheckAnswer(answer, part, static_cast<int64_t>(sunk.size() + answer.body.size()));
    }
    return 0;
}

#pragma once
// A server on a loopback port of its own that answers each request with the bytes it was given, as they
// stand, then closes the connection: answers no well-behaved server would send. One connection at a time;
// a request's body is read and dropped.
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace testsupport {

class RawAnswerServer final {
public:
    RawAnswerServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(m_listener, 16) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            throw std::system_error(errno, std::generic_category(), "listen on loopback");
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~RawAnswerServer()
    {
        ::shutdown(m_listener, SHUT_RDWR); // ends the wait in accept
        m_thread.join();
        ::close(m_listener);
    }
    RawAnswerServer(const RawAnswerServer &) = delete;
    RawAnswerServer &operator=(const RawAnswerServer &) = delete;

    // The answer to a request for path; with no path, to a request for any path not given one.
    void answer(std::string bytes, const std::string &path = {})
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers[path] = std::move(bytes);
    }
    std::string url(const std::string &path = "/object") const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    void serve()
    {
        for (;;) {
            const int c = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0 && errno == EINVAL)
                return; // shut down
            if (c < 0)
                continue;
            std::string request;
            char buf[4096];
            // The request's body is read too, as its length says: unread bytes would turn the close
            // into a reset, and the answer with it into a failure of another kind.
            size_t end = std::string::npos;
            while ((end = request.find("\r\n\r\n")) == std::string::npos ||
                   request.size() < end + 4 + bodyLength(request.substr(0, end))) {
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0)
                    break;
                request.append(buf, static_cast<size_t>(n));
            }
            const size_t from = request.find(' ') + 1;
            const std::string path = request.substr(from, request.find(' ', from) - from);
            std::string answer;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                const auto it = m_answers.find(path);
                answer = it != m_answers.end() ? it->second : m_answers[{}];
            }
            for (size_t done = 0; done < answer.size();) {
                const ssize_t n = ::send(c, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            ::close(c);
        }
    }

    // The Content-Length of a request's header block, 0 without one.
    static size_t bodyLength(std::string head)
    {
        for (char &ch : head)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const size_t at = head.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::strtoull(head.c_str() + at + 17, nullptr, 10);
    }

    int m_listener = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_answers; // path -> answer
    std::thread m_thread;
};

} // namespace testsupport

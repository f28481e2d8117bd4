// hostilepeer: misbehaves towards the plug-in server (--tcp) or a chunk server (--local), so that
// tests and benchmarks can show what the server does about it.
//
//   hostilepeer (--tcp PORT | --local PATH) [--payload TEXT] MODE
//   MODE:
//     flood BYTES               one connection sends BYTES (0: without end) of small frames that
//                               carry TEXT, reading and dropping whatever comes back
//     slowreader                one connection sends frames that carry TEXT and reads nothing
//     partial COUNT SIZE SEND   COUNT connections each announce a frame of SIZE bytes and send
//                               SEND bytes of it
//   TEXT defaults to "{" (no JSON) towards the plug-in server and to RESTORE_WINDOW otherwise.
//
// Prints one line per event: "connected N" once all connections are up, "sent I BYTES" when
// connection I has sent all it had to, "closed I BYTES" when the server closed connection I
// after BYTES were sent on it. Open connections are held until standard input closes; once
// the server has closed them all the peer ends by itself. Exit codes: 0 done, 2 bad arguments,
// 4 cannot connect.

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

enum Exit { Done = 0, BadArguments = 2, NoConnection = 4 };

struct Options
{
    bool tcp = true;
    int port = 0;
    std::string path;
    std::string payload;
    bool payloadGiven = false;
};

// The bytes one connection sends: `head` once, then `cycle` over and over, `total` in all
// (negative: without end).
struct Connection
{
    int fd = -1;
    std::string head;
    std::string cycle;
    long long total = -1;
    long long sent = 0;
    bool reads = true;
    bool finished = false; // all sent
    bool closed = false;
};

void say(const char *format, long long a, long long b = -1)
{
    if (b < 0)
        std::printf(format, a);
    else
        std::printf(format, a, b);
    std::printf("\n");
    std::fflush(stdout);
}

std::string frame(const Options &options, const std::string &payload)
{
    if (options.tcp) {
        char header[16];
        std::snprintf(header, sizeof header, "%010u", unsigned(payload.size()));
        return header + payload;
    }
    return std::string{char(payload.size() >> 24), char(payload.size() >> 16), char(payload.size() >> 8),
                       char(payload.size())} + payload;
}

std::string header(const Options &options, unsigned long size)
{
    if (options.tcp) {
        char text[16];
        std::snprintf(text, sizeof text, "%010lu", size);
        return text;
    }
    return std::string{char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
}

// About 64 KiB of the same frame, so one send moves many of them.
std::string frames(const Options &options)
{
    const std::string one = frame(options, options.payload);
    std::string block;
    while (block.size() < 64 * 1024)
        block += one;
    return block;
}

int connectOne(const Options &options)
{
    int fd = -1;
    if (options.tcp) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(options.port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return -1;
    } else {
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, options.path.c_str(), sizeof address.sun_path - 1);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

void markClosed(std::vector<Connection> &connections, size_t i)
{
    Connection &c = connections[i];
    if (c.closed)
        return;
    c.closed = true;
    close(c.fd);
    say("closed %lld %lld", (long long)i, c.sent);
}

// Sends what the connection has left, as far as the socket takes it.
void pump(std::vector<Connection> &connections, size_t i)
{
    Connection &c = connections[i];
    while (!c.closed && !c.finished) {
        const char *data;
        long long size;
        if (c.sent < (long long)c.head.size()) {
            data = c.head.data() + c.sent;
            size = (long long)c.head.size() - c.sent;
        } else {
            const long long at = (c.sent - (long long)c.head.size()) % (long long)c.cycle.size();
            data = c.cycle.data() + at;
            size = (long long)c.cycle.size() - at;
        }
        if (c.total >= 0 && size > c.total - c.sent)
            size = c.total - c.sent;
        const ssize_t n = send(c.fd, data, size_t(size), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            markClosed(connections, i);
            return;
        }
        c.sent += n;
        if (c.total >= 0 && c.sent >= c.total) {
            c.finished = true;
            say("sent %lld %lld", (long long)i, c.sent);
        }
    }
}

int usage(const char *why)
{
    std::fprintf(stderr, "hostilepeer: %s\n"
                         "usage: hostilepeer (--tcp PORT | --local PATH) [--payload TEXT] "
                         "(flood BYTES | slowreader | partial COUNT SIZE SEND)\n",
                 why);
    return BadArguments;
}

} // namespace

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    Options options;
    int at = 1;
    for (; at + 1 < argc && std::strncmp(argv[at], "--", 2) == 0; at += 2) {
        const std::string option = argv[at];
        if (option == "--tcp") {
            options.tcp = true;
            options.port = std::atoi(argv[at + 1]);
        } else if (option == "--local") {
            options.tcp = false;
            options.path = argv[at + 1];
        } else if (option == "--payload") {
            options.payload = argv[at + 1];
            options.payloadGiven = true;
        } else {
            return usage("unknown option");
        }
    }
    if ((options.tcp && options.port <= 0) || (!options.tcp && options.path.empty()))
        return usage("say where the server is");
    if (!options.payloadGiven)
        options.payload = options.tcp ? "{" : "RESTORE_WINDOW";
    if (at >= argc)
        return usage("no mode given");

    const std::string mode = argv[at];
    std::vector<Connection> connections;
    if (mode == "flood" && at + 1 < argc) {
        Connection c;
        c.cycle = frames(options);
        const long long bytes = std::atoll(argv[at + 1]);
        c.total = bytes > 0 ? bytes : -1;
        connections.push_back(c);
    } else if (mode == "slowreader") {
        Connection c;
        c.cycle = frames(options);
        c.reads = false;
        connections.push_back(c);
    } else if (mode == "partial" && at + 3 < argc) {
        const long count = std::atol(argv[at + 1]);
        const unsigned long size = std::strtoul(argv[at + 2], nullptr, 10);
        const long long send = std::atoll(argv[at + 3]);
        if (count <= 0 || send < 0)
            return usage("partial takes a count, a frame size and how much of it to send");
        for (long i = 0; i < count; ++i) {
            Connection c;
            c.head = header(options, size);
            c.cycle = std::string(64 * 1024, '\0');
            c.total = (long long)c.head.size() + send;
            connections.push_back(c);
        }
    } else {
        return usage("unknown mode or missing values");
    }

    for (Connection &c : connections) {
        c.fd = connectOne(options);
        if (c.fd < 0) {
            std::fprintf(stderr, "hostilepeer: cannot connect: %s\n", std::strerror(errno));
            return NoConnection;
        }
        if (!c.reads) {
            // Keep the replies the server sends from vanishing into a large receive buffer.
            const int small = 4096;
            setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
    }
    say("connected %lld", (long long)connections.size());

    std::vector<char> sink(64 * 1024);
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<size_t> owners;
        fds.push_back({STDIN_FILENO, POLLIN, 0});
        for (size_t i = 0; i < connections.size(); ++i) {
            const Connection &c = connections[i];
            if (c.closed)
                continue;
            short events = POLLRDHUP;
            if (c.reads)
                events |= POLLIN;
            if (!c.finished)
                events |= POLLOUT;
            fds.push_back({c.fd, events, 0});
            owners.push_back(i);
        }
        if (owners.empty())
            return Done; // the server closed them all
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return Done;
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char byte;
            if (read(STDIN_FILENO, &byte, 1) <= 0)
                return Done;
        }
        for (size_t k = 1; k < fds.size(); ++k) {
            const size_t i = owners[k - 1];
            const short revents = fds[k].revents;
            if (revents & POLLIN) {
                const ssize_t n = recv(connections[i].fd, sink.data(), sink.size(), 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    markClosed(connections, i);
                    continue;
                }
            }
            if (revents & (POLLERR | POLLHUP | POLLRDHUP)) {
                markClosed(connections, i);
                continue;
            }
            if (revents & POLLOUT)
                pump(connections, i);
        }
    }
}

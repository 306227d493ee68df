#include "relay.h"

#include "data/error.h"

#include <QStringList>

#include <arpa/inet.h>
#include <chrono>
#include <deque>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace eschf::test {

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk
{
    Clock::time_point due;
    std::vector<char> bytes;
};

// One connection: the client's side, the server's, and what each way still holds.
struct Pair
{
    int client = -1;
    int server = -1;
    std::deque<Chunk> toServer;
    std::deque<Chunk> toClient;
    bool serverSpokeLast = true;
    bool closing = false;
};

int connectTo(const QString& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd >= 0) {
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

bool sendAll(int fd, const std::vector<char>& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

// Sends what is due; false when the link broke.
bool deliver(std::deque<Chunk>& queue, int fd, Clock::time_point now)
{
    while (!queue.empty() && queue.front().due <= now) {
        if (!sendAll(fd, queue.front().bytes))
            return false;
        queue.pop_front();
    }
    return true;
}

// Keys and values of an ODBC string, braces kept.
QStringList attributes(const QString& odbc)
{
    QStringList parts;
    QString current;
    bool braced = false;
    for (const QChar c : odbc) {
        if (c == u'{')
            braced = true;
        else if (c == u'}')
            braced = false;
        if (c == u';' && !braced) {
            parts.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        parts.append(current);
    return parts;
}

QString keyOf(const QString& attribute)
{
    return attribute.section(u'=', 0, 0).trimmed().toLower();
}

} // namespace

std::pair<QString, int> serverOf(const QString& odbc)
{
    QString host;
    int port = 1433;
    for (const QString& attribute : attributes(odbc)) {
        const QString value = attribute.section(u'=', 1).trimmed();
        if (keyOf(attribute) == u"server") {
            host = value.section(u',', 0, 0).trimmed();
            if (host.startsWith(u"tcp:"))
                host = host.mid(4);
            if (value.contains(u','))
                port = value.section(u',', 1).trimmed().toInt();
        } else if (keyOf(attribute) == u"port") {
            port = value.toInt();
        }
    }
    return {host, port};
}

QString throughRelay(const QString& odbc, int relayPort)
{
    QStringList kept;
    for (const QString& attribute : attributes(odbc)) {
        if (keyOf(attribute) == u"server")
            kept.append(QStringLiteral("Server=127.0.0.1"));
        else if (keyOf(attribute) != u"port")
            kept.append(attribute);
    }
    kept.append(QStringLiteral("Port=%1").arg(relayPort));
    return kept.join(u';') + u';';
}

Relay::Relay(const QString& host, int port, int addedRoundTripMs)
    : m_delayUs(addedRoundTripMs * 500), m_host(host), m_serverPort(port)
{
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 8) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw Error(QStringLiteral("Ретранслятор: не удалось открыть порт"));
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

Relay::~Relay()
{
    m_stop = true;
    m_thread.join();
    close(m_listener);
}

void Relay::serve()
{
    std::vector<Pair> pairs;
    std::vector<char> buffer(65536);
    const auto delay = std::chrono::microseconds(m_delayUs);
    while (!m_stop) {
        std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
        for (const Pair& pair : pairs) {
            fds.push_back({pair.client, POLLIN, 0});
            fds.push_back({pair.server, POLLIN, 0});
        }
        // Wake for the next packet due, and now and then to see whether to stop.
        const Clock::time_point now = Clock::now();
        std::chrono::nanoseconds wait = std::chrono::milliseconds(50);
        for (const Pair& pair : pairs) {
            for (const std::deque<Chunk>* queue : {&pair.toServer, &pair.toClient}) {
                if (!queue->empty())
                    wait = std::min(wait, std::chrono::nanoseconds(queue->front().due - now));
            }
        }
        wait = std::max(wait, std::chrono::nanoseconds(0));
        const timespec timeout{time_t(wait.count() / 1000000000), long(wait.count() % 1000000000)};
        ppoll(fds.data(), fds.size(), &timeout, nullptr);
        if (fds[0].revents & POLLIN) {
            const int client = accept(m_listener, nullptr, nullptr);
            const int server = client >= 0 ? connectTo(m_host, m_serverPort) : -1;
            if (server >= 0) {
                const int on = 1;
                setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                pairs.push_back({client, server, {}, {}, true, false});
            } else if (client >= 0) {
                close(client);
            }
        }
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            Pair& pair = pairs[i];
            const short fromClient = fds[1 + 2 * i].revents;
            const short fromServer = fds[2 + 2 * i].revents;
            if (fromClient & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = recv(pair.client, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    pair.closing = true;
                } else {
                    if (pair.serverSpokeLast)
                        ++m_requests;
                    pair.serverSpokeLast = false;
                    pair.toServer.push_back({Clock::now() + delay, {buffer.begin(), buffer.begin() + n}});
                }
            }
            if (fromServer & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = recv(pair.server, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    pair.closing = true;
                } else {
                    pair.serverSpokeLast = true;
                    pair.toClient.push_back({Clock::now() + delay, {buffer.begin(), buffer.begin() + n}});
                }
            }
        }
        const Clock::time_point later = Clock::now();
        for (Pair& pair : pairs) {
            if (!deliver(pair.toServer, pair.server, later) || !deliver(pair.toClient, pair.client, later))
                pair.closing = true;
        }
        for (auto pair = pairs.begin(); pair != pairs.end();) {
            if (pair->closing) {
                close(pair->client);
                close(pair->server);
                pair = pairs.erase(pair);
            } else {
                ++pair;
            }
        }
    }
    for (const Pair& pair : pairs) {
        close(pair.client);
        close(pair.server);
    }
}

} // namespace eschf::test

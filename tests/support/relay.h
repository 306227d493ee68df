#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <thread>

namespace eschf::test {

// A TCP relay on the loopback between the program and a server: it counts the program's requests
// (what the client sends after the server last spoke is one request, however many packets it
// takes) and holds every packet for half the added round trip each way, as a slower link would.
class Relay
{
public:
    // Throws Error when the server's address cannot be resolved or no port can be opened here.
    Relay(const QString& host, int port, int addedRoundTripMs);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    int port() const { return m_port; }
    quint64 requests() const { return m_requests.load(); }

private:
    void serve();

    int m_listener = -1;
    int m_port = 0;
    int m_delayUs = 0; // each way
    QString m_host;
    int m_serverPort = 0;
    std::atomic<quint64> m_requests{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The ODBC string with its server and port replaced by the relay's.
QString throughRelay(const QString& odbc, int relayPort);
// The server and port an ODBC string names (1433 when it names none).
std::pair<QString, int> serverOf(const QString& odbc);

} // namespace eschf::test

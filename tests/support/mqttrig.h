#pragma once

// A mosquitto broker of the test's own on a free loopback port, and a libmosquitto subscriber on
// its own thread that records what arrives. Needs RN_MOSQUITTO_BROKER, the broker's program.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <mosquitto.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace rn::test {

using namespace std::chrono_literals;

inline int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

inline bool listening(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Runs the event loop (the publisher's) until done() or the time is up.
inline bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit = 5s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (done())
            return true;
        QThread::msleep(5);
    }
    return done();
}

class Broker {
public:
    // Extra lines go after a plain anonymous listener on port(); %DIR% is the broker's folder.
    explicit Broker(QString extra = {}) : m_port(freePort()), m_extra(std::move(extra)) { }
    ~Broker() { stop(); }

    int port() const { return m_port; }
    QString dir() const { return m_dir.path(); }

    bool start()
    {
        const QString conf = m_dir.filePath("mosquitto.conf");
        QFile f(conf);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        // As root mosquitto would become the user mosquitto, who cannot read the test's files.
        const passwd *pw = ::getpwuid(::geteuid());
        f.write(
            QStringLiteral("per_listener_settings false\npersistence false\nlog_dest stderr\n"
                           "log_type error\nuser %2\nallow_anonymous true\nlistener %1 127.0.0.1\n")
                .arg(m_port)
                .arg(QString::fromLocal8Bit(pw ? pw->pw_name : "root"))
                .toUtf8());
        f.write(QString(m_extra).replace("%DIR%", m_dir.path()).toUtf8());
        f.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(RN_MOSQUITTO_BROKER, { "-c", conf });
        if (!m_process.waitForStarted())
            return false;
        for (int i = 0; i < 500; ++i) {
            if (listening(m_port))
                return true;
            QThread::msleep(10);
        }
        return false;
    }

    // A broker that hangs with its connections open, as a frozen host or a cut line leaves them.
    void pause() { ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP); }
    void resume() { ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT); }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        resume();
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished();
    }

private:
    QTemporaryDir m_dir;
    int m_port;
    QString m_extra;
    QProcess m_process;
};

struct Message {
    std::string topic;
    std::string payload;
    bool retained;
};

// A subscriber on libmosquitto's own thread, so waiting for it never runs the publisher's loop.
class Subscriber {
public:
    // With an id the broker keeps the subscription and what arrives for it while it is away.
    explicit Subscriber(const char *id = nullptr)
    {
        m_mosq = mosquitto_new(id, id == nullptr, this);
    }
    ~Subscriber()
    {
        // Disconnected, the library's thread ends by itself. Cancelling it instead could catch it
        // between taking in a message and freeing it (a leak that the sanitizer reports).
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
    }

    // Before connect: log in to a broker with a password file.
    void login(const std::string &user, const std::string &password)
    {
        mosquitto_username_pw_set(m_mosq, user.c_str(), password.c_str());
    }

    bool connect(int port, const std::vector<std::string> &topics)
    {
        mosquitto_message_callback_set(
            m_mosq, [](mosquitto *, void *self, const mosquitto_message *m) {
                auto *s = static_cast<Subscriber *>(self);
                std::lock_guard lock(s->m_mutex);
                s->m_messages.push_back({ m->topic,
                    std::string(static_cast<const char *>(m->payload), m->payloadlen), m->retain });
            });
        mosquitto_subscribe_callback_set(
            m_mosq, [](mosquitto *, void *self, int, int, const int *) {
                ++static_cast<Subscriber *>(self)->m_acks;
            });
        if (mosquitto_connect(m_mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
            return false;
        mosquitto_loop_start(m_mosq);
        for (const std::string &t : topics)
            mosquitto_subscribe(m_mosq, nullptr, t.c_str(), 1);
        for (int i = 0; i < 500 && m_acks < static_cast<int>(topics.size()); ++i)
            QThread::msleep(10);
        return m_acks == static_cast<int>(topics.size());
    }

    void publish(const std::string &topic, const std::string &payload)
    {
        mosquitto_publish(m_mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
            payload.data(), 1, false);
    }

    std::vector<Message> messages()
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    std::vector<Message> on(const std::string &topic)
    {
        std::vector<Message> out;
        for (const Message &m : messages())
            if (m.topic == topic)
                out.push_back(m);
        return out;
    }
    std::vector<Message> configs()
    {
        std::vector<Message> out;
        for (const Message &m : messages())
            if (m.topic.starts_with("homeassistant/") && m.topic.ends_with("/config"))
                out.push_back(m);
        return out;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_messages.clear();
    }

private:
    mosquitto *m_mosq = nullptr;
    std::mutex m_mutex;
    std::vector<Message> m_messages;
    std::atomic<int> m_acks { 0 };
};

inline bool lastIs(Subscriber &s, const std::string &topic, const std::string &payload)
{
    const auto got = s.on(topic);
    return !got.empty() && got.back().payload == payload;
}

} // namespace rn::test

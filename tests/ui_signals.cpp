// The window ended by a signal as a desktop session or a terminal ends it: the port it held must
// open again afterwards.

#include "simprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Whether a new opening of the device would be refused as busy. Root is let through an exclusive
// terminal, so the flag itself is asked for.
bool exclusive(const std::string &device)
{
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY;
    int flag = 0;
    const bool set = ::ioctl(fd, TIOCGEXCL, &flag) == 0 && flag != 0;
    ::close(fd);
    return set;
}

class UiSignals : public QObject {
    Q_OBJECT
private slots:
    void releasesThePort_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGINT") << SIGINT;
    }

    void releasesThePort()
    {
        QFETCH(int, signal);
        rn::test::SimProcess sim;
        QVERIFY2(sim.start(RN_SIM_PROGRAM, {}), sim.error().c_str());

        // A portable copy with its own comm.set, so that start-up opens COM4, the simulator.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = dir.filePath("rn6402k-tool");
        QVERIFY(QFile::copy(RN_TOOL_PROGRAM, program));
        QFile commSet(dir.filePath("comm.set"));
        QVERIFY(commSet.open(QIODevice::WriteOnly));
        commSet.write("4,9600\r\n");
        commSet.close();

        std::vector<std::string> env;
        for (char **e = environ; *e; ++e)
            env.emplace_back(*e);
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("RN6402K_COM4=" + sim.device());
        env.push_back("HOME=" + dir.path().toStdString());
        std::vector<char *> envp;
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = program.toStdString();
        char *argv[] = { path.data(), nullptr };
        pid_t pid = 0;
        QCOMPARE(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()), 0);

        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!exclusive(sim.device()) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool held = exclusive(sim.device());
        if (!held)
            ::kill(pid, SIGKILL);
        QVERIFY2(held, "the window never opened the port");

        QCOMPARE(::kill(pid, signal), 0);
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        // Ended as the signal ends a program, for the shell or session that sent it.
        QVERIFY2(WIFSIGNALED(status), qPrintable(QString::number(status)));
        QCOMPARE(WTERMSIG(status), signal);
        QVERIFY2(!exclusive(sim.device()), "the port is still exclusive: the next opening is busy");
    }
};

} // namespace

QTEST_GUILESS_MAIN(UiSignals)
#include "ui_signals.moc"

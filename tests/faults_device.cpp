// The serial device failing under the window: vanishing while polling runs, held by another
// process, absent, or not open to this user. Over real pseudo-terminals, with the window's core
// and the Qt serial component.
//
// The binary also runs as its own helper process: --hold-port PATH keeps the device open
// until killed; --open-as-nobody PATH starts a window on it as the user nobody and prints the
// footer.
#include "liverig.h"
#include "pty.h"
#include "simprocess.h"

#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace rn;
using namespace rn::test;

namespace {

const QString kSim = QStringLiteral(RN_SIM_PROGRAM);
const char *const kPortClosed = "打开串口出错，请确定串口是否已被占用";

// Points link at target, replacing what was there in one step.
bool relink(const QString &link, const std::string &target)
{
    const QByteArray temp = (link + ".new").toLocal8Bit();
    ::unlink(temp.constData());
    return ::symlink(target.c_str(), temp.constData()) == 0
        && ::rename(temp.constData(), link.toLocal8Bit().constData()) == 0;
}

// What stands behind COM4's link: the simulator, or a bare line whose peer never answers.
class Peer {
public:
    Peer(bool simulated, QString link) : m_simulated(simulated), m_link(std::move(link)) { }

    bool start(std::string &why)
    {
        if (m_simulated) {
            m_sim = std::make_unique<SimProcess>();
            if (!m_sim->start(kSim, { "--link", m_link, "--baud", "19200", "--any-baud" })) {
                why = m_sim->error();
                return false;
            }
            return true;
        }
        m_pty = std::make_unique<Pty>();
        if (!m_pty->ok()) {
            why = m_pty->error();
            return false;
        }
        if (!relink(m_link, m_pty->slavePath())) {
            why = std::string("cannot link: ") + std::strerror(errno);
            return false;
        }
        return true;
    }

    // Gone without a word: the simulator killed, or the line's far end closed.
    void vanish()
    {
        if (m_sim)
            m_sim->kill();
        if (m_pty)
            m_pty->closeMaster();
    }

    // The window is polling it: the simulator's replies show, a bare line gets the queries.
    bool polled(LiveRig &rig)
    {
        if (m_simulated) {
            const std::size_t events = rig.events.size();
            return QTest::qWaitFor(
                [&] {
                    return rig.events.size() >= events + 2
                        && rig.ui().lamp.front == Lamp::Connected;
                },
                kReplyMs);
        }
        return takeFromTool(*m_pty, 8, kReplyMs) == kDefaultQuery
            && takeFromTool(*m_pty, 8, kReplyMs) == kDefaultQuery;
    }

private:
    bool m_simulated;
    QString m_link;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<Pty> m_pty;
};

int holdPort(const char *path)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int argc = 1;
    char name[] = "holder";
    char *argv[] = { name, nullptr };
    QCoreApplication app(argc, argv);
    QSerialPort port(QString::fromLocal8Bit(path));
    if (!port.open(QIODevice::ReadWrite)) {
        std::printf("failed: %s\n", port.errorString().toLocal8Bit().constData());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    return app.exec();
}

int openAsNobody(const char *path)
{
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody) {
        std::printf("skip: there is no user nobody\n");
        return 0;
    }
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0
        || ::setuid(nobody->pw_uid) != 0) {
        std::printf("skip: cannot become nobody: %s\n", std::strerror(errno));
        return 0;
    }
    int argc = 1;
    char name[] = "nobody";
    char *argv[] = { name, nullptr };
    QCoreApplication app(argc, argv);
    LiveRig rig;
    if (!rig.dir.isValid()) {
        std::printf("skip: nobody has no temporary folder\n");
        return 0;
    }
    rig.loadOn(path);
    std::printf(
        "%s: %s\n", rig.comm.portOpen() ? "open" : "closed", rig.ui().label4.caption.c_str());
    return 0;
}

} // namespace

class FaultsDevice : public QObject {
    Q_OBJECT

private slots:
    void deviceVanishesWhilePolling_data();
    void deviceVanishesWhilePolling();
    void portHeldByAnotherProcess();
    void deviceMissing_data();
    void deviceMissing();
    void deviceNotPermitted();
};

void FaultsDevice::deviceVanishesWhilePolling_data()
{
    QTest::addColumn<bool>("simulated");
    QTest::newRow("simulator killed") << true;
    QTest::newRow("line closed by its peer") << false;
}

void FaultsDevice::deviceVanishesWhilePolling()
{
    QFETCH(bool, simulated);

    QTemporaryDir dir;
    const QString link = dir.filePath("ttyRN");
    std::string why;
    Peer first(simulated, link);
    QVERIFY2(first.start(why), why.c_str());

    LiveRig rig;
    QVERIFY(rig.loadOn(link.toStdString()));
    QVERIFY2(rig.comm.portOpen(), rig.ui().label4.caption.c_str());
    rig.ui().txtTimerSet.text = "50";
    rig.core.cmdOneMClick();
    QVERIFY(first.polled(rig));

    const std::int32_t errBefore = rig.st().errCount;
    first.vanish();

    // The next query finds the port closed and says so, once.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.st().portReady, kReplyMs);
    QVERIFY(!rig.comm.portOpen());
    QCOMPARE(lampName(rig.ui().lamp.front), "red");
    QCOMPARE(rig.boxesWith(kPortClosed), 1);
    QVERIFY(std::find(rig.events.begin(), rig.events.end(), CommControl::EventDeviceLost)
        != rig.events.end());

    // No flood of events, no more polls, no more boxes; the timer runs on.
    const std::int32_t errClosed = rig.st().errCount;
    const int counter = rig.polls();
    QTest::qWait(500);
    QVERIFY2(rig.st().errCount - errBefore <= 5,
        qPrintable(QStringLiteral("%1 events and errors after the device vanished")
                       .arg(rig.st().errCount - errBefore)));
    QCOMPARE(rig.st().errCount, errClosed);
    QCOMPARE(rig.polls(), counter);
    QCOMPARE(rig.boxes.shown.size(), std::size_t(1));
    QVERIFY(rig.timer.timer().isActive());

    // A device behind the same name again, and the port chosen again: polling goes on by itself.
    Peer second(simulated, link);
    QVERIFY2(second.start(why), why.c_str());
    rig.core.chooseCombo1(3);
    QVERIFY2(rig.comm.portOpen(), rig.ui().label4.caption.c_str());
    QVERIFY(rig.st().portReady);
    QVERIFY(second.polled(rig));
    QVERIFY(rig.polls() > counter);
    rig.core.cmdStopOnceClick();
    QCOMPARE(rig.boxes.shown.size(), std::size_t(1));
}

void FaultsDevice::portHeldByAnotherProcess()
{
    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(),
        { "--hold-port", QString::fromStdString(line.slavePath()) });
    QVERIFY(holder.waitForStarted());
    QVERIFY(QTest::qWaitFor(
        [&] { return holder.canReadLine() || holder.state() != QProcess::Running; }, kReplyMs));
    const QByteArray said = holder.readLine().trimmed();
    QCOMPARE(said, "held");

    LiveRig rig;
    QVERIFY(rig.loadOn(line.slavePath()));
    QVERIFY(!rig.comm.portOpen());
    QVERIFY2(qs(rig.ui().label4.caption).contains(QStringLiteral("已被其他程序占用")),
        rig.ui().label4.caption.c_str());
    QCOMPARE(rig.boxes.shown.size(), std::size_t(1));
    QCOMPARE(qs(rig.boxes.shown[0].title), QStringLiteral("TAVU系统出错提示"));

    // Once the other program has gone (without tidying up), the port is ours.
    holder.kill();
    QVERIFY(holder.waitForFinished());
    rig.core.chooseCombo1(3);
    QVERIFY2(rig.comm.portOpen(), rig.ui().label4.caption.c_str());
    QVERIFY2(qs(rig.ui().label4.caption).contains(QStringLiteral("已打开")),
        rig.ui().label4.caption.c_str());
}

void FaultsDevice::deviceMissing_data()
{
    QTest::addColumn<bool>("danglingLink");
    QTest::newRow("no such path") << false;
    QTest::newRow("link to a vanished device") << true;
}

void FaultsDevice::deviceMissing()
{
    QFETCH(bool, danglingLink);

    QTemporaryDir dir;
    const QString device = dir.filePath("ttyUSB-none");
    if (danglingLink)
        QVERIFY(::symlink(dir.filePath("gone").toLocal8Bit().constData(),
                    device.toLocal8Bit().constData())
            == 0);
    LiveRig rig;
    QVERIFY(rig.loadOn(device.toStdString()));
    QVERIFY(!rig.comm.portOpen());
    QVERIFY2(qs(rig.ui().label4.caption).contains(QStringLiteral("找不到该设备")),
        rig.ui().label4.caption.c_str());
    QCOMPARE(rig.boxes.shown.size(), std::size_t(1));
    QCOMPARE(qs(rig.boxes.last()), QStringLiteral("请检查串口端口,串口端口4无法打开!"));
}

void FaultsDevice::deviceNotPermitted()
{
    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    {
        // A lock that a killed opener left on this device name would make it read as held.
        QSerialPort stale(QString::fromStdString(line.slavePath()));
        QVERIFY2(stale.open(QIODevice::ReadWrite), qPrintable(stale.errorString()));
    }
    QString footer;
    if (::geteuid() == 0) {
        // Root opens anything: the window runs as nobody, on a device only root may open.
        QVERIFY(::chown(line.slavePath().c_str(), 0, 0) == 0);
        QVERIFY(::chmod(line.slavePath().c_str(), 0600) == 0);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
            { "--open-as-nobody", QString::fromStdString(line.slavePath()) });
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        const QString said = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        if (said.startsWith(QStringLiteral("skip: ")))
            QSKIP(qPrintable(said.mid(6)));
        QVERIFY2(said.startsWith(QStringLiteral("closed: ")), qPrintable(said));
        footer = said.mid(8);
    } else {
        QVERIFY(::chmod(line.slavePath().c_str(), 0) == 0);
        LiveRig rig;
        QVERIFY(rig.loadOn(line.slavePath()));
        QVERIFY(!rig.comm.portOpen());
        footer = qs(rig.ui().label4.caption);
    }
    QVERIFY2(footer.contains(QStringLiteral("权限不足")), qPrintable(footer));
    QVERIFY2(footer.contains(QStringLiteral("dialout")), qPrintable(footer));
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--hold-port")
        return holdPort(argv[2]);
    if (argc == 3 && std::string_view(argv[1]) == "--open-as-nobody")
        return openAsNobody(argv[2]);
    QCoreApplication app(argc, argv);
    FaultsDevice test;
    return QTest::qExec(&test, argc, argv);
}

#include "faults_device.moc"

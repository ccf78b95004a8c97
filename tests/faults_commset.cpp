// comm.set damaged, refused or cut off: start-up must still bring the window up, a save that
// cannot be made must say so and leave the file alone, and a save killed half-way must leave
// either the old file or the new one, whole.
//
// The binary also runs as its own helper process: --save-loop FOLDER saves comm.set there,
// alternating two settings, until it is killed.
#include "liverig.h"
#include "pty.h"
#include "settings/commset.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace rn;
using rn::test::LiveRig;
using rn::test::Pty;
using rn::test::qs;

namespace {

int saveLoop(const char *folder)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const std::string path = commSetPath(folder);
    std::printf("saving\n");
    std::fflush(stdout);
    for (;;) {
        writeCommSet(path, { 4, 9600 });
        writeCommSet(path, { 12, 19200 });
    }
}

QByteArray noise(int size)
{
    std::mt19937 rng(5);
    QByteArray out(size, '\0');
    for (auto &c : out)
        c = char(rng() & 0xFF);
    return out;
}

// The file as one read finds it, quickly enough to watch it while another process saves.
QByteArray contentOf(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "(missing)";
    char buffer[256];
    QByteArray out;
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    ::close(fd);
    return out;
}

// Unblocks whatever is still waiting after the time limit, again and again until done(), so
// that a start-up stuck on comm.set comes back and fails instead of hanging the suite.
class Watchdog {
public:
    Watchdog(std::chrono::milliseconds limit, std::function<void()> release)
        : m_thread([this, limit, release] {
              std::unique_lock lock(m_mutex);
              if (m_wake.wait_for(lock, limit, [this] { return m_done; }))
                  return;
              m_fired = true;
              do
                  release();
              while (!m_wake.wait_for(
                  lock, std::chrono::milliseconds(100), [this] { return m_done; }));
          })
    {
    }
    ~Watchdog() { done(); }

    // True when the limit passed first.
    bool done()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    bool m_fired = false;
    std::thread m_thread;
};

// Every port the tests may store leads to the line.
void pointAllAt(const Pty &line)
{
    for (int port : { 1, 2, 4, 12 })
        LiveRig::pointAt(port, line.slavePath());
}

} // namespace

class FaultsCommSet : public QObject {
    Q_OBJECT

private slots:
    void startupSurvivesTheFile_data();
    void startupSurvivesTheFile();
    void saveRefused_data();
    void saveRefused();
    void saveKilledHalfWay();
};

void FaultsCommSet::startupSurvivesTheFile_data()
{
    QTest::addColumn<QString>("kind"); // "file", "missing", "fifo" or "terminal" (a symlink)
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("port"); // "open", "closed", or "" where either will do

    QTest::newRow("missing") << "missing" << QByteArray() << "closed";
    QTest::newRow("empty") << "file" << QByteArray() << "closed";
    QTest::newRow("port only") << "file" << QByteArray("4") << "";
    QTest::newRow("cut before the line end") << "file" << QByteArray("4,9600") << "open";
    QTest::newRow("cut in the rate") << "file" << QByteArray("4,96") << "";
    QTest::newRow("binary garbage") << "file" << noise(4096) << "closed";
    QTest::newRow("text garbage") << "file" << QByteArray("abc,def\r\n") << "closed";
    QTest::newRow("endless number") << "file" << QByteArray(100000, '9') << "closed";
    QTest::newRow("port out of range") << "file" << QByteArray("99999,9600\r\n") << "closed";
    // Nobody writes to either: reading them would wait for ever.
    QTest::newRow("a FIFO") << "fifo" << QByteArray() << "closed";
    QTest::newRow("symlink to a character device") << "terminal" << QByteArray() << "closed";
}

void FaultsCommSet::startupSurvivesTheFile()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, port);

    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    pointAllAt(line);
    LiveRig rig;
    const QByteArray path = rig.commSetPath().toLocal8Bit();
    std::optional<Pty> terminal;
    std::function<void()> release; // what makes a blocked reader of the file come back
    if (kind == "file") {
        QVERIFY(rig.writeCommSet(content));
    } else if (kind == "fifo") {
        QVERIFY(::mkfifo(path.constData(), 0600) == 0);
        release = [path] {
            const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        };
    } else if (kind == "terminal") {
        terminal.emplace();
        QVERIFY2(terminal->ok(), terminal->error().c_str());
        QVERIFY(QFile::link(QString::fromStdString(terminal->slavePath()), rig.commSetPath()));
        release = [&terminal] { terminal->closeMaster(); };
    }

    if (release) {
        Watchdog watchdog(std::chrono::seconds(3), release);
        rig.core.load();
        QVERIFY2(!watchdog.done(), "start-up still waited on comm.set after 3 s");
    } else {
        rig.core.load();
    }

    QCOMPARE(qs(rig.ui().txtStationID.text), "1");
    QVERIFY(!rig.ui().label4.caption.empty());
    if (port == "open") {
        QVERIFY2(rig.comm.portOpen(), rig.ui().label4.caption.c_str());
        QVERIFY(rig.st().portReady);
    } else if (port == "closed") {
        QVERIFY(!rig.comm.portOpen());
        QVERIFY(!rig.st().portReady);
        QCOMPARE(rig.ui().combo1.listIndex, -1);
        QVERIFY(rig.boxes.shown.empty());
    }
    QVERIFY(rig.boxes.shown.size() <= 1);

    if (release) {
        // Not a file to replace: a save says so and leaves it.
        rig.core.chooseCombo1(3);
        rig.core.cmdComClick();
        QVERIFY(!rig.boxes.shown.empty());
        QVERIFY2(qs(rig.boxes.last()).contains(QStringLiteral("不是普通文件")),
            rig.boxes.last().c_str());
        struct stat st { };
        QVERIFY(::lstat(path.constData(), &st) == 0);
        QVERIFY(kind == "fifo" ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
        QCOMPARE(rig.strayFiles(), QStringList());
        return;
    }
    QCOMPARE(rig.readCommSet(), content); // start-up only reads

    // The operator can put it right, and the next start-up takes it up.
    rig.core.chooseCombo1(3);
    rig.core.chooseCombo2(1);
    rig.core.cmdComClick();
    QCOMPARE(qs(rig.boxes.last()), QStringLiteral("串口设置保存成功"));
    QCOMPARE(rig.readCommSet(), QByteArray("4,9600\r\n"));
    QCOMPARE(rig.strayFiles(), QStringList());

    rig.comm.setPortOpen(false);
    LiveRig again(rig.appDir);
    again.core.load();
    QVERIFY2(again.comm.portOpen(), again.ui().label4.caption.c_str());
    QCOMPARE(qs(again.ui().combo1.text), "COM4");
    QCOMPARE(again.ui().combo2.listIndex, 1);
    QVERIFY(again.boxes.shown.empty());
}

void FaultsCommSet::saveRefused_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("message");

    QTest::newRow("read-only file") << "file"
                                    << "只读";
    QTest::newRow("folder not writable") << "folder"
                                         << "无法写入文件夹";
    QTest::newRow("comm.set is a folder") << "directory"
                                          << "不是普通文件";
}

void FaultsCommSet::saveRefused()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, message);

    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    pointAllAt(line);
    LiveRig rig;
    const QByteArray stored("4,9600\r\n");
    const QByteArray path = rig.commSetPath().toLocal8Bit();
    const QByteArray folder = rig.appDir.toLocal8Bit();
    if (obstacle == "directory") {
        QVERIFY(QDir().mkdir(rig.commSetPath()));
    } else {
        QVERIFY(rig.writeCommSet(stored));
        QVERIFY(::chmod(obstacle == "file" ? path.constData() : folder.constData(),
                    obstacle == "file" ? 0444 : 0555)
            == 0);
    }
    struct Restore {
        QByteArray folder, path;
        ~Restore()
        {
            ::chmod(folder.constData(), 0700);
            ::chmod(path.constData(), 0600);
        }
    } restore { folder, path };

    // Start-up reads what it can.
    rig.core.load();
    if (obstacle == "directory") {
        QVERIFY(!rig.comm.portOpen());
        rig.core.chooseCombo1(3);
    }
    QVERIFY2(rig.comm.portOpen(), rig.ui().label4.caption.c_str());

    rig.core.chooseCombo2(3);
    rig.core.cmdComClick();
    QVERIFY(!rig.boxes.shown.empty());
    const auto &box = rig.boxes.shown.back();
    QVERIFY2(qs(box.text).contains(message), box.text.c_str());
    QCOMPARE(qs(box.title), QStringLiteral("系统信息"));
    QVERIFY(box.icon == MsgIcon::Exclamation);
    // The port is reopened all the same; only the file is left as it was.
    QVERIFY2(rig.comm.portOpen(), rig.ui().label4.caption.c_str());
    if (obstacle == "directory")
        QVERIFY(QFileInfo(rig.commSetPath()).isDir());
    else
        QCOMPARE(rig.readCommSet(), stored);
    QCOMPARE(rig.strayFiles(), QStringList());
}

void FaultsCommSet::saveKilledHalfWay()
{
    const QByteArray old("1,4800\r\n");
    const QList<QByteArray> whole { old, "4,9600\r\n", "12,19200\r\n" };
    LiveRig rig;
    QVERIFY(rig.writeCommSet(old));
    const QByteArray path = rig.commSetPath().toLocal8Bit();

    std::mt19937 rng(11);
    std::uniform_int_distribution<int> delayUs(0, 20000);
    qsizetype mostStray = 0;
    for (int round = 0; round < 40; ++round) {
        QProcess saver;
        saver.start(QCoreApplication::applicationFilePath(), { "--save-loop", rig.appDir });
        QVERIFY(saver.waitForStarted());
        QVERIFY(saver.waitForReadyRead(10000));
        QCOMPARE(saver.readLine(), QByteArray("saving\n"));
        // Until the kill, whoever reads the file finds it whole too.
        const QDeadlineTimer killAt(std::chrono::microseconds(delayUs(rng)));
        while (!killAt.hasExpired()) {
            const QByteArray seen = contentOf(path);
            QVERIFY2(whole.contains(seen),
                qPrintable(QStringLiteral("a reader found \"%1\"").arg(seen.toHex(' '))));
        }
        saver.kill();
        QVERIFY(saver.waitForFinished());
        QCOMPARE(saver.exitStatus(), QProcess::CrashExit);

        const QByteArray content = rig.readCommSet();
        QVERIFY2(whole.contains(content),
            qPrintable(QStringLiteral("round %1 left \"%2\"").arg(round).arg(content.toHex(' '))));
        mostStray = std::max(mostStray, rig.strayFiles().size());
    }
    qInfo("files left beside comm.set by the killed saves, most at one time: %lld",
        static_cast<long long>(mostStray));

    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    pointAllAt(line);
    LiveRig again(rig.appDir);
    again.core.load();
    QVERIFY2(again.comm.portOpen(), again.ui().label4.caption.c_str());
    QVERIFY(again.boxes.shown.empty());

    // A save that completes leaves nothing of the killed ones behind.
    again.core.cmdComClick();
    QCOMPARE(qs(again.boxes.last()), QStringLiteral("串口设置保存成功"));
    QVERIFY(whole.contains(again.readCommSet()));
    QVERIFY2(again.strayFiles().isEmpty(), qPrintable(again.strayFiles().join(' ')));
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--save-loop")
        return saveLoop(argv[2]);
    QCoreApplication app(argc, argv);
    FaultsCommSet test;
    return QTest::qExec(&test, argc, argv);
}

#include "faults_commset.moc"

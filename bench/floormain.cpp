// rn6402k-bench-floor: what naive Qt costs at the window's job, the benchmark's yardstick for the
// window. The same widget kinds at the same places, with the same fonts and colours, and no
// serial line: every 50 ms it sets the texts a poll sets and raises the yellow lamp, and a
// reply's time later the texts a reply sets and raises the green one, all with plain setText.
// With --counters-only it changes only the poll counter at the request and the error counter at
// the reply: the two repaint passes a poll with the least in them, what Qt costs whatever a
// window shows.
//
//   rn6402k-bench-floor --polls N --reply-ms D --out FILE [--x-server PID] [--counters-only]

#include "bench/childhooks.h"
#include "bench/results.h"
#include "model/layout.h"
#include "protocol/crc16.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace rn;
using namespace rn::bench;
namespace L = rn::layout;

constexpr int kIntervalMs = 50;

QString qs(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QFont fontOf(const L::Font &f)
{
    return QFont(qs(f.family), f.points);
}

// The layout's Windows families onto an installed font with Chinese glyphs, as the window does.
void substituteFonts()
{
    const QStringList cjk = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    if (cjk.isEmpty())
        return;
    QStringList serif = cjk;
    if (cjk.contains("WenQuanYi Zen Hei Mono"))
        serif.prepend("WenQuanYi Zen Hei Mono");
    for (const char *family : { "宋体", "SimSun" })
        QFont::insertSubstitutions(QString::fromUtf8(family), serif);
    QFont::insertSubstitutions("MS Sans Serif", cjk);
}

QPixmap lamp(QColor colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::lightGray);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    return pixmap;
}

// Makes the Qt widget for one layout entry, owned by its parent. Geometry, font and text colour
// are left to main(), except that a line places itself. A serial port or a timer has nothing to
// show and yields nullptr; main() uses the result unchecked, so entries of those two kinds must be
// marked not visible.
QWidget *create(const L::Control &c, QWidget *parent)
{
    const QString text = qs(c.text);
    switch (c.kind) {
    case L::Kind::GroupBox:
        return new QGroupBox(text, parent);
    case L::Kind::Label: {
        auto *label = new QLabel(text, parent);
        label->setWordWrap(true);
        label->setAutoFillBackground(!c.transparent);
        if (c.align == L::Align::Centre)
            label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
        return label;
    }
    case L::Kind::TextBox:
        if (c.multiLine) {
            auto *edit = new QPlainTextEdit(text, parent);
            if (c.vScrollBar)
                edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            return edit;
        } else {
            auto *edit = new QLineEdit(text, parent);
            if (c.align == L::Align::Centre)
                edit->setAlignment(Qt::AlignCenter);
            return edit;
        }
    case L::Kind::Combo: {
        auto *combo = new QComboBox(parent);
        combo->setEditable(true);
        for (std::string_view item : c.items)
            combo->addItem(qs(item));
        // Set after the items: the first item added to an empty combo box becomes its current
        // text, which this replaces with the layout's.
        combo->setEditText(text);
        return combo;
    }
    case L::Kind::Button:
        return new QPushButton(text, parent);
    case L::Kind::PictureBox: {
        auto *frame = new QFrame(parent);
        frame->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
        frame->setAutoFillBackground(true);
        return frame;
    }
    case L::Kind::Image: {
        auto *image = new QLabel(parent);
        image->setScaledContents(true);
        image->setPixmap(lamp(c.picture == L::Picture::GreenLamp ? Qt::green
                : c.picture == L::Picture::YellowLamp            ? Qt::yellow
                                                                 : Qt::red));
        return image;
    }
    case L::Kind::Line: {
        auto *line = new QFrame(parent);
        line->setFrameShape(QFrame::VLine);
        // A line is given by two end points rather than a size. normalized() puts the corners in
        // order when the second point lies above or to the left of the first. A QRect made from
        // two points includes both, so a vertical line is one pixel wide.
        line->setGeometry(
            QRect(QPoint(L::px(c.left), L::px(c.top)), QPoint(L::px(c.x2), L::px(c.y2)))
                .normalized());
        return line;
    }
    case L::Kind::SerialPort:
    case L::Kind::Timer:
        break;
    }
    return nullptr;
}

// Puts a space before every byte: 01 C4 becomes " 01 C4". The command box drops the first space
// with mid(1); the dump keeps it.
QString hexText(const std::vector<std::uint8_t> &bytes)
{
    QString out;
    for (std::uint8_t b : bytes)
        out += QString::asprintf(" %02X", b);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    // Read before the application is made, because QApplication removes the arguments it
    // recognises from argv.
    const ChildOptions options(argc, argv, { "--counters-only" });
    const std::string out = options.text("out");
    const int pollCount = int(options.number("polls", 600));
    const int replyMs = int(options.number("reply-ms", 26));
    const int xServer = int(options.number("x-server", 0));
    const bool countersOnly = options.flag("--counters-only");
    if (out.empty() || pollCount < 1) {
        std::fprintf(stderr, "rn6402k-bench-floor: --out and --polls are needed\n");
        return 2;
    }
    PollRun run;
    // Room for every tick up front, so that no reallocation falls into the measured phase.
    run.ticks.reserve(std::size_t(pollCount) + 16);

    StampingApplication app(argc, argv);
    run.platform = QGuiApplication::platformName().toStdString();
    substituteFonts();

    QWidget window;
    window.setWindowTitle(qs(L::kTitle));
    window.setFont(fontOf(L::kWindowFont));
    window.resize(L::px(L::kClientWidth), L::px(L::kClientHeight));
    std::map<std::string_view, QWidget *> widgets;
    for (const L::Control &c : L::kControls) {
        if (!c.visible)
            continue;
        // A container has to stand before its children in the layout and be visible itself, or
        // at() throws here.
        QWidget *parent = c.container.empty() ? &window : widgets.at(c.container);
        QWidget *w = create(c, parent);
        if (c.kind != L::Kind::Line)
            w->setGeometry(L::px(c.left), L::px(c.top), L::px(c.width), L::px(c.height));
        if (c.font.isSet())
            w->setFont(fontOf(c.font));
        if (c.fore.role == L::ColourRole::Rgb) {
            QPalette pal = w->palette();
            pal.setColor(QPalette::WindowText, QColor(c.fore.r, c.fore.g, c.fore.b));
            w->setPalette(pal);
        }
        widgets[c.name] = w;
    }
    auto *counter = static_cast<QLabel *>(widgets.at("lblCounter"));
    auto *errors = static_cast<QLabel *>(widgets.at("lblErrCounter"));
    auto *command = static_cast<QLineEdit *>(widgets.at("txtCommand"));
    auto *dump = static_cast<QPlainTextEdit *>(widgets.at("txtState"));
    QLineEdit *value[2] = { static_cast<QLineEdit *>(widgets.at("txtValue(0)")),
        static_cast<QLineEdit *>(widgets.at("txtValue(1)")) };
    QWidget *yellow = widgets.at("ImgYellow");
    QWidget *green = widgets.at("imgConnected");

    FirstPaint firstPaint(&window);
    app.painted = [&](QObject *receiver, std::int64_t ns) { firstPaint.painted(receiver, ns); };
    window.show();

    const std::vector<std::uint8_t> query { 0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B };
    int polls = 0;
    PhaseCpu phase(xServer);
    bool lastReplyShown = false;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    // Only the first call queues the quit, since end() is false afterwards. It is queued because
    // this runs inside the delivery of a paint event.
    const auto endPhase = [&] {
        if (phase.end())
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    };
    QObject::connect(&timer, &QTimer::timeout, [&] {
        run.ticks.push_back({ monotonicNs(), true });
        const int n = ++polls;
        counter->setText(QString::number(n + 1));
        if (!countersOnly) {
            dump->setPlainText(QString());
            command->setText(hexText(query).mid(1));
            yellow->raise();
        }
        // Stops further requests only: the reply timer set below still fires for this last poll.
        if (n == pollCount)
            timer.stop();
        // n is captured by value, since with a reply time above the 50 ms interval further ticks
        // raise polls before this runs.
        QTimer::singleShot(replyMs, Qt::PreciseTimer, &window, [&, n] {
            // The simulator's stepping readings.
            const int t = 2500 + (n - 1) % 100, h = 6000 + (n - 1) % 100;
            // For n = 1, t is 2500 and h is 6000: their bytes are 09 C4 and 17 70, and the boxes
            // show 25.00 and 60.00. At n = 101 both start over.
            std::vector<std::uint8_t> reply { 0x01, 0x03, 0x04, std::uint8_t(t >> 8),
                std::uint8_t(t), std::uint8_t(h >> 8), std::uint8_t(h) };
            appendCrc(reply);
            if (!countersOnly) {
                dump->setPlainText(hexText(reply));
                value[0]->setText(QString::number(t / 100.0, 'f', 2));
                value[1]->setText(QString::number(h / 100.0, 'f', 2));
                green->raise();
            }
            errors->setText(QString::number(n + 1));
            // Set after the texts, so the next paint of the watched widget is the one that shows
            // the last reply.
            lastReplyShown = n == pollCount;
        });
    });
    // Replaces the first handler before the event loop starts, so it has to feed firstPaint too.
    // The phase ends with the paint of a widget the last reply changes: the error counter with
    // --counters-only, where the value boxes stay as they are, otherwise the second value box.
    app.painted = [&](QObject *receiver, std::int64_t ns) {
        firstPaint.painted(receiver, ns);
        if (receiver == (countersOnly ? static_cast<QWidget *>(errors) : value[1])
            && lastReplyShown)
            endPhase();
    };

    bool timedOut = false;
    // Four intervals a poll plus ten seconds: 600 polls may take 130 seconds. Without this limit a
    // last paint that never comes would keep the loop running for good.
    QTimer::singleShot(pollCount * kIntervalMs * 4 + 10000, &app, [&] {
        timedOut = true;
        app.quit();
    });
    // Gives the first paint and other start-up work 300 ms, so that they stay out of the CPU
    // phase; the first tick comes another 50 ms later.
    QTimer::singleShot(300, &app, [&] {
        phase.start();
        timer.start(kIntervalMs);
    });
    app.exec();

    run.polls = polls;
    phase.record(run);
    run.firstPaintNs = firstPaint.endNs();
    run.peakRssKb = peakRssKb();
    if (timedOut)
        run.error = "the floor run did not finish";
    else if (run.firstPaintNs == 0)
        run.error = "the floor window was never painted";
    return writePollRun(out, run) && run.error.empty() ? 0 : 3;
}

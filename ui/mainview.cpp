#include "ui/mainview.h"

#include "app/frmmain.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadialGradient>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace rn {

namespace {

using layout::Kind;
using layout::px;

QString qs(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

// Which model member each text box and caption shows.
struct TextBinding {
    std::string_view name;
    TextBox &(*get)(Controls &);
};
constexpr TextBinding kTextBoxes[] = {
    { "txtStationID", [](Controls &c) -> TextBox & { return c.txtStationID; } },
    { "txtFunID", [](Controls &c) -> TextBox & { return c.txtFunID; } },
    { "txtStartID", [](Controls &c) -> TextBox & { return c.txtStartID; } },
    { "txtDataLength", [](Controls &c) -> TextBox & { return c.txtDataLength; } },
    { "txtValue(0)", [](Controls &c) -> TextBox & { return c.txtValue[0]; } },
    { "txtValue(1)", [](Controls &c) -> TextBox & { return c.txtValue[1]; } },
    { "txtCommand", [](Controls &c) -> TextBox & { return c.txtCommand; } },
    { "txtState", [](Controls &c) -> TextBox & { return c.txtState; } },
    { "txtTimerSet", [](Controls &c) -> TextBox & { return c.txtTimerSet; } },
    { "txtsetValue(0)", [](Controls &c) -> TextBox & { return c.txtsetValue[0]; } },
    { "txtsetValue(1)", [](Controls &c) -> TextBox & { return c.txtsetValue[1]; } },
    { "txtTAdj", [](Controls &c) -> TextBox & { return c.txtTAdj; } },
    { "txtHAdj", [](Controls &c) -> TextBox & { return c.txtHAdj; } },
    { "txtSetID(0)", [](Controls &c) -> TextBox & { return c.txtSetID[0]; } },
    { "txtSetID(1)", [](Controls &c) -> TextBox & { return c.txtSetID[1]; } },
};

struct CaptionBinding {
    std::string_view name;
    Label &(*get)(Controls &);
};
constexpr CaptionBinding kCaptions[] = {
    { "lblErrCounter", [](Controls &c) -> Label & { return c.lblErrCounter; } },
    { "lblCounter", [](Controls &c) -> Label & { return c.lblCounter; } },
};

struct ButtonBinding {
    std::string_view name;
    void (*click)(FrmMain &);
};
constexpr ButtonBinding kButtons[] = {
    { "cmdCom", [](FrmMain &f) { f.cmdComClick(); } },
    { "comDoOnce", [](FrmMain &f) { f.comDoOnceClick(); } },
    { "cmdOneM", [](FrmMain &f) { f.cmdOneMClick(); } },
    { "cmdStopOnce", [](FrmMain &f) { f.cmdStopOnceClick(); } },
    { "cmdSet(0)", [](FrmMain &f) { f.cmdSetClick(0); } },
    { "cmdSet(1)", [](FrmMain &f) { f.cmdSetClick(1); } },
    { "cmdChangeID", [](FrmMain &f) { f.cmdChangeIDClick(); } },
    { "cmdReadAdd", [](FrmMain &f) { f.cmdReadAddClick(); } },
};

template <typename Binding, std::size_t N>
const Binding *findBinding(const Binding (&table)[N], std::string_view name)
{
    for (const auto &b : table) {
        if (b.name == name)
            return &b;
    }
    return nullptr;
}

QColor toColour(layout::Colour c)
{
    switch (c.role) {
    case layout::ColourRole::Rgb:
        return QColor(c.r, c.g, c.b);
    case layout::ColourRole::Menu:
        return QApplication::palette("QMenu").color(QPalette::Window);
    case layout::ColourRole::WindowText:
        return QApplication::palette().color(QPalette::WindowText);
    case layout::ColourRole::Default:
        break;
    }
    return {};
}

QColor toColour(Rgb c)
{
    return QColor(c.r, c.g, c.b);
}

QFont toFont(const layout::Font &f)
{
    QFont font(qs(f.family), f.points);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// A line control: covers the box between its two ends and draws the line in it.
class LineWidget : public QWidget {
public:
    LineWidget(QPoint from, QPoint to, QWidget *parent) : QWidget(parent), m_from(from), m_to(to)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(QRect(from, to).normalized().adjusted(0, 0, 1, 1));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(QPen(palette().color(QPalette::WindowText), 1));
        p.drawLine(m_from - pos(), m_to - pos());
    }

private:
    QPoint m_from, m_to;
};

// A group box drawn as the classic etched frame with its caption set into the top edge.
class FrameBox : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QFontMetrics fm(font());
        const QRect r = rect().adjusted(0, fm.height() / 2, -1, -1);
        p.setPen(palette().color(QPalette::Dark));
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.setPen(palette().color(QPalette::Light));
        p.drawRect(r.adjusted(1, 1, 0, 0));
        if (title().isEmpty())
            return;
        const QRect caption(8, 0, fm.horizontalAdvance(title()), fm.height());
        p.fillRect(caption.adjusted(-2, 0, 2, 0), palette().window());
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(caption, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, title());
    }
};

void setTextKeepingCursor(QLineEdit *edit, const QString &text)
{
    if (edit->text() == text)
        return;
    const int cursor = edit->cursorPosition();
    edit->setText(text);
    if (edit->hasFocus())
        edit->setCursorPosition(std::min(cursor, int(text.size())));
}

void setTextKeepingCursor(QPlainTextEdit *edit, const QString &text)
{
    if (edit->toPlainText() == text)
        return;
    const int cursor = edit->textCursor().position();
    edit->setPlainText(text);
    if (edit->hasFocus()) {
        QTextCursor c = edit->textCursor();
        c.setPosition(std::min(cursor, int(text.size())));
        edit->setTextCursor(c);
    }
}

void setTextColour(QWidget *w, const QColor &colour)
{
    if (w->palette().color(QPalette::Text) == colour)
        return;
    QPalette pal = w->palette();
    pal.setColor(QPalette::Text, colour);
    w->setPalette(pal);
}

} // namespace

MainView::MainView(FrmMain &core, QWidget *parent)
    : QWidget(parent, Qt::Window), m_core(core),
      m_timer2(core.w.ui.timer2, [this] { m_core.timer2Timer(); }),
      m_replyDeadline(core.w.line.deadline, [this] { m_core.replyDeadlineTimer(); })
{
    installFontFallbacks();
    setObjectName(qs(layout::kWindowName));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(qs(layout::kTitle));
    setWindowIcon(appIcon());
    setFont(toFont(layout::kWindowFont));
    resize(px(layout::kClientWidth), px(layout::kClientHeight));

    m_timer2.timer().setObjectName(QStringLiteral("Timer2"));

    build();
    // One line: it is fitted to the label's width instead.
    static_cast<QLabel *>(control("Label4"))->setWordWrap(false);
    m_core.changed = [this] { refresh(); };
    refresh();
}

MainView::~MainView()
{
    m_core.changed = nullptr;
    // Closing the window moves focus, and a combo losing it may still signal: none of that may
    // reach the half-destroyed view.
    for (QObject *child : findChildren<QObject *>())
        child->disconnect(this);
}

void MainView::build()
{
    for (const auto &c : layout::kControls) {
        if (!c.visible)
            continue;
        QWidget *container = this;
        if (!c.container.empty()) {
            auto it = m_controls.find(c.container);
            Q_ASSERT(it != m_controls.end());
            container = it->second;
        }
        QWidget *w = create(c, container);
        w->setObjectName(qs(c.name));
        if (c.kind != Kind::Line)
            w->setGeometry(px(c.left), px(c.top), px(c.width), px(c.height));
        if (c.font.isSet())
            w->setFont(toFont(c.font));
        if (!c.toolTip.empty())
            w->setToolTip(qs(c.toolTip));
        if (c.fore.role != layout::ColourRole::Default) {
            QPalette pal = w->palette();
            pal.setColor(QPalette::WindowText, toColour(c.fore));
            pal.setColor(QPalette::Text, toColour(c.fore));
            w->setPalette(pal);
        }
        if (c.back.role != layout::ColourRole::Default) {
            QPalette pal = w->palette();
            pal.setColor(QPalette::Window, toColour(c.back));
            w->setPalette(pal);
        }
        m_controls.emplace(std::string(c.name), w);
    }
}

QWidget *MainView::create(const layout::Control &c, QWidget *container)
{
    switch (c.kind) {
    case Kind::GroupBox:
        return new FrameBox(qs(c.text), container);
    case Kind::Label: {
        auto *label = new QLabel(qs(c.text), container);
        label->setTextFormat(Qt::PlainText);
        // Captions wrap within their box, as the form designer laid them out.
        label->setWordWrap(true);
        label->setAlignment(
            Qt::AlignTop | (c.align == layout::Align::Centre ? Qt::AlignHCenter : Qt::AlignLeft));
        label->setAutoFillBackground(!c.transparent);
        return label;
    }
    case Kind::TextBox: {
        QWidget *w;
        if (c.multiLine) {
            auto *edit = new QPlainTextEdit(container);
            edit->setVerticalScrollBarPolicy(
                c.vScrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
            edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            w = edit;
        } else {
            auto *edit = new QLineEdit(container);
            edit->setAlignment(Qt::AlignVCenter
                | (c.align == layout::Align::Centre ? Qt::AlignHCenter : Qt::AlignLeft));
            w = edit;
        }
        bindTextBox(c, w);
        return w;
    }
    case Kind::Combo: {
        auto *combo = new QComboBox(container);
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setCompleter(nullptr);
        combo->setMaxVisibleItems(int(c.items.size()));
        for (const auto &item : c.items)
            combo->addItem(qs(item));
        combo->setCurrentIndex(-1);
        combo->setEditText(qs(c.text));
        // QComboBox chooses the entry matching the typed text on Enter and when the field loses
        // focus; typing must choose nothing, so those connections go. The wheel would step
        // through the list without the operator choosing, so it does not reach the combo.
        QObject::disconnect(combo->lineEdit(), &QLineEdit::returnPressed, combo, nullptr);
        QObject::disconnect(combo->lineEdit(), &QLineEdit::editingFinished, combo, nullptr);
        combo->installEventFilter(this);
        bindCombo(c, combo);
        return combo;
    }
    case Kind::Button: {
        auto *button = new QPushButton(qs(c.text), container);
        bindButton(c, button);
        return button;
    }
    case Kind::PictureBox: {
        auto *box = new QFrame(container);
        box->setFrameStyle(c.border ? (QFrame::WinPanel | QFrame::Sunken) : QFrame::NoFrame);
        box->setAutoFillBackground(true);
        return box;
    }
    case Kind::Image: {
        auto *image = new QLabel(container);
        image->setPixmap(lampPicture(c.picture));
        image->setScaledContents(true);
        return image;
    }
    case Kind::Line:
        return new LineWidget(QPoint(px(c.left), px(c.top)), QPoint(px(c.x2), px(c.y2)), container);
    case Kind::SerialPort:
    case Kind::Timer:
        break;
    }
    Q_UNREACHABLE();
    return nullptr;
}

void MainView::bindTextBox(const layout::Control &c, QWidget *widget)
{
    const TextBinding *b = findBinding(kTextBoxes, c.name);
    Q_ASSERT(b);
    auto get = b->get;
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        connect(edit, &QLineEdit::textEdited, this,
            [this, get](const QString &text) { get(m_core.w.ui).text = text.toStdString(); });
    } else if (auto *edit = qobject_cast<QPlainTextEdit *>(widget)) {
        connect(edit, &QPlainTextEdit::textChanged, this, [this, get, edit] {
            if (!m_refreshing)
                get(m_core.w.ui).text = edit->toPlainText().toStdString();
        });
    }
}

void MainView::bindCombo(const layout::Control &c, QComboBox *combo)
{
    const bool first = c.name == "Combo1";
    (first ? m_combo1 : m_combo2) = combo;
    connect(combo, &QComboBox::activated, this, [this, first](int index) {
        if (first)
            m_core.chooseCombo1(index);
        else
            m_core.chooseCombo2(index);
    });
    connect(combo->lineEdit(), &QLineEdit::textEdited, this, [this, first](const QString &text) {
        if (first)
            m_core.typeCombo1(text.toStdString());
        else
            m_core.typeCombo2(text.toStdString());
    });
}

void MainView::bindButton(const layout::Control &c, QWidget *widget)
{
    const ButtonBinding *b = findBinding(kButtons, c.name);
    Q_ASSERT(b);
    auto click = b->click;
    connect(static_cast<QPushButton *>(widget), &QPushButton::clicked, this,
        [this, click] { click(m_core); });
}

bool MainView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel && qobject_cast<QComboBox *>(watched))
        return true;
    return QWidget::eventFilter(watched, event);
}

QWidget *MainView::control(std::string_view name) const
{
    auto it = m_controls.find(name);
    return it == m_controls.end() ? nullptr : it->second;
}

void MainView::refresh()
{
    m_refreshing = true;
    Controls &ui = m_core.w.ui;

    for (const auto &b : kTextBoxes) {
        QWidget *w = control(b.name);
        const TextBox &box = b.get(ui);
        const QString text = qs(box.text);
        if (auto *edit = qobject_cast<QLineEdit *>(w))
            setTextKeepingCursor(edit, text);
        else if (auto *edit = qobject_cast<QPlainTextEdit *>(w))
            setTextKeepingCursor(edit, text);
        setTextColour(w, toColour(box.foreColor));
    }
    for (const auto &b : kCaptions) {
        auto *label = static_cast<QLabel *>(control(b.name));
        const QString text = qs(b.get(ui).caption);
        if (label->text() != text)
            label->setText(text);
    }
    showCombo(m_combo1, ui.combo1);
    showCombo(m_combo2, ui.combo2);
    showLamp();
    showFooter();

    QWidget *pictureShow = control("PictureShow");
    if (pictureShow->isVisibleTo(this) != ui.pictureShowVisible)
        pictureShow->setVisible(ui.pictureShowVisible);

    m_timer2.sync();
    m_replyDeadline.sync();
    m_refreshing = false;
}

void MainView::showCombo(QComboBox *combo, const Combo &model)
{
    // Setting the index rewrites the field, so the cursor is taken before.
    QLineEdit *edit = combo->lineEdit();
    const int cursor = edit->cursorPosition();
    const QString before = edit->text();
    if (combo->currentIndex() != model.listIndex)
        combo->setCurrentIndex(model.listIndex);
    const QString text = qs(model.text);
    if (edit->text() != text)
        edit->setText(text);
    if (edit->text() != before && edit->hasFocus())
        edit->setCursorPosition(std::min(cursor, int(text.size())));
}

void MainView::showLamp()
{
    const char *front = "imgNotConnected";
    switch (m_core.w.ui.lamp.front) {
    case Lamp::Connected:
        front = "imgConnected";
        break;
    case Lamp::Yellow:
        front = "ImgYellow";
        break;
    case Lamp::NotConnected:
        break;
    }
    control(front)->raise();
}

// The footer in one line of its label: a caption too wide gives way in the middle of the device
// path first, then at its end. The tooltip has it all.
void MainView::showFooter()
{
    auto *label = static_cast<QLabel *>(control("Label4"));
    const FooterLabel &footer = m_core.w.ui.label4;
    const QString tip = qs(footer.toolTip);
    if (label->toolTip() != tip)
        label->setToolTip(tip);

    const std::string &caption = footer.caption;
    const std::size_t at = std::min(footer.squeezeAt, caption.size());
    const std::size_t count = std::min(footer.squeezeLength, caption.size() - at);
    const std::string fitted = caption + '\0' + std::to_string(at) + ',' + std::to_string(count);
    if (fitted == m_footerFitted)
        return;
    m_footerFitted = fitted;

    const QString head = qs(caption.substr(0, at));
    const QString squeezable = qs(caption.substr(at, count));
    const QString tail = qs(caption.substr(at + count));
    const QFontMetrics metrics(label->font());
    const int width = label->contentsRect().width();
    QString text = head + squeezable + tail;
    if (metrics.horizontalAdvance(text) > width) {
        const int room = std::max(0, width - metrics.horizontalAdvance(head + tail));
        text = head + metrics.elidedText(squeezable, Qt::ElideMiddle, room) + tail;
        if (metrics.horizontalAdvance(text) > width)
            text = metrics.elidedText(text, Qt::ElideRight, width);
    }
    label->setText(text);
}

void MainView::centreOnScreen()
{
    QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), s->availableGeometry()));
}

QPixmap MainView::lampPicture(layout::Picture picture)
{
    QColor colour;
    QColor background(192, 192, 192);
    switch (picture) {
    case layout::Picture::GreenLamp:
        colour = QColor(0, 200, 0);
        break;
    case layout::Picture::YellowLamp:
        colour = QColor(255, 210, 0);
        break;
    case layout::Picture::RedLamp:
    case layout::Picture::None:
        colour = QColor(230, 0, 0);
        background = Qt::transparent;
        break;
    }
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient body(QPointF(6, 6), 9);
    body.setColorAt(0, colour.lighter(130));
    body.setColorAt(1, colour.darker(140));
    p.setPen(QPen(colour.darker(220), 1));
    p.setBrush(body);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 210));
    p.drawEllipse(QRectF(4, 3.5, 4, 3));
    p.end();
    return QPixmap::fromImage(image);
}

QIcon MainView::appIcon()
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A thermometer beside a water drop on a blue tile.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 90, 170));
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(7, 4, 7, 18), 3.5, 3.5);
    p.drawEllipse(QRectF(5, 18, 11, 11));
    p.setBrush(QColor(220, 30, 30));
    p.drawRect(QRectF(9, 10, 3, 10));
    p.drawEllipse(QRectF(7, 20, 7, 7));
    QPainterPath drop;
    drop.moveTo(23, 8);
    drop.cubicTo(27, 14, 29, 17, 29, 20);
    drop.arcTo(QRectF(17, 14, 12, 12), 0, -180);
    drop.cubicTo(17, 17, 19, 14, 23, 8);
    p.setBrush(QColor(120, 200, 255));
    p.drawPath(drop);
    p.end();
    return QIcon(QPixmap::fromImage(image));
}

void MainView::installFontFallbacks()
{
    const QStringList installed = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    if (installed.isEmpty())
        return;
    auto pick = [&](QStringList preferred) {
        QStringList out;
        for (const QString &f : preferred) {
            if (installed.contains(f))
                out << f;
        }
        for (const QString &f : installed) {
            if (!out.contains(f))
                out << f;
        }
        return out;
    };
    // 宋体 sets Latin letters and blanks at half the width of a Chinese character; captions such
    // as "将地址       改为" rely on that, so a font with the same half-width Latin comes first.
    const QStringList serif = pick({ "SimSun", "NSimSun", "WenQuanYi Zen Hei Mono",
        "Noto Sans Mono CJK SC", "AR PL UMing CN", "Noto Serif CJK SC", "WenQuanYi Zen Hei" });
    const QStringList sans = pick({ "Microsoft Sans Serif", "Noto Sans CJK SC", "WenQuanYi Zen Hei",
        "WenQuanYi Micro Hei", "Droid Sans Fallback" });
    for (const char *family : { "宋体", "SimSun" }) {
        const QString f = QString::fromUtf8(family);
        if (!QFontDatabase::hasFamily(f))
            QFont::insertSubstitutions(f, serif);
    }
    if (!QFontDatabase::hasFamily("MS Sans Serif"))
        QFont::insertSubstitutions("MS Sans Serif", sans);
}

} // namespace rn

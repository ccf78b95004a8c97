#include "ui/mainview.h"

#include "app/frmmain.h"
#include "model/windowtexts.h"
#include "ui/trendview.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadialGradient>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <tuple>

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

// A text of the window in the operator's language; itself without a translation for it.
QString trq(std::string_view s)
{
    if (s.empty())
        return {};
    const QByteArray source(s.data(), qsizetype(s.size()));
    return QCoreApplication::translate("Window", source.constData());
}

std::string lookUpWindowText(const char *text)
{
    return QCoreApplication::translate("Window", text).toStdString();
}

// The trend window's button, outside the layout's controls: right of the footer, level with it.
constexpr int kTrendButtonWidth = 48;
constexpr int kTrendButtonHeight = 20;
constexpr int kTrendButtonMargin = 8;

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

// The controls whose text every poll rewrites. Their text is laid out without HarfBuzz, which
// costs more than the rest of setting and painting it: shaping would only add kerning and
// ligatures, which hex, readings and counts in the window's monospaced Latin do not have, and a
// script that needs shaping is shaped all the same.
constexpr std::string_view kPolledTexts[]
    = { "txtValue(0)", "txtValue(1)", "txtCommand", "txtState", "lblErrCounter", "lblCounter" };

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

bool isOpaque(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 255)
                return false;
    return true;
}

// The brush a box's container fills it with, if that is a plain colour and all there is beneath.
std::optional<QColor> plainBackground(const QWidget *box)
{
    const QWidget *container = box->parentWidget();
    if (!container || !container->autoFillBackground())
        return std::nullopt;
    const QBrush brush = container->palette().brush(container->backgroundRole());
    if (brush.style() != Qt::SolidPattern || !brush.isOpaque())
        return std::nullopt;
    return brush.color();
}

// Line edits on a plain container: the box paints the container's colour beneath its panel
// itself, so it is opaque and nothing under it is repainted with it, and it draws the panel from
// a picture of the last one drawn the same way. A value box whose text changes at every reply
// then draws its text and copies the rest, with the same pixels as the style would give.
class PanelStyle : public QProxyStyle {
public:
    PanelStyle() : QProxyStyle(QApplication::style()->name()) { }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget) const override
    {
        const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
        const std::optional<QColor> background = element == PE_PanelLineEdit && frame && widget
            ? plainBackground(widget)
            : std::nullopt;
        if (!background) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // Only a copy pixel for pixel onto an image of the same kind gives the same pixels.
        const QPaintDevice *device
            = painter->paintEngine() ? painter->paintEngine()->paintDevice() : nullptr;
        const QImage *target = device && device->devType() == QInternal::Image
            ? static_cast<const QImage *>(device)
            : nullptr;
        if (!target || target->devicePixelRatio() != 1.0
            || painter->transform().type() > QTransform::TxTranslate
            || painter->compositionMode() != QPainter::CompositionMode_SourceOver) {
            painter->fillRect(option->rect, *background);
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const Key key { option->rect.size(), option->state, option->palette.cacheKey(),
            background->rgba(), target->format() };
        auto hit = std::find_if(
            m_panels.begin(), m_panels.end(), [&](const Panel &p) { return p.key == key; });
        if (hit == m_panels.end()) {
            if (m_panels.size() >= 4)
                m_panels.erase(m_panels.begin());
            QImage image(key.size, key.format);
            image.fill(*background);
            QPainter p(&image);
            QStyleOptionFrame at = *frame;
            at.rect.moveTo(0, 0);
            QProxyStyle::drawPrimitive(element, &at, &p, widget);
            p.end();
            hit = m_panels.insert(m_panels.end(), { key, std::move(image) });
        }
        painter->drawImage(option->rect.topLeft(), hit->image);
    }

private:
    struct Key {
        QSize size;
        QStyle::State state;
        qint64 palette;
        QRgb background;
        QImage::Format format;
        bool operator==(const Key &) const = default;
    };
    struct Panel {
        Key key;
        QImage image;
    };
    mutable std::vector<Panel> m_panels;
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

// What setPlainText leaves, the text with the cursor at its start, no undo history and not
// modified, by replacing the text in the document rather than building a new one: the dump is
// replaced twice a poll, and a new document costs far more than its one line.
void replacePlainText(QPlainTextEdit *edit, const QString &text)
{
    QTextDocument *document = edit->document();
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    QTextCursor all(document);
    // One edit: laid out once at its end, and no cursor position worked out on the way.
    all.beginEditBlock();
    all.setPosition(document->characterCount() - 1, QTextCursor::KeepAnchor);
    if (text.isEmpty())
        all.removeSelectedText();
    else
        all.insertText(text);
    all.endEditBlock();
    document->setUndoRedoEnabled(undo);
    document->setModified(false);
    // Moved rather than set, which would also decide whether the cursor shows; already at the
    // start of a box scrolled to its top, it has nowhere to go.
    if (edit->textCursor().position() != 0 || edit->verticalScrollBar()->value() != 0)
        edit->moveCursor(QTextCursor::Start);
}

void setTextKeepingCursor(QPlainTextEdit *edit, const QString &text)
{
    if (edit->toPlainText() == text)
        return;
    const int cursor = edit->textCursor().position();
    replacePlainText(edit, text);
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
    windowTextLookup = &lookUpWindowText;
    setObjectName(qs(layout::kWindowName));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(trq(layout::kTitle));
    setWindowIcon(appIcon());
    setFont(toFont(layout::kWindowFont));
    resize(px(layout::kClientWidth), px(layout::kClientHeight));

    m_timer2.timer().setObjectName(QStringLiteral("Timer2"));

    m_shownBoxes.resize(std::size(kTextBoxes));
    m_shownCaptions.resize(std::size(kCaptions));
    build();
    // One line: it is fitted to the label's width instead.
    m_footer = static_cast<QLabel *>(control("Label4"));
    m_footer->setWordWrap(false);
    // As the counters: no layout request posted to the window at each new text.
    m_footer->setFixedSize(m_footer->size());
    buildTrendButton();
    m_core.changed = [this] { refresh(); };
    refresh();
}

MainView::~MainView()
{
    m_core.changed = nullptr;
    m_core.readingKept = nullptr;
    m_core.markerKept = nullptr;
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
            w->setToolTip(trq(c.toolTip));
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
    for (std::size_t i = 0; i < std::size(kCaptions); ++i) {
        QWidget *label = control(kCaptions[i].name);
        m_shownCaptions[i].widget = label;
        // A new caption would otherwise post a layout request to the container each time, for
        // a window without layouts.
        label->setFixedSize(label->size());
    }
    for (std::string_view name : kPolledTexts) {
        QWidget *w = control(name);
        QFont font = w->font();
        font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
        w->setFont(font);
    }
    m_lamps[int(Lamp::Connected)] = control("imgConnected");
    m_lamps[int(Lamp::Yellow)] = control("ImgYellow");
    m_lamps[int(Lamp::NotConnected)] = control("imgNotConnected");
    m_pictureShow = control("PictureShow");

    // Made after every control, so that it is deleted after them with the view's children.
    PanelStyle *panels = nullptr;
    for (const Shown &box : m_shownBoxes) {
        if (!qobject_cast<QLineEdit *>(box.widget) || !plainBackground(box.widget))
            continue;
        if (!panels) {
            panels = new PanelStyle;
            panels->setParent(this);
        }
        box.widget->setStyle(panels);
        box.widget->setAttribute(Qt::WA_OpaquePaintEvent);
    }
}

QWidget *MainView::create(const layout::Control &c, QWidget *container)
{
    switch (c.kind) {
    case Kind::GroupBox:
        return new FrameBox(trq(c.text), container);
    case Kind::Label: {
        auto *label = new QLabel(trq(c.text), container);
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
        auto *button = new QPushButton(trq(c.text), container);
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
        const QPixmap picture = lampPicture(c.picture);
        image->setPixmap(picture);
        image->setScaledContents(true);
        // A lamp without a transparent pixel covers whatever lies under it: with it on top,
        // neither the lamps beneath nor their box are repainted when it is raised.
        if (isOpaque(picture.toImage()))
            image->setAttribute(Qt::WA_OpaquePaintEvent);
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
    Shown &shown = m_shownBoxes[std::size_t(b - kTextBoxes)];
    shown.widget = widget;
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        connect(edit, &QLineEdit::textEdited, this,
            [this, get](const QString &text) { get(m_core.w.ui).text = text.toStdString(); });
        connect(edit, &QLineEdit::textChanged, this, [this, &shown] {
            if (!m_refreshing)
                shown.known = false;
        });
    } else if (auto *edit = qobject_cast<QPlainTextEdit *>(widget)) {
        connect(edit, &QPlainTextEdit::textChanged, this, [this, get, edit, &shown] {
            if (!m_refreshing) {
                get(m_core.w.ui).text = edit->toPlainText().toStdString();
                shown.known = false;
            }
        });
    }
}

void MainView::bindCombo(const layout::Control &c, QComboBox *combo)
{
    const bool first = c.name == "Combo1";
    (first ? m_combo1 : m_combo2) = combo;
    Shown &shown = first ? m_shownCombo1 : m_shownCombo2;
    const auto forget = [this, &shown] {
        if (!m_refreshing)
            shown.known = false;
    };
    connect(combo, &QComboBox::currentIndexChanged, this, forget);
    connect(combo->lineEdit(), &QLineEdit::textChanged, this, forget);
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

void MainView::changeEvent(QEvent *event)
{
    // A new palette may have changed the text colours the boxes were left with.
    if (event->type() == QEvent::PaletteChange
        || event->type() == QEvent::ApplicationPaletteChange) {
        for (Shown &shown : m_shownBoxes)
            shown.known = false;
    }
    QWidget::changeEvent(event);
}

void MainView::buildTrendButton()
{
    m_trendButton = new QPushButton(trq(texts::kTrendButton), this);
    m_trendButton->setObjectName(QStringLiteral("cmdTrend"));
    m_trendButton->setToolTip(trq(texts::kTrendButtonTip));
    const QRect footer = m_footer->geometry();
    m_trendButton->setGeometry(px(layout::kClientWidth) - kTrendButtonMargin - kTrendButtonWidth,
        footer.center().y() - kTrendButtonHeight / 2, kTrendButtonWidth, kTrendButtonHeight);
    connect(m_trendButton, &QPushButton::clicked, this, &MainView::openTrend);
}

// Made when first asked for: until then the history is fed and nothing else is done.
void MainView::openTrend()
{
    if (!m_trend) {
        m_trend = new TrendView(m_core.history, this);
        m_core.readingKept = [this](const Reading &reading) { m_trend->readingAdded(reading); };
        m_core.markerKept = [this] { m_trend->markerAdded(); };
        connect(m_trend, &TrendView::logStopped, this,
            [this](const QString &message) { m_core.showNotice(message.toStdString()); });
        // The footer's notice is only ever a stopped log's.
        connect(m_trend, &TrendView::logStarted, this, [this] { m_core.showNotice({}); });
    }
    if (!m_trend->isVisible())
        m_trend->follow();
    m_trend->show();
    m_trend->raise();
    m_trend->activateWindow();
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

    for (std::size_t i = 0; i < std::size(kTextBoxes); ++i) {
        const TextBox &box = kTextBoxes[i].get(ui);
        Shown &shown = m_shownBoxes[i];
        if (shown.known && shown.text == box.text && shown.colour == box.foreColor)
            continue;
        QWidget *w = shown.widget;
        if (!shown.known || shown.text != box.text) {
            const QString text = qs(box.text);
            if (auto *edit = qobject_cast<QLineEdit *>(w))
                setTextKeepingCursor(edit, text);
            else if (auto *edit = qobject_cast<QPlainTextEdit *>(w))
                setTextKeepingCursor(edit, text);
        }
        if (!shown.known || shown.colour != box.foreColor)
            setTextColour(w, toColour(box.foreColor));
        shown.text = box.text;
        shown.colour = box.foreColor;
        shown.known = true;
    }
    for (std::size_t i = 0; i < std::size(kCaptions); ++i) {
        const std::string &caption = kCaptions[i].get(ui).caption;
        Shown &shown = m_shownCaptions[i];
        if (shown.known && shown.text == caption)
            continue;
        auto *label = static_cast<QLabel *>(shown.widget);
        const QString text = trq(caption);
        if (label->text() != text)
            label->setText(text);
        shown.text = caption;
        shown.known = true;
    }
    for (auto [combo, model, shown] : { std::tuple(m_combo1, &ui.combo1, &m_shownCombo1),
             std::tuple(m_combo2, &ui.combo2, &m_shownCombo2) }) {
        if (shown->known && shown->text == model->text && shown->index == model->listIndex)
            continue;
        showCombo(combo, *model);
        shown->text = model->text;
        shown->index = model->listIndex;
        shown->known = true;
    }
    showLamp();
    showFooter();

    if (m_pictureShow->isVisibleTo(this) != ui.pictureShowVisible)
        m_pictureShow->setVisible(ui.pictureShowVisible);

    m_timer2.sync();
    m_replyDeadline.sync();
    m_refreshing = false;
    // Painted now, within the event that changed it, not at another turn of the event loop.
    QCoreApplication::sendPostedEvents(this, QEvent::UpdateRequest);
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
    const Lamp front = m_core.w.ui.lamp.front;
    if (m_shownLamp == front)
        return;
    m_lamps[int(front)]->raise();
    m_shownLamp = front;
}

// The footer in one line of its label: a caption too wide gives way in the middle of the device
// path first, then at its end. The tooltip has it all.
void MainView::showFooter()
{
    QLabel *label = m_footer;
    const FooterLabel &footer = m_core.w.ui.label4;
    // The tooltip's counts change at every exchange, the refreshes come three times as often.
    if (footer.toolTip != m_footerTip) {
        label->setToolTip(qs(footer.toolTip));
        m_footerTip = footer.toolTip;
    }

    const std::string &caption = footer.caption;
    const std::size_t at = std::min(footer.squeezeAt, caption.size());
    const std::size_t count = std::min(footer.squeezeLength, caption.size() - at);
    if (caption == m_footerFitted && at == m_footerSqueeze.first && count == m_footerSqueeze.second)
        return;
    m_footerFitted = caption;
    m_footerSqueeze = { at, count };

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

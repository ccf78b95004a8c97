#pragma once

#include "model/controls.h"
#include "model/layout.h"
#include "model/qt/windowtimer.h"

#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QIcon;
class QLabel;
class QPixmap;
class QPushButton;
class QTimer;

namespace rn {

class FrmMain;
class TrendView;
struct Combo;

// The main window, built from the static layout at fixed places (no layout managers), showing
// the model held by a FrmMain and passing the operator's input back to it.
class MainView : public QWidget {
    Q_OBJECT
public:
    explicit MainView(FrmMain &core, QWidget *parent = nullptr);
    ~MainView() override;

    // Shows the model; runs after every handler.
    void refresh();
    void centreOnScreen();

    // A control by its layout name ("txtValue(0)"); nullptr for the invisible ones.
    QWidget *control(std::string_view name) const;
    QTimer *timer2() { return &m_timer2.timer(); }
    QTimer *replyDeadline() { return &m_replyDeadline.timer(); }
    // The trend window, shown following the newest reading; made at the first call.
    void openTrend();
    // Null until first opened.
    TrendView *trendView() const { return m_trend; }

    static QPixmap lampPicture(layout::Picture picture);
    static QIcon appIcon();
    // Maps the Windows font families of the layout onto installed fonts with Chinese glyphs.
    static void installFontFallbacks();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void build();
    QWidget *create(const layout::Control &c, QWidget *container);
    void bindTextBox(const layout::Control &c, QWidget *widget);
    void bindCombo(const layout::Control &c, QComboBox *combo);
    void bindButton(const layout::Control &c, QWidget *widget);
    void showCombo(QComboBox *combo, const Combo &model);
    void showLamp();
    void showFooter();
    void buildTrendButton();

    // What a control shows as far as the view knows: a refresh passes over those whose model did
    // not change without touching them. Any change the view did not make itself forgets it.
    struct Shown {
        QWidget *widget = nullptr;
        std::string text;
        Rgb colour;
        int index = -1; // combos
        bool known = false;
    };

    FrmMain &m_core;
    std::map<std::string, QWidget *, std::less<>> m_controls;
    QComboBox *m_combo1 = nullptr;
    QComboBox *m_combo2 = nullptr;
    std::vector<Shown> m_shownBoxes; // as kTextBoxes
    std::vector<Shown> m_shownCaptions; // as kCaptions
    Shown m_shownCombo1, m_shownCombo2;
    QWidget *m_lamps[3] = {}; // by Lamp
    std::optional<Lamp> m_shownLamp;
    QWidget *m_pictureShow = nullptr;
    QtWindowTimer m_timer2;
    QtWindowTimer m_replyDeadline;
    QLabel *m_footer = nullptr;
    std::string m_footerTip; // the tooltip last given to the footer
    // The caption the footer's text was fitted for, and where it could give way.
    std::string m_footerFitted;
    std::pair<std::size_t, std::size_t> m_footerSqueeze { std::string::npos, 0 };
    bool m_refreshing = false;
    QPushButton *m_trendButton = nullptr;
    TrendView *m_trend = nullptr;
};

} // namespace rn

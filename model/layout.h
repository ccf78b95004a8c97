/*
 * Describes the window as a constant table, kControls, built and checked by the compiler. Small
 * builders in detail fill in a Control by kind, and its chained methods return changed copies for
 * the less common properties. Code elsewhere reaches the table by name, through find, control or
 * defaultText, so the names and the order of entries are part of the contract. The views and spans
 * in the table own nothing and point at constants with static storage. A duplicate name, a
 * container listed too late or a visible control that sticks out of its container stops the build.
 */
#pragma once

#include "model/windowtexts.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

// The window's static layout: every control with its place, size, text, font and colours, in
// twips as the form designer gave them. The view builds the window from this table; the model's
// defaults come from it too.
namespace rn::layout {

// An inch has 1440 twips, and 1440 / 96 is 15.
inline constexpr int kTwipsPerPixel = 15; // at 96 dots per inch

// Twips to pixels, to the nearest pixel.
constexpr int px(int twips)
{
    // Adds 7 before dividing, so 7 twips give 0 pixels and 8 give 1. Negative values are mirrored,
    // because integer division cuts towards zero: -8 gives -1, while (-8 + 7) / 15 would give 0.
    return twips >= 0 ? (twips + kTwipsPerPixel / 2) / kTwipsPerPixel
                      : -((-twips + kTwipsPerPixel / 2) / kTwipsPerPixel);
}

inline constexpr std::string_view kWindowName = "frmMain";
inline constexpr std::string_view kTitle = texts::kTitle;
// The client area is 643 by 524 pixels. isConsistent holds the controls that have no container to
// these bounds.
inline constexpr int kClientWidth = 9645; // twips
inline constexpr int kClientHeight = 7860;

// Only GroupBox and PictureBox may hold other controls; isConsistent refuses the rest as
// containers.
enum class Kind {
    GroupBox,
    Label,
    TextBox,
    Combo,
    Button,
    PictureBox,
    Image,
    Line,
    SerialPort,
    Timer
};
enum class Align { Left, Centre };
enum class Charset { Default, Gb2312 };

// A font counts as set by its family alone, so points and charset mean nothing while the family is
// empty.
struct Font {
    std::string_view family; // empty: the window's font
    int points = 0;
    Charset charset = Charset::Default;
    constexpr bool isSet() const { return !family.empty(); }
};

// Windows' default for forms on a Chinese system.
inline constexpr Font kWindowFont { "宋体", 9, Charset::Gb2312 };

// A fixed colour, or one of the system's colours.
enum class ColourRole { Default, Rgb, Menu, WindowText };

// The channels matter only with ColourRole::Rgb. Equality compares the role too, so rgb(0, 0, 0)
// differs from a default Colour though both hold zeros.
struct Colour {
    ColourRole role = ColourRole::Default;
    std::uint8_t r = 0, g = 0, b = 0;
    constexpr bool operator==(const Colour &) const = default;
};

constexpr Colour rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return { ColourRole::Rgb, r, g, b };
}
// A Colour, unlike the Rgb constants kRed and kBlack in model/controls.h; inside this namespace
// the plain names find these.
inline constexpr Colour kRed = rgb(255, 0, 0);
inline constexpr Colour kBlack = rgb(0, 0, 0);
inline constexpr Colour kMenuColour { ColourRole::Menu };
inline constexpr Colour kWindowTextColour { ColourRole::WindowText };

enum class Picture { None, GreenLamp, YellowLamp, RedLamp };

// Combo entries keep a span onto these arrays, not a copy, so the arrays need static storage.
inline constexpr std::array<std::string_view, 16> kComPorts { "COM1", "COM2", "COM3", "COM4",
    "COM5", "COM6", "COM7", "COM8", "COM9", "COM10", "COM11", "COM12", "COM13", "COM14", "COM15",
    "COM16" };
inline constexpr std::array<std::string_view, 4> kBaudRates { "4800", "9600", "14400", "19200" };

// Cheap to copy, as its strings and lists are only views. Whatever they point at must outlive the
// table, which literals and the constants here do.
struct Control {
    std::string_view name; // as the handlers name it: "txtValue(0)", "Label2(1)"
    Kind kind = Kind::Label;
    std::string_view container; // empty: the window itself
    // Top-left corner inside the container, and size. A line runs from (left, top) to (x2, y2).
    int left = 0, top = 0, width = 0, height = 0;
    std::string_view text; // caption, default text, or a combo's default field text
    // Empty for kinds other than Combo; comboEntries in model/controls.h copies it into the model.
    std::span<const std::string_view> items {}; // a combo's list
    Align align = Align::Left;
    Font font {};
    Colour fore {};
    Colour back {};
    bool transparent = false;
    std::string_view toolTip {};
    bool multiLine = false;
    bool vScrollBar = false;
    bool border = true; // picture boxes
    Picture picture = Picture::None;
    bool visible = true;
    // End point of a Line, in the same container coordinates as left and top; zero for other
    // kinds.
    int x2 = 0, y2 = 0;

    // Like the with... methods below, leaves this object alone and returns a changed copy, so
    // calls can be chained on a builder's result inside a table entry.
    constexpr Control centred() const
    {
        auto c = *this;
        c.align = Align::Centre;
        return c;
    }
    constexpr Control withFont(Font f) const
    {
        auto c = *this;
        c.font = f;
        return c;
    }
    constexpr Control withFore(Colour colour) const
    {
        auto c = *this;
        c.fore = colour;
        return c;
    }
    constexpr Control withBack(Colour colour) const
    {
        auto c = *this;
        c.back = colour;
        return c;
    }
    constexpr Control transparentBack() const
    {
        auto c = *this;
        c.transparent = true;
        return c;
    }
    constexpr Control withTip(std::string_view tip) const
    {
        auto c = *this;
        c.toolTip = tip;
        return c;
    }
};

namespace detail {

// The other builders all go through here; what it does not set keeps the defaults of Control. The
// four numbers run left, top, width, height, and swapped ones still compile unless the control
// then leaves its container.
constexpr Control box(std::string_view name, Kind kind, std::string_view in, int l, int t, int w,
    int h, std::string_view text = {})
{
    Control c;
    c.name = name;
    c.kind = kind;
    c.container = in;
    c.left = l;
    c.top = t;
    c.width = w;
    c.height = h;
    c.text = text;
    return c;
}
// Frames lie directly in the window, hence the empty container.
constexpr Control frame(std::string_view name, int l, int t, int w, int h, std::string_view text)
{
    return box(name, Kind::GroupBox, {}, l, t, w, h, text);
}
constexpr Control label(
    std::string_view name, std::string_view in, int l, int t, int w, int h, std::string_view text)
{
    return box(name, Kind::Label, in, l, t, w, h, text);
}
constexpr Control textBox(std::string_view name, std::string_view in, int l, int t, int w, int h,
    std::string_view text = {})
{
    return box(name, Kind::TextBox, in, l, t, w, h, text);
}
constexpr Control button(
    std::string_view name, std::string_view in, int l, int t, int w, int h, std::string_view text)
{
    return box(name, Kind::Button, in, l, t, w, h, text);
}
constexpr Control combo(std::string_view name, std::string_view in, int l, int t, int w, int h,
    std::string_view text, std::span<const std::string_view> items)
{
    auto c = box(name, Kind::Combo, in, l, t, w, h, text);
    c.items = items;
    return c;
}
// Place, height and container are fixed here so that the three lamps cover one another; only the
// width differs a little. Picture2 must be in the table before them.
constexpr Control lamp(std::string_view name, int w, Picture picture)
{
    auto c = box(name, Kind::Image, "Picture2", 360, 0, w, 240);
    c.picture = picture;
    c.toolTip = texts::kLampTip;
    return c;
}
// The last two numbers are the end point, not a size; width and height stay 0.
constexpr Control line(std::string_view name, std::string_view in, int x1, int y1, int x2, int y2)
{
    auto c = box(name, Kind::Line, in, x1, y1, 0, 0);
    c.x2 = x2;
    c.y2 = y2;
    return c;
}
// For entries without a look of their own, the serial port and the timer. They have no size, and
// being invisible are left out of the bounds check.
constexpr Control invisible(std::string_view name, Kind kind, std::string_view in)
{
    auto c = box(name, kind, in, 0, 0, 0, 0);
    c.visible = false;
    return c;
}

inline constexpr Font kValueFont { "宋体", 36, Charset::Gb2312 };
inline constexpr Font kUnitFont { "MS Sans Serif", 18 };

} // namespace detail

// In creation order: a container comes before what it holds; later entries lie above earlier ones.
inline constexpr auto kControls = [] {
    using namespace detail;
    // The size must match the number of entries exactly, so adding or removing a control means
    // changing it as well.
    std::array<Control, 65> t {};
    std::size_t i = 0;

    t[i++] = frame("Frame5", 0, 0, 5835, 660, texts::kSerialFrame);
    t[i++] = label("Label3", "Frame5", 120, 240, 615, 255, texts::kPortLabel);
    // The default text is also in the list, yet the model's combo starts with listIndex -1: the
    // field shows COM4 with no entry chosen and no click handler run.
    t[i++] = combo("Combo1", "Frame5", 720, 240, 1095, 300, "COM4", kComPorts);
    t[i++] = label("Label5(2)", "Frame5", 2040, 240, 615, 255, texts::kRateLabel);
    t[i++] = combo("Combo2", "Frame5", 2640, 240, 1095, 300, "19200", kBaudRates);
    t[i++] = button("cmdCom", "Frame5", 4560, 220, 1095, 375, texts::kSaveSettings);
    t[i++] = invisible("MSComm1", Kind::SerialPort, {});

    t[i++] = frame("Frame10", 0, 720, 5775, 735, texts::kModbusFrame);
    // This label reaches to 975 while the box after it starts at 840. The later entry lies on top,
    // so swapping the two would let the label cover the box.
    t[i++] = label("Label8(0)", "Frame10", 120, 360, 855, 255, texts::kAddressLabel);
    t[i++] = textBox("txtStationID", "Frame10", 840, 360, 495, 270, "2").centred();
    t[i++] = label("Label8(3)", "Frame10", 1560, 360, 855, 255, texts::kFunctionLabel);
    t[i++] = textBox("txtFunID", "Frame10", 2280, 360, 495, 270, "3").centred();
    t[i++] = label("Label8(1)", "Frame10", 2880, 360, 855, 255, texts::kStartLabel);
    t[i++] = textBox("txtStartID", "Frame10", 3600, 360, 495, 270, "0").centred();
    t[i++] = label("Label8(2)", "Frame10", 4320, 360, 735, 255, texts::kLengthLabel);
    t[i++] = textBox("txtDataLength", "Frame10", 5040, 360, 495, 270, "2").centred();

    t[i++] = frame("Frame2", 0, 1800, 5895, 3495, texts::kViewFrame);
    // Nested one level deeper: what lies in PictureShow counts from its corner, not the frame's.
    // txtValue(0) at 1680, 240 is thus at 0 + 120 + 1680 = 1800 and 1800 + 240 + 240 = 2280 in the
    // window.
    t[i++] = box("PictureShow", Kind::PictureBox, "Frame2", 120, 240, 5655, 3135)
                 .withBack(kMenuColour)
                 .withFore(kWindowTextColour);
    t[i++] = label("lblDanWei(2)", "PictureShow", 120, 480, 1455, 495, texts::kTemperatureValue)
                 .transparentBack()
                 .withFore(kBlack)
                 .withFont(kUnitFont);
    t[i++] = textBox("txtValue(0)", "PictureShow", 1680, 240, 2895, 915, "0")
                 .centred()
                 .withFont(kValueFont);
    t[i++] = label("lblDanWei(0)", "PictureShow", 4680, 720, 495, 495, "℃")
                 .transparentBack()
                 .withFore(kRed)
                 .withFont(kUnitFont);
    t[i++] = label("lblDanWei(1)", "PictureShow", 120, 1680, 1455, 495, texts::kHumidityValue)
                 .transparentBack()
                 .withFore(kBlack)
                 .withFont(kUnitFont);
    t[i++] = textBox("txtValue(1)", "PictureShow", 1680, 1440, 2895, 915, "0")
                 .centred()
                 .withFont(kValueFont);
    t[i++] = label("lblDanWei(3)", "PictureShow", 4680, 1920, 495, 495, "%")
                 .transparentBack()
                 .withFore(kRed)
                 .withFont(kUnitFont);

    t[i++] = frame("Frame1", 0, 5400, 5895, 1935, texts::kCommandFrame);
    t[i++] = label("Label7", "Frame1", 120, 240, 855, 255, texts::kSentCommand);
    t[i++] = textBox("txtCommand", "Frame1", 960, 240, 4575, 315);
    // No increment yet, as the next two lines still change this entry; the last of them moves on.
    // Picture2 below is done the same way.
    t[i] = textBox("txtState", "Frame1", 120, 600, 5415, 1095);
    t[i].multiLine = true;
    t[i++].vScrollBar = true;

    t[i++] = frame("Frame6", 6000, 0, 3615, 615, texts::kStatusFrame);
    t[i] = box("Picture2", Kind::PictureBox, "Frame6", 120, 240, 900, 255);
    t[i++].border = false;
    // Stacked in one place; the last one created starts in front.
    t[i++] = lamp("imgConnected", 240, Picture::GreenLamp);
    t[i++] = lamp("ImgYellow", 240, Picture::YellowLamp);
    // Has to stay the last of the three: being in front at the start agrees with StatusLamp, whose
    // front begins as Lamp::NotConnected.
    t[i++] = lamp("imgNotConnected", 225, Picture::RedLamp);
    t[i++] = label("lblErrCounter", "Frame6", 1200, 240, 855, 255, "0")
                 .centred()
                 .withTip(texts::kErrorRateTip);
    // Leans to the left, from (2160, 240) down to (2040, 480), as a slash between the two
    // counters.
    t[i++] = line("Line1", "Frame6", 2160, 240, 2040, 480);
    t[i++] = label("lblCounter", "Frame6", 2280, 240, 735, 255, "0")
                 .centred()
                 .withTip(texts::kCountTip);

    t[i++] = frame("Frame11", 6000, 720, 3615, 975, texts::kQueryFrame);
    t[i++] = label("Label8(4)", "Frame11", 120, 240, 1215, 255, texts::kIntervalLabel);
    t[i++] = textBox("txtTimerSet", "Frame11", 1380, 180, 615, 270, "1000");
    t[i++] = button("comDoOnce", "Frame11", 240, 480, 795, 375, texts::kOnce);
    t[i++] = button("cmdOneM", "Frame11", 1320, 480, 795, 375, texts::kCycle);
    t[i++] = button("cmdStopOnce", "Frame11", 2400, 480, 615, 375, texts::kStop);
    t[i++] = invisible("Timer2", Kind::Timer, {});

    t[i++] = frame("Frame7", 6000, 1800, 3615, 2655, texts::kCalibrationFrame);
    t[i++] = label("lblsetValue(0)", "Frame7", 120, 360, 975, 255, texts::kTemperatureOffset);
    // The model takes its starting text from here through defaultText, so editing this or another
    // default text changes what the window starts with.
    t[i++] = textBox("txtsetValue(0)", "Frame7", 1320, 360, 975, 270, "-80").centred();
    t[i++] = button("cmdSet(0)", "Frame7", 2400, 360, 975, 255, texts::kSet);
    t[i++] = label("Label2(1)", "Frame7", 120, 720, 3015, 615, texts::kTemperatureRangeHint)
                 .withFore(kRed);
    t[i++] = label("lblsetValue(1)", "Frame7", 120, 1560, 1215, 255, texts::kHumidityOffset);
    t[i++] = textBox("txtsetValue(1)", "Frame7", 1320, 1560, 975, 270, "200").centred();
    t[i++] = button("cmdSet(1)", "Frame7", 2400, 1560, 975, 255, texts::kSet);
    t[i++] = label("Label2(2)", "Frame7", 120, 1920, 3015, 615, texts::kHumidityRangeHint)
                 .withFore(kRed);

    t[i++] = frame("Frame8", 6000, 4680, 3615, 1215, texts::kDisplayOffsetFrame);
    t[i++] = label("Label10", "Frame8", 480, 360, 1455, 255, texts::kTemperatureError);
    t[i++] = textBox("txtTAdj", "Frame8", 2040, 360, 735, 270, "0").centred();
    t[i++] = label("Label11", "Frame8", 480, 720, 1455, 255, texts::kHumidityError);
    t[i++] = textBox("txtHAdj", "Frame8", 2040, 720, 735, 270, "0").centred();

    t[i++] = frame("Frame12", 6000, 6000, 3615, 1335, texts::kAddressFrame);
    // Runs from 240 to 1815, underneath both boxes that follow; the first covers 840 to 1275 of
    // it. It must therefore come before them.
    t[i++] = label("Label2(7)", "Frame12", 240, 480, 1575, 255, texts::kChangeAddressFromTo);
    t[i++] = textBox("txtSetID(0)", "Frame12", 840, 480, 435, 270, "1");
    t[i++] = textBox("txtSetID(1)", "Frame12", 1800, 480, 435, 270, "1");
    t[i++] = button("cmdChangeID", "Frame12", 2280, 480, 855, 255, texts::kExecute);
    t[i++] = label("Label2(13)", "Frame12", 240, 840, 1815, 255, texts::kAddressRangeHint)
                 .withFore(kRed);
    t[i++] = button("cmdReadAdd", "Frame12", 2280, 840, 855, 255, texts::kReadAddress);

    // Its text tells which device the port is; the port actions write it.
    t[i++] = label("Label4", {}, 120, 7440, 7935, 255, {});

    // A throw cannot be part of a constant expression, so too few entries stop the build here. Too
    // many already fail at the write past the end of the array.
    if (i != t.size())
        throw std::logic_error("control count");
    return t;
}();

// Compares names exactly, case included: "ImgYellow" is found, "imgYellow" is not. Gives null for
// an unknown name; otherwise the pointer stays valid for the whole run, as it leads into the
// constant table.
constexpr const Control *find(std::string_view name)
{
    for (const auto &c : kControls) {
        if (c.name == name)
            return &c;
    }
    return nullptr;
}

// For names that must exist. An unknown one throws at run time, as it would from comboEntries, and
// in a constant expression it is a compile error.
constexpr const Control &control(std::string_view name)
{
    const Control *c = find(name);
    if (!c)
        throw std::out_of_range("no such control");
    return *c;
}

// Checked while compiling, so a misspelt name in the model's defaults does not build.
consteval std::string_view defaultText(std::string_view name)
{
    return control(name).text;
}

// Names are unique, every container comes before what it holds, and everything visible lies
// inside its container (or the client area).
constexpr bool isConsistent()
{
    for (std::size_t i = 0; i < kControls.size(); ++i) {
        const Control &c = kControls[i];
        // Looking only at earlier entries is enough, since each pair is met once, when the later
        // of the two is checked.
        for (std::size_t j = 0; j < i; ++j) {
            if (kControls[j].name == c.name)
                return false;
        }
        int cw = kClientWidth, ch = kClientHeight;
        if (!c.container.empty()) {
            const Control *in = find(c.container);
            // Both pointers lead into kControls, so comparing them compares positions in the
            // table. The test also refuses a control that names itself as its container.
            if (!in || in >= &c || (in->kind != Kind::GroupBox && in->kind != Kind::PictureBox))
                return false;
            cw = in->width;
            ch = in->height;
        }
        // Name and container have been checked by now; only the bounds are skipped.
        if (!c.visible)
            continue;
        // A line may run leftwards, so its right edge is the larger of the two ends: 2160 for
        // Line1, not 2040.
        const int right = c.kind == Kind::Line ? std::max(c.left, c.x2) : c.left + c.width;
        const int bottom = c.kind == Kind::Line ? std::max(c.top, c.y2) : c.top + c.height;
        if (c.left < 0 || c.top < 0 || right > cw || bottom > ch)
            return false;
    }
    return true;
}
static_assert(isConsistent());

// Length of the first run of two or more spaces, or 0 if there is none; single spaces do not
// count. "a  b c" gives 3 - 1 = 2. The run has to be followed by other text, since its end is
// found by the next character that is not a space.
constexpr std::size_t spaceRun(std::string_view text)
{
    const auto first = text.find("  ");
    return first == std::string_view::npos ? 0 : text.find_first_not_of(' ', first) - first;
}
// Both hints must keep a run of exactly 48 spaces, so an edit that shortens or tidies it away does
// not build.
static_assert(
    spaceRun(texts::kTemperatureRangeHint) == 48 && spaceRun(texts::kHumidityRangeHint) == 48);

} // namespace rn::layout

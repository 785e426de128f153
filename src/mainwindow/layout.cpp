// The main window: construction, window settings, controls and their accessors.
#include "mainwindow/wmain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>

#include "app/menubar1.h"
#include "app/pictures.h"
#include "mainwindow/controls.h"
#include "mainwindow/spellcheck.h"
#include "text/loc.h"
#include "web/directdownload.h"

namespace {

// Fill of the content area and of every panel rectangle, so a panel differs from the window only
// by its border.
const QColor kWindowColour(0xF9, 0xEC, 0xC3);
// The content area's fixed size; every row of the control table lies inside it, e.g. the widest,
// Label5, spans 14 to 950 of the 970 pixels and ends at 678 of 698.
constexpr int kWindowWidth = 970;
constexpr int kWindowHeight = 698;

// The window instance() hands out; a QPointer turns null by itself once that window is deleted, so
// the next instance() call builds a new one.
QPointer<WMain>& livingWindow()
{
    static QPointer<WMain> window;
    return window;
}

// What createControl builds for a row: one widget class for each kind, except Timer, which becomes
// a QTimer with no place, text or tab order.
enum class Kind { Rectangle, Label, Canvas, PushButton, CheckBox, Popup, TextArea, Timer };

// Bit flags or-ed together in a row's style. When both size flags are set, Size10 wins in
// applyFont.
enum Style : unsigned {
    Plain = 0,
    Bold = 1u << 0,
    Italic = 1u << 1,
    MultiLine = 1u << 2,
    Centred = 1u << 3,
    Disabled = 1u << 4,
    Checked = 1u << 5,
    Size10 = 1u << 6,
    Size24 = 1u << 7,
};

using Handler = void (*)(WMain*, QObject*);

// One row of the control table: creation order, names, places in window coordinates.
struct ControlSettings {
    // Object name of the control, also used by its accessor, by kCanvasBindings and as a parent
    // name of later rows.
    const char* name;
    Kind kind;
    // Must name a row earlier in the table, since the parent is looked up among the controls
    // already made.
    const char* parent;  // nullptr: the window itself
    int left, top, width, height;
    // Orders keyboard focus among siblings of the same parent; the timer has -1 and never joins a
    // focus chain.
    int tab;
    // Used when set; otherwise fixedText is taken, and a null fixedText gives an empty text.
    QString (*locText)();  // a localized text, or
    const char* fixedText; // a fixed one
    unsigned style;
    // Only canvases read it; null leaves the canvas with an empty backdrop.
    QPixmap (*picture)();
    // Connected only for push buttons (clicked) and the timer (timeout); on any other kind it is
    // ignored.
    Handler handler;
};

// Turns a WMain button slot into a table Handler; the sender is the button whose clicked signal
// createControl connected, so the static_cast holds.
template <void (WMain::*Method)(QPushButton*)>
void press(WMain* w, QObject* sender)
{
    (w->*Method)(static_cast<QPushButton*>(sender));
}

// The timer's Handler; createControl passes the TMFileAutoDetect timer as the sender.
void tick(WMain* w, QObject* timer)
{
    w->TMFileAutoDetect_Action(static_cast<QTimer*>(timer));
}

// Canvases bind their mouse-down handlers separately (they take a position and answer).
using MouseDown = bool (WMain::*)(hv::Canvas*, qint32, qint32);
// Canvases get their handlers from this list by name, not from the table's handler column.
struct CanvasBinding {
    const char* name;
    MouseDown handler;
};
// A canvas whose name is not listed gets no mouse-down handler set.
const CanvasBinding kCanvasBindings[] = {
    {"Canvas2", &WMain::Canvas2_MouseDown},
    {"Canvas1", &WMain::Canvas1_MouseDown},
};

// Rows are made in this order, so each panel precedes its contents. Places are in window
// coordinates: Label7 at (425, 323) inside Rectangle4 at (411, 310) ends up at (14, 13) within the
// panel.
const ControlSettings kControls[] = {
    // _CreateControls0
    {"Rectangle4", Kind::Rectangle, nullptr, 411, 310, 539, 153, 14, nullptr, nullptr, Plain, nullptr, nullptr},
    {"Label7", Kind::Label, "Rectangle4", 425, 323, 382, 20, 0, loc::enjoyinghearthvale, nullptr, Italic, nullptr, nullptr},
    {"Canvas2", Kind::Canvas, "Rectangle4", 844, 317, 92, 26, 1, nullptr, nullptr, Plain, pictures::paypal, nullptr},
    {"Rectangle1", Kind::Rectangle, nullptr, 20, 14, 379, 155, 2, nullptr, nullptr, Plain, nullptr, nullptr},
    {"CVMincraft", Kind::Canvas, "Rectangle1", 37, 50, 48, 48, 0, nullptr, nullptr, Plain, pictures::redcross_small, nullptr},
    {"Label1", Kind::Label, "Rectangle1", 97, 30, 267, 20, 1, nullptr, "Minecraft", Bold, nullptr, nullptr},
    {"STMInecraft", Kind::Label, "Rectangle1", 97, 59, 267, 55, 2, nullptr, "Sans_titre", MultiLine | Size10, nullptr, nullptr},
    {"PBMInecraftSelect", Kind::PushButton, "Rectangle1", 257, 124, 130, 20, 4, loc::selectfolderstring, nullptr, Plain, nullptr, press<&WMain::PBMInecraftSelect_Action>},
    {"Rectangle2", Kind::Rectangle, nullptr, 20, 181, 379, 155, 3, nullptr, nullptr, Plain, nullptr, nullptr},
    {"CVForge", Kind::Canvas, "Rectangle2", 37, 217, 48, 48, 0, nullptr, nullptr, Plain, pictures::redcross_small, nullptr},
    {"STForge", Kind::Label, "Rectangle2", 97, 226, 267, 54, 2, nullptr, "Sans_titre", MultiLine | Size10, nullptr, nullptr},
    {"PBForgeInstall", Kind::PushButton, "Rectangle2", 287, 291, 100, 20, 4, loc::install, nullptr, Disabled, nullptr, press<&WMain::PBForgeInstall_Action>},
    {"PBForgeSelect", Kind::PushButton, "Rectangle2", 175, 291, 100, 20, 5, loc::selectfile, nullptr, Plain, nullptr, press<&WMain::PBForgeSelect_Action>},
    {"Label2", Kind::Label, "Rectangle2", 97, 197, 267, 20, 1, nullptr, "Forge", Bold, nullptr, nullptr},
    {"PBForgeDL", Kind::PushButton, "Rectangle2", 63, 291, 100, 20, 6, loc::download, nullptr, Plain, nullptr, press<&WMain::PBForgeDL_Action>},
    {"Rectangle3", Kind::Rectangle, nullptr, 20, 348, 379, 298, 4, nullptr, nullptr, Plain, nullptr, nullptr},
    {"CVHearthvale", Kind::Canvas, "Rectangle3", 37, 384, 48, 48, 0, nullptr, nullptr, Plain, pictures::redcross_small, nullptr},
    {"Label3", Kind::Label, "Rectangle3", 97, 364, 267, 20, 1, nullptr, "Hearthvale", Bold, nullptr, nullptr},
    {"STHearthvale", Kind::Label, "Rectangle3", 97, 393, 267, 53, 2, nullptr, "Sans_titre", MultiLine | Size10, nullptr, nullptr},
    {"PBHearthvaleInstall", Kind::PushButton, "Rectangle3", 287, 601, 100, 20, 4, loc::install, nullptr, Disabled, nullptr, press<&WMain::PBHearthvaleInstall_Action>},
    {"PBModLoaderSelect1", Kind::PushButton, "Rectangle3", 175, 601, 100, 20, 5, loc::selectfile, nullptr, Plain, nullptr, press<&WMain::PBModLoaderSelect1_Action>},
    {"STHearthvaleFile", Kind::Label, "Rectangle3", 97, 454, 267, 44, 6, nullptr, "Sans_titre", MultiLine | Size10, nullptr, nullptr},
    {"CBHearthvaleCustom", Kind::CheckBox, "Rectangle3", 36, 508, 347, 20, 7, loc::leavehearthvalecustom, nullptr, Checked, nullptr, nullptr},
    // _CreateControls1
    {"STMInecraft1111", Kind::Label, "Rectangle3", 36, 571, 147, 19, 9, loc::fallback, nullptr, MultiLine, nullptr, nullptr},
    {"PMFallback", Kind::Popup, "Rectangle3", 214, 569, 169, 20, 10, loc::languages, nullptr, Plain, nullptr, nullptr},
    {"PBHearthvaleDownload", Kind::PushButton, "Rectangle3", 63, 601, 100, 20, 11, loc::download, nullptr, Plain, nullptr, press<&WMain::PBHearthvaleDownload_Action>},
    {"CBOldBlockIds", Kind::CheckBox, "Rectangle3", 36, 537, 347, 20, 12, loc::useoldblockids, nullptr, Plain, nullptr, nullptr},
    {"Label4", Kind::Label, nullptr, 411, 14, 539, 33, 5, nullptr, "Hearthvale", Bold | Size24 | Centred, nullptr, nullptr},
    {"STVersionInfo", Kind::Label, nullptr, 523, 59, 427, 239, 6, loc::attemptingtoload, nullptr, MultiLine, nullptr, nullptr},
    {"TMFileAutoDetect", Kind::Timer, nullptr, 0, 0, 0, 0, -1, nullptr, nullptr, Plain, nullptr, tick},
    {"EFLog", Kind::TextArea, nullptr, 411, 507, 539, 139, 7, nullptr, "", Size10, nullptr, nullptr},
    {"Canvas1", Kind::Canvas, nullptr, 411, 73, 100, 207, 8, nullptr, nullptr, Plain, pictures::rajput, nullptr},
    {"Label5", Kind::Label, nullptr, 14, 658, 936, 20, 9, loc::credits, nullptr, Italic, nullptr, nullptr},
    {"Label6", Kind::Label, nullptr, 411, 475, 100, 20, 10, loc::actionlog, nullptr, Plain, nullptr, nullptr},
};
// Rows before this index are made by _CreateControls0, the rest by _CreateControls1.
constexpr int kFirstOfSecondGroup = 23;
constexpr int kControlCount = int(std::size(kControls));
// Stops the build when a row is added or removed, so the group split and the accessor list are
// looked at again.
static_assert(kControlCount == 34);

// Text sizes are pixel sizes, so that the texts fit the fixed geometry above on a screen of
// any resolution: a size of the table is that many pixels, and the default size is 12 pixels.
// With the bundled DejaVu Sans, a status text holding a download-folder path of an ordinary
// home folder then keeps to its label.
constexpr int kDefaultTextPixels = 12;

// Starts from the widget's current font and overrides bold, italic, underline and pixel size only,
// e.g. Bold | Size24 gives a bold 24-pixel text; family and other settings stay as inherited.
void applyFont(QWidget* widget, unsigned style)
{
    QFont font = widget->font();
    font.setBold(style & Bold);
    font.setItalic(style & Italic);
    font.setUnderline(false);
    font.setPixelSize((style & Size10) ? 10 : (style & Size24) ? 24 : kDefaultTextPixels);
    widget->setFont(font);
}

// Sets both colour roles that labels and text widgets draw with, so text is black on the window's
// fixed colour whatever the platform palette gives.
void setBlackText(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    widget->setPalette(palette);
}

} // namespace

// Only the bare window; instance() builds its content.
WMain::WMain()
    : QMainWindow(nullptr)
{
    setObjectName(QStringLiteral("WMain"));
    // Closing does not delete the window; closeEvent ends the application instead.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

WMain::~WMain()
{
    // Only the registered window clears the pointer, so deleting another WMain leaves the living
    // one reachable.
    if (livingWindow() == this)
        livingWindow().clear();
}

// Returns the living window or builds one. Layout must come first: createControl places every
// control under the central widget it sets. Event_Open runs only once every control exists.
WMain* WMain::instance()
{
    if (WMain* window = livingWindow())
        return window;
    auto* window = new WMain();
    livingWindow() = window;
    window->Layout();
    window->CreateControls();
    window->Event_Open();
    window->show();
    return window;
}

// Deleting a null pointer does nothing, so this is harmless when no window exists.
void WMain::destroyInstanceForTests()
{
    delete livingWindow().data();
    livingWindow().clear();
}

void WMain::Layout()
{
    setMenuBar(MenuBar1::instance());
    menuBar()->setVisible(true);

    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("content"));
    // Together with the window layout's fixed size constraint below, the window takes this size
    // plus the menu bar and cannot be resized by the user.
    content->setFixedSize(kWindowWidth, kWindowHeight);
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, kWindowColour);
    content->setPalette(palette);
    setCentralWidget(content);

    setWindowTitle(QStringLiteral("Hearthvale Installer"));
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
    // A document window: close and minimise, no maximise, not resizable.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint
                   | Qt::CustomizeWindowHint);
    // layout() is the main window's own layout; SetFixedSize makes the window follow its contents'
    // fixed size.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

// Makes all rows in table order; the tab order is applied once, after the last control exists.
void WMain::CreateControls()
{
    _CreateControls0();
    _CreateControls1();
}

namespace {

// Builds one row's control in the numbered steps: make and name it, set font, place and state,
// then bind its handler.
void createControl(WMain* window, const ControlSettings& settings)
{
    QWidget* content = window->centralWidget();
    QWidget* parent = content;
    QPoint origin(0, 0);
    if (settings.parent) {
        // findChild searches every descendant, so control names must be unique within the content
        // area; a missing parent trips the assert in debug builds.
        parent = content->findChild<QWidget*>(QString::fromLatin1(settings.parent));
        Q_ASSERT(parent);
        // Panels are direct children of the content area, whose coordinates are the window's, so
        // subtracting the panel's top-left makes a row's place relative to the panel.
        origin = parent->geometry().topLeft();
    }
    const QString name = QString::fromLatin1(settings.name);
    const QString text = settings.locText ? settings.locText() : QString::fromUtf8(settings.fixedText ? settings.fixedText : "");

    // The timer returns early: it has no widget to size, style or add to the tab order.
    if (settings.kind == Kind::Timer) {
        // 1. make; 4. bind; the timer runs from the moment it is made.
        auto* timer = new QTimer(content);
        timer->setObjectName(name);
        // Repeats every 10 seconds; start() below sets it going at once, before the window is
        // shown.
        timer->setInterval(10000);
        timer->setSingleShot(false);
        Handler handler = settings.handler;
        // The window is the connection's context object, so the slot is dropped if the window is
        // deleted.
        QObject::connect(timer, &QTimer::timeout, window, [window, timer, handler] { handler(window, timer); });
        timer->start();
        return;
    }

    // 1. make the control and add it under its name.
    QWidget* widget = nullptr;
    // Every kind but Timer, which returned above, sets widget here, so it is non-null from here
    // on.
    switch (settings.kind) {
    case Kind::Rectangle: {
        auto* r = new hv::Rectangle(parent);
        r->setFillColor(kWindowColour);
        r->setBorderColor(Qt::black);
        widget = r;
        break;
    }
    case Kind::Label: {
        auto* label = new QLabel(parent);
        label->setText(text);
        label->setTextFormat(Qt::PlainText);
        // Only MultiLine labels wrap; single-line ones are centred vertically, multi-line ones
        // start at the top.
        label->setWordWrap(settings.style & MultiLine);
        // E.g. Label4 (Bold | Size24 | Centred) is centred both ways; STVersionInfo (MultiLine) is
        // wrapped from its top-left corner.
        Qt::Alignment align = (settings.style & Centred) ? Qt::AlignHCenter : Qt::AlignLeft;
        align |= (settings.style & MultiLine) ? Qt::AlignTop : Qt::AlignVCenter;
        label->setAlignment(align);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        setBlackText(label);
        widget = label;
        break;
    }
    case Kind::Canvas: {
        auto* canvas = new hv::Canvas(parent);
        canvas->setBackdrop(settings.picture ? settings.picture() : QPixmap());
        widget = canvas;
        break;
    }
    case Kind::PushButton: {
        auto* button = new QPushButton(text, parent);
        // No button becomes a default button, so Return does not press one.
        button->setAutoDefault(false);
        button->setDefault(false);
        widget = button;
        break;
    }
    case Kind::CheckBox: {
        auto* box = new QCheckBox(text, parent);
        widget = box;
        break;
    }
    case Kind::Popup: {
        auto* popup = new QComboBox(parent);
        // The localized text holds the items separated by carriage returns, e.g. "a\rb" gives two
        // items; the first becomes current further down.
        popup->addItems(text.split(QChar(u'\r')));
        widget = popup;
        break;
    }
    case Kind::TextArea: {
        auto* area = new QTextEdit(parent);
        area->setAcceptRichText(true);
        area->setReadOnly(false);
        area->setTabChangesFocus(true);
        // The log always shows its vertical scroll bar and wraps lines at the widget's width, so
        // it never scrolls sideways.
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setLineWrapMode(QTextEdit::WidgetWidth);
        area->setFrameShape(QFrame::StyledPanel);
        QPalette palette = area->palette();
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::Text, Qt::black);
        // The selection is drawn in the inactive colours while the area has no focus: there
        // they are the plain text's, so the selection is hidden.
        palette.setColor(QPalette::Inactive, QPalette::Highlight, Qt::white);
        palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
        area->setPalette(palette);
        area->setPlainText(text);
        // Attaches the spell-check highlighter and the handling that keeps typed text from
        // inheriting the installer mark.
        hv::enableSpellChecking(area);
        widget = area;
        break;
    }
    case Kind::Timer:
        break;
    }
    widget->setObjectName(name);

    // 2.-3. text size, place and size (window coordinates made relative to the panel), state.
    applyFont(widget, settings.style);
    // Applies the step-2 geometry with the panel offset subtracted; for rows of the content area
    // the origin is (0, 0).
    widget->setGeometry(settings.left - origin.x(), settings.top - origin.y(), settings.width, settings.height);
    widget->setToolTip(QString());
    // The flag only disables; without it the widget keeps Qt's default enabled state.
    if (settings.style & Disabled)
        widget->setEnabled(false);
    // Both check states are set explicitly, so a box without Checked starts unchecked.
    if (auto* box = qobject_cast<QCheckBox*>(widget))
        box->setChecked(settings.style & Checked);
    if (auto* popup = qobject_cast<QComboBox*>(widget))
        popup->setCurrentIndex(0);
    // Kept as a dynamic property; applyTabOrder reads it after all controls exist.
    widget->setProperty("tabIndex", settings.tab);
    widget->show();

    // 4. bind the control's event.
    if (settings.handler) {
        // Only push buttons connect their table handler here; the timer's was connected in its own
        // branch.
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            Handler handler = settings.handler;
            QObject::connect(button, &QPushButton::clicked, window, [window, button, handler] { handler(window, button); });
        }
    }
    if (auto* canvas = qobject_cast<hv::Canvas*>(widget)) {
        for (const CanvasBinding& binding : kCanvasBindings) {
            if (name == QLatin1String(binding.name)) {
                MouseDown method = binding.handler;
                // The canvas's bool result is the WMain method's, telling whether the click was
                // handled.
                canvas->setMouseDownHandler([window, method](hv::Canvas* c, int x, int y) { return (window->*method)(c, x, y); });
            }
        }
    }
}

// Keyboard focus order among the children of one parent, by their tab index.
void applyTabOrder(QWidget* parent)
{
    // Only direct children of the parent are collected, so each panel's controls are ordered
    // separately from the content area's.
    QList<QWidget*> children;
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // Widgets that take no keyboard focus, such as labels left at their default, are left out
        // of the chain.
        if (widget && widget->property("tabIndex").isValid() && widget->focusPolicy() != Qt::NoFocus)
            children.append(widget);
    }
    // A stable sort keeps creation order among equal indices. In Rectangle2 the buttons chain as
    // tab 4, 5, 6: PBForgeInstall, PBForgeSelect, PBForgeDL.
    std::stable_sort(children.begin(), children.end(), [](QWidget* a, QWidget* b) {
        return a->property("tabIndex").toInt() < b->property("tabIndex").toInt();
    });
    // With fewer than two widgets no order is set.
    for (int i = 1; i < children.size(); ++i)
        QWidget::setTabOrder(children[i - 1], children[i]);
}

} // namespace

void WMain::_CreateControls0()
{
    for (int i = 0; i < kFirstOfSecondGroup; ++i)
        createControl(this, kControls[i]);
}

void WMain::_CreateControls1()
{
    for (int i = kFirstOfSecondGroup; i < kControlCount; ++i)
        createControl(this, kControls[i]);
    QWidget* content = centralWidget();
    applyTabOrder(content);
    // The panels are ordered after the content area, each on its own, since a panel's controls are
    // its children rather than the content's.
    for (const char* panel : {"Rectangle4", "Rectangle1", "Rectangle2", "Rectangle3"})
        applyTabOrder(content->findChild<QWidget*>(QString::fromLatin1(panel)));
}

namespace {

// Each accessor's place in WMain::m_controlCache, handed out on its first call.
int nextControlSlot()
{
    // Function-local static: slots are handed out from 0 in the order accessors are first called,
    // and a slot is shared by every WMain.
    static int next = 0;
    return next++;
}

} // namespace

template <class T>
T* WMain::control(const char* name, int slot) const
{
    // Each control is looked up by name once, and again when it went away or was renamed.
    // Only what findChild<T*> found is kept in the accessor's slot, so the cast is sound.
    if (slot < m_controlCache.size() && m_controlCache[slot])
        return static_cast<T*>(m_controlCache[slot].data());
    T* found = findChild<T*>(QString::fromLatin1(name));
    if (found) {
        if (slot >= m_controlCache.size())
            m_controlCache.resize(slot + 1);
        // The cache grows only as far as the highest slot found so far; slots never found stay
        // null.
        m_controlCache[slot] = found;
        // Single-shot, so a rename clears the slot once; the next successful lookup caches again
        // and reconnects.
        connect(found, &QObject::objectNameChanged, this, [this, slot] { m_controlCache[slot].clear(); },
                Qt::SingleShotConnection);
    }
    return found;
}

// Each accessor gets its own static slot on its first call and looks itself up by its own name,
// which must equal the row's name in kControls.
#define HV_ACCESSOR(Type, Name)                   \
    Type* WMain::Name() const                     \
    {                                             \
        static const int slot = nextControlSlot(); \
        return control<Type>(#Name, slot);        \
    }

HV_ACCESSOR(hv::Rectangle, Rectangle4)
HV_ACCESSOR(QLabel, Label7)
HV_ACCESSOR(hv::Canvas, Canvas2)
HV_ACCESSOR(hv::Rectangle, Rectangle1)
HV_ACCESSOR(hv::Canvas, CVMincraft)
HV_ACCESSOR(QLabel, Label1)
HV_ACCESSOR(QLabel, STMInecraft)
HV_ACCESSOR(QPushButton, PBMInecraftSelect)
HV_ACCESSOR(hv::Rectangle, Rectangle2)
HV_ACCESSOR(hv::Canvas, CVForge)
HV_ACCESSOR(QLabel, STForge)
HV_ACCESSOR(QPushButton, PBForgeInstall)
HV_ACCESSOR(QPushButton, PBForgeSelect)
HV_ACCESSOR(QLabel, Label2)
HV_ACCESSOR(QPushButton, PBForgeDL)
HV_ACCESSOR(hv::Rectangle, Rectangle3)
HV_ACCESSOR(hv::Canvas, CVHearthvale)
HV_ACCESSOR(QLabel, Label3)
HV_ACCESSOR(QLabel, STHearthvale)
HV_ACCESSOR(QPushButton, PBHearthvaleInstall)
HV_ACCESSOR(QPushButton, PBModLoaderSelect1)
HV_ACCESSOR(QLabel, STHearthvaleFile)
HV_ACCESSOR(QCheckBox, CBHearthvaleCustom)
HV_ACCESSOR(QLabel, STMInecraft1111)
HV_ACCESSOR(QComboBox, PMFallback)
HV_ACCESSOR(QPushButton, PBHearthvaleDownload)
HV_ACCESSOR(QCheckBox, CBOldBlockIds)
HV_ACCESSOR(QLabel, Label4)
HV_ACCESSOR(QLabel, STVersionInfo)
HV_ACCESSOR(QTimer, TMFileAutoDetect)
HV_ACCESSOR(QTextEdit, EFLog)
HV_ACCESSOR(hv::Canvas, Canvas1)
HV_ACCESSOR(QLabel, Label5)
HV_ACCESSOR(QLabel, Label6)

#undef HV_ACCESSOR

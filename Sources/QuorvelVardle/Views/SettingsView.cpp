/*
 * Builds the settings form from grouped sections and keeps it in step with the view model. Data
 * runs in a loop: a click or a step sends a changed value to the model, the model's change signals
 * call update(), and update() writes the model's values back into the controls. The steppers hold
 * no value of their own choosing; they emit a bounded request and show what setCurrent() last gave
 * them. Writing values back emits no request, so the loop ends there. The constructor makes the
 * widgets first and calls update() last, because update() uses nearly all of them.
 */
#include "QuorvelVardle/Views/SettingsView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "QuorvelSafety/FullDiskAccess.h"
#include "QuorvelUI/Symbols.h"
#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/AppSymbols.h"
#include "QuorvelVardle/Views/Labels.h"
#include "QuorvelVardle/Views/ViewModel.h"
#include "QuorvelVardle/Views/Widgets.h"

namespace QuorvelVardle {

namespace {

// One section of the grouped form: its title above a rounded group whose
// rows are parted by hairlines.
class FormSection : public QWidget {
public:
    // An empty title leaves the heading out, so the group starts at the top of the section. The
    // heading keeps the bottom margin makeLabel gave it and only gains an indent on the left.
    FormSection(const QString& title, QWidget* parent) : QWidget(parent) {
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(6);
        if (!title.isEmpty()) {
            auto* heading = makeLabel(title, Theme::font(Theme::TextStyle::callout, QFont::DemiBold), Tone::secondary, this);
            heading->setContentsMargins(10, 0, 0, heading->contentsMargins().bottom());
            outer->addWidget(heading);
        }
        group_ = new Group(this);
        rows_ = new QVBoxLayout(group_);
        rows_->setContentsMargins(12, 4, 12, 4);
        rows_->setSpacing(0);
        outer->addWidget(group_);
    }

    // The hairline goes in ahead of a row and only when something is already there, so neither the
    // first nor the last row has a stray line at the group's edge. The row becomes a child of the
    // group, which owns it from then on.
    void addRow(QWidget* row) {
        if (rows_->count() > 0) rows_->addWidget(new Hairline(group_));
        row->setParent(group_);
        row->setContentsMargins(0, 8, 0, 8);
        rows_->addWidget(row);
    }

    // Wraps the layout in a plain widget and hands that to the other overload. The layout's own
    // margins are cleared because the wrapper gets 8 pixels above and below there, and the style's
    // default margins would add to them.
    void addRow(QLayout* layout) {
        auto* row = new QWidget(group_);
        row->setLayout(layout);
        layout->setContentsMargins(0, 0, 0, 0);
        addRow(row);
    }

private:
    class Group : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(Theme::hairline(), 1));
            painter.setBrush(Theme::card());
            // A 1 pixel pen is centred on its path, so the half pixel inset keeps the whole border
            // inside the widget instead of cutting its outer half off.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        }
    };
    class Hairline : public QWidget {
    public:
        explicit Hairline(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

    protected:
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::hairline()); }
    };

    QWidget* group_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
};

QPixmap symbol(const QString& name, const QColor& color, const QWidget* widget) {
    // Drawn for a pixel ratio of at least 2, also on a screen with a ratio of 1.
    return QuorvelUI::Symbols::pixmap(name, QSize(18, 18), color, std::max<qreal>(2.0, widget->devicePixelRatioF()));
}

// The integer part of a value as plain decimal text. A value that is not a
// finite number within the signed 64-bit range has no whole part to show.
QString wholePart(double value) {
    // The bound lies just under 2^63 (about 9.22e18), so the cast below stays in range. 24.9 gives
    // "24", while a NaN or 1e19 gives a dash.
    const bool showable = std::isfinite(value) && std::fabs(value) < 9.2e18;
    return showable ? QString::number(static_cast<long long>(std::trunc(value))) : QStringLiteral("\u2014");
}

// A row holding one control at its leading edge (a control's own margins do
// not pad it).
QLayout* rowOf(QWidget* control) {
    // The layout has no parent yet; FormSection::addRow gives it to a widget, which then owns it.
    auto* row = new QHBoxLayout;
    row->addWidget(control);
    return row;
}

// The style draws a check box's frame in the window colour darkened, which
// vanishes on the dark card: there the boxes of the form (the suite's too)
// take a lighter window colour, so every box shows its frame.
void outlineCheckBoxes(QWidget* form) {
    const bool dark = Theme::appearance() == Appearance::dark;
    // The search goes through all levels below the form, which is how boxes inside the suite's
    // section are reached.
    for (QCheckBox* box : form->findChildren<QCheckBox*>()) {
        // In the light appearance a box outlined before (dark) takes the
        // page's colour back.
        if (!dark && !box->testAttribute(Qt::WA_SetPalette)) continue;
        // Only the Window role changes, on a copy of the box's own palette. setPalette() also sets
        // the WA_SetPalette attribute, which the test above relies on to recognise a box outlined
        // earlier.
        QPalette palette = box->palette();
        palette.setColor(QPalette::Window, dark ? QColor(140, 140, 142) : Theme::page());
        box->setPalette(palette);
    }
}

// A stepper as assistive technology sees it: a spin button named by its
// label, whose value is the stepper's, within its bounds, moved by its step.
// Setting the value moves it as a step does: bounded, through the model.
class StepperAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit StepperAccessible(Stepper* stepper) : QAccessibleWidget(stepper, QAccessible::SpinBox) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast to the value interface has to happen before the pointer turns into void*: as
        // the second base class it lies at another address than the start of the object.
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override { return stepper()->current(); }
    void setCurrentValue(const QVariant& value) override {
        bool isNumber = false;
        const double wanted = value.toDouble(&isNumber);
        // Text that is no number and a greyed stepper are both ignored. The value is requested,
        // not stored, so currentValue() changes only once setCurrent() is called.
        if (isNumber && stepper()->isEnabled()) stepper()->requestValue(wanted);
    }
    QVariant maximumValue() const override { return stepper()->maximum(); }
    QVariant minimumValue() const override { return stepper()->minimum(); }
    QVariant minimumStepSize() const override { return stepper()->step(); }

private:
    // The cast holds because stepperAccessible() makes this interface for a Stepper only.
    Stepper* stepper() const { return static_cast<Stepper*>(widget()); }
};

// Qt asks the installed factories with a class name and an object; null means this one has no
// answer and lets Qt go on to another factory or a base class.
QAccessibleInterface* stepperAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String(Stepper::staticMetaObject.className())) {
        if (auto* stepper = qobject_cast<Stepper*>(object)) return new StepperAccessible(stepper);
    }
    return nullptr;
}

} // namespace

// ---- Stepper ----

Stepper::Stepper(double minimum, double maximum, double step, QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(maximum), step_(step) {
    // A static local is initialised once per process, so the factory is installed with the first
    // stepper and not again for each later one.
    static const bool accessible = [] {
        QAccessible::installFactory(stepperAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    // One stop of the Tab order, as a spin box is: Up and Down (Page Up and
    // Page Down too) move the value; the arrows are for the pointer.
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    label_ = makeLabel(QString(), Theme::font(Theme::TextStyle::body), Tone::primary, this);
    row->addWidget(label_);
    row->addStretch(1);
    auto* arrows = new QVBoxLayout;
    arrows->setSpacing(0);
    up_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    up_->setAccessibleName(QStringLiteral("Increase"));
    down_ = new QToolButton(this);
    down_->setArrowType(Qt::DownArrow);
    down_->setAccessibleName(QStringLiteral("Decrease"));
    for (QToolButton* button : {up_, down_}) {
        button->setFixedSize(22, 12);
        button->setAutoRaise(false);
        button->setFocusPolicy(Qt::NoFocus);
        arrows->addWidget(button);
    }
    row->addLayout(arrows);
    // The arrows run the same two functions as the keys, so both start from the same value and
    // obey the same bounds.
    connect(up_, &QToolButton::clicked, this, &Stepper::stepUp);
    connect(down_, &QToolButton::clicked, this, &Stepper::stepDown);
}

void Stepper::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // The style greys the label but not the arrows: a greyed stepper fades them.
        for (QToolButton* button : {up_, down_}) {
            // The button owns its effect: setting null deletes the fade, and setting a new one
            // deletes the one before, so repeated changes leave no effects behind.
            if (isEnabled()) {
                button->setGraphicsEffect(nullptr);
            } else {
                auto* fade = new QGraphicsOpacityEffect(button);
                fade->setOpacity(0.4);
                button->setGraphicsEffect(fade);
            }
        }
    }
}

void Stepper::keyPressEvent(QKeyEvent* event) {
    // With Shift, Control or another modifier the key is left to the base class. The keypad flag
    // is let through because arrow keys can carry it.
    if (event->modifiers() & ~Qt::KeypadModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_PageUp: stepUp(); break;
    case Qt::Key_Down:
    case Qt::Key_PageDown: stepDown(); break;
    // Returns before accept(), so a key the stepper has no use for can travel on to the parent
    // widgets.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void Stepper::paintEvent(QPaintEvent*) {
    if (!hasFocus()) return;
    QPainter painter(this);
    // The inset leaves room for the ring's stroke inside the widget's own rectangle, where
    // painting is clipped.
    paintFocusRing(painter, QRectF(rect()).adjusted(1.25, 1.25, -1.25, -1.25), palette(), 5);
}

void Stepper::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void Stepper::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void Stepper::setLabelText(const QString& text) {
    label_->setText(text);
    // Assistive technology names the stepper by what its label says.
    if (accessibleName() != text) setAccessibleName(text);
}
QString Stepper::labelText() const { return label_->text(); }

// Stores what it is given without clamping and without emitting valueRequested. That lets the
// owner show the model's value without sending it back as a new request.
void Stepper::setCurrent(double value) {
    // NaN never equals itself, so two NaNs in a row need the second test to count as unchanged;
    // otherwise each refresh would announce a new value.
    const bool changed = !(value == current_) && !(std::isnan(value) && std::isnan(current_));
    current_ = value;
    if (changed && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, value);
        QAccessible::updateAccessibility(&event);
    }
}

// The one way out for a new value, whether from arrows, keys or assistive technology. It leaves
// current_ alone; the owner decides and answers through setCurrent().
void Stepper::requestValue(double value) {
    if (!std::isfinite(value)) return;
    // With bounds of 1 to 500 and a step of 5, a step up from 498 asks for 500 and a step down
    // from 3 asks for 1.
    emit valueRequested(std::clamp(value, minimum_, maximum_));
}

void Stepper::stepUp() {
    // Without a finite value the step counts from the lower bound: for bounds 1 to 500 and a step
    // of 5 the first request is 6.
    const double start = std::isfinite(current_) ? current_ : minimum_;
    requestValue(start + step_);
}

void Stepper::stepDown() {
    // Counts from the upper bound when there is no finite value, so the same stepper would ask for
    // 495.
    const double start = std::isfinite(current_) ? current_ : maximum_;
    requestValue(start - step_);
}

// ---- SettingsView ----

SettingsView::SettingsView(ViewModel& model, QWidget* suite, OpenURL openURL, QWidget* parent)
    : QWidget(parent), model_(model), openURL_(std::move(openURL)) {
    // Comes before update() at the end of the constructor, which draws two of these symbols.
    AppSymbols::registerAll();
    // A caller may pass its own way to open links; an empty one falls back to the desktop's
    // handler.
    if (!openURL_) openURL_ = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
    setFixedWidth(formWidth);

    // The form scrolls where the screen is too low for all of it.
    auto* page = new QWidget;
    auto* form = new QVBoxLayout(page);
    form->setContentsMargins(20, 8, 20, 8);
    form->setSpacing(18);
    form->addSpacing(8);

    auto* alerts = new FormSection(QStringLiteral("Alerts"), this);
    runaway_ = alertToggle(QStringLiteral("A session is using a lot"), &VardleCore::AlertSettings::runawaySession);
    alerts->addRow(rowOf(runaway_));
    publicListener_ =
        alertToggle(QStringLiteral("A new process listens on all networks"), &VardleCore::AlertSettings::publicListener);
    alerts->addRow(rowOf(publicListener_));
    containerStorage_ =
        alertToggle(QStringLiteral("Container storage is large"), &VardleCore::AlertSettings::containerStorage);
    alerts->addRow(rowOf(containerStorage_));
    storage_ = new Stepper(1, 500, 5, alerts);
    storage_->setObjectName(QStringLiteral("storageStepper"));
    alerts->addRow(storage_);
    connect(storage_, &Stepper::valueRequested, this, [this](double gigabytes) {
        // Takes a copy of all alert settings, changes one field and hands the whole back, so the
        // switches keep their values.
        VardleCore::AlertSettings settings = model_.alertSettings();
        settings.storageThresholdBytes = storageBytes(gigabytes);
        model_.setAlertSettings(settings);
    });
    alerts->addRow(makeWrappingLabel(QStringLiteral("Alerts only inform. They never stop anything, and each kind "
                                                    "speaks at most once every 30 minutes."),
                                     Theme::font(Theme::TextStyle::caption), Tone::secondary, this));
    form->addWidget(alerts);

    auto* agents = new FormSection(QStringLiteral("Agents"), this);
    memory_ = new Stepper(1, 64, 1, agents);
    agents->addRow(memory_);
    connect(memory_, &Stepper::valueRequested, this, [this](double value) { model_.setMemoryThresholdGB(value); });
    form->addWidget(agents);

    // Without a suite widget the form has no such section. With one, addRow() makes it a child of
    // the group, so it is destroyed with the form.
    if (suite != nullptr) {
        auto* section = new FormSection(QStringLiteral("Menu bar"), this);
        // The suite's section brings its own texts; in this form every
        // caption uses the one caption font and colour (the section sizes its
        // captions from a point size, which a pixel-sized font has none of).
        for (QLabel* caption : suite->findChildren<QLabel*>()) {
            caption->setFont(Theme::font(Theme::TextStyle::caption));
            setTextColor(caption, Theme::secondary());
        }
        section->addRow(suite);
        suiteSection_ = section;
        form->addWidget(section);
    }

    auto* folders = new FormSection(QStringLiteral("Folders"), this);
    auto* folderRow = new QHBoxLayout;
    folderSymbol_ = new QLabel(this);
    folderRow->addWidget(folderSymbol_, 0, Qt::AlignVCenter);
    auto* folderTexts = new QVBoxLayout;
    folderTexts->setSpacing(2);
    folderTexts->addWidget(makeLabel(QStringLiteral("Full Disk Access (optional)"), Theme::font(Theme::TextStyle::body),
                                     Tone::primary, this));
    // Left empty here; update() fills it in, since the wording depends on whether access was
    // granted.
    folderText_ = makeWrappingLabel(QString(), Theme::font(Theme::TextStyle::caption), Tone::secondary, this);
    folderTexts->addWidget(folderText_);
    folderRow->addLayout(folderTexts, 1);
    openSettings_ = new QPushButton(QStringLiteral("Open Settings"), this);
    folderRow->addWidget(openSettings_, 0, Qt::AlignVCenter);
    connect(openSettings_, &QPushButton::clicked, this, [this] {
        openURL_(QString::fromStdString(QuorvelSafety::FullDiskAccess::settingsURL()));
    });
    folders->addRow(folderRow);
    form->addWidget(folders);

    auto* about = new FormSection(QStringLiteral("About"), this);
    auto* versionRow = new QHBoxLayout;
    versionRow->addWidget(makeLabel(QStringLiteral("Version"), Theme::font(Theme::TextStyle::body), Tone::primary, this));
    versionRow->addStretch(1);
    version_ = makeLabel(versionText(), Theme::font(Theme::TextStyle::body), Tone::secondary, this);
    versionRow->addWidget(version_);
    about->addRow(versionRow);
    about->addRow(makeWrappingLabel(
        QStringLiteral("Vardle sends one kind of signal: the polite stop request (SIGTERM), only to your own "
                       "processes, only after you confirm. It never forces, never stops by port number and never "
                       "changes a container runtime itself. History stays on this computer, in Vardle\u2019s own folder."),
        Theme::font(Theme::TextStyle::caption), Tone::secondary, this));
    form->addWidget(about);
    form->addStretch(1);
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    scroll_ = new FittingScroll(page, leastHeight);
    scroll_->setObjectName(QStringLiteral("form"));
    scroll_->setFixedWidth(formWidth);
    frame->addWidget(scroll_);

    // Escape closes the window, as it closes a sheet.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Window context makes the key work wherever the focus is in the window, not just on this
    // widget.
    escape->setContext(Qt::WindowShortcut);
    escape->setAutoRepeat(false);
    connect(escape, &QShortcut::activated, this, [this] {
        // Placed inside another window, the form leaves Escape without effect, since closing would
        // only hide this part.
        if (isWindow()) close();
    });

    // Has to follow the suite's section, or its boxes would not be among the form's children yet.
    outlineCheckBoxes(this);
    // A change of appearance: the boxes' outline and the folder symbol's ink.
    Theme::whenChanged(this, [this] {
        outlineCheckBoxes(this);
        // This is the class's own update(), not QWidget's repaint. It is needed because the
        // symbol's colour is fixed in its pixmap and has to be drawn again.
        update();
    });

    connect(&model_, &ViewModel::alertSettingsChanged, this, &SettingsView::update);
    connect(&model_, &ViewModel::memoryThresholdGBChanged, this, &SettingsView::update);
    connect(&model_, &ViewModel::fullDiskAccessChanged, this, &SettingsView::update);
    // Fills the controls for the first time; the signals above only cover later changes.
    update();
}

// The pointer to member picks the field, so one function serves every alert switch. The settings
// are read again at each click, which keeps changes made elsewhere since the form was built.
QCheckBox* SettingsView::alertToggle(const QString& title, bool VardleCore::AlertSettings::*isOn) {
    auto* toggle = new QCheckBox(title, this);
    toggle->setFont(Theme::font(Theme::TextStyle::body));
    toggle->setAccessibleName(title);
    // Only the user's flips reach the model; showing the model's value does not.
    connect(toggle, &QCheckBox::clicked, this, [this, isOn](bool on) {
        VardleCore::AlertSettings settings = model_.alertSettings();
        settings.*isOn = on;
        model_.setAlertSettings(settings);
        // Permission is asked for only after a switch goes on; turning one off never leads to the
        // question.
        if (on) {
            model_.askForNotificationPermissionOnce();
        }
    });
    return toggle;
}

QString SettingsView::storageLabel(double gigabytes) {
    return QStringLiteral("Container storage threshold: ") + wholePart(gigabytes) + QStringLiteral(" GB");
}

// The fraction is kept: a threshold of 12.5 is labelled 12, yet the stepper holds 12.5 and its
// next step up asks for 17.5.
double SettingsView::storageGB(const VardleCore::AlertSettings& settings) {
    return static_cast<double>(settings.storageThresholdBytes) / bytesPerStorageGB;
}

std::uint64_t SettingsView::storageBytes(double gigabytes) {
    // The stepper keeps values within 1 to 500; anything else is held to the
    // unsigned range rather than converted out of it.
    const double bytes = gigabytes * bytesPerStorageGB;
    // Written as a negation so that NaN, for which every comparison is false, ends here together
    // with zero and negative values.
    if (!(bytes > 0)) {
        return 0;
    }
    // As a double this literal rounds to 2^64, the first value too large for the type. Whatever
    // passes the test fits, and the cast below just drops the fraction.
    if (bytes >= 18'446'744'073'709'551'615.0) {
        return UINT64_MAX;
    }
    return static_cast<std::uint64_t>(bytes);
}

QString SettingsView::memoryLabel(double gigabytes) {
    return QStringLiteral("Flag a session over ") + wholePart(gigabytes) + QStringLiteral(" GB of memory");
}

QString SettingsView::versionText() {
    const QString version = QCoreApplication::applicationVersion();
    // An application that sets no version shows "dev".
    return version.isEmpty() ? QStringLiteral("dev") : version;
}

// Copies the model's state into every control that depends on it, whichever signal called.
// setChecked() does not emit clicked, so the switches' handlers stay quiet and nothing is written
// back.
void SettingsView::update() {
    const VardleCore::AlertSettings& alerts = model_.alertSettings();
    runaway_->setChecked(alerts.runawaySession);
    publicListener_->setChecked(alerts.publicListener);
    containerStorage_->setChecked(alerts.containerStorage);
    storage_->setLabelText(storageLabel(storageGB(alerts)));
    storage_->setCurrent(storageGB(alerts));
    // With its alert off the stepper is greyed and takes no keys or clicks, but goes on showing
    // the stored threshold.
    storage_->setEnabled(alerts.containerStorage);

    memory_->setLabelText(memoryLabel(model_.memoryThresholdGB()));
    memory_->setCurrent(model_.memoryThresholdGB());

    const bool access = model_.fullDiskAccess();
    folderSymbol_->setPixmap(access ? symbol(AppSymbols::checkmarkCircle, Theme::good(), this)
                                    : symbol(AppSymbols::dashedCircle, Theme::secondary(), this));
    // Records the symbol's name beside the picture, as a pixmap cannot tell which symbol it was
    // drawn from.
    folderSymbol_->setProperty("symbol", access ? AppSymbols::checkmarkCircle : AppSymbols::dashedCircle);
    folderText_->setText(access ? QStringLiteral("Vardle can name projects in Documents, Desktop and Downloads.")
                                : QStringLiteral("Without it, projects in Documents, Desktop and Downloads show "
                                                 "their folder path."));
    // The button is there only while access is missing, and comes back if the model reports it
    // gone.
    openSettings_->setVisible(!access);
}

} // namespace QuorvelVardle

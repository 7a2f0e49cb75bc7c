/*
 * Shows the listening ports as a searchable list. The model's filtered rows go into rows_, and the
 * delegate measures, makes and refreshes one PortRowView for each row in view, whose detail and
 * button follow from the row's role. Changes in the model arrive as signals at follow(), which
 * notes what has to be renewed besides the rows; bringUpToDate() acts on those notes, at once or
 * when the tab is next shown. The stop and quit buttons hand the model a request and end no
 * process themselves.
 */
#include "QuorvelVardle/Views/PortsView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <chrono>
#include <type_traits>
#include <variant>

#include "Common/ByteCountText.h"
#include "Common/Overloaded.h"
#include "QuorvelUI/Symbols.h"
#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/Format.h"
#include "QuorvelVardle/Views/Labels.h"
#include "QuorvelVardle/Views/Pill.h"
#include "QuorvelVardle/Views/ViewModel.h"
#include "QuorvelVardle/Views/Widgets.h"

namespace QuorvelVardle {

using VardleCore::AddressClass;
using VardleCore::ListenerRole;
using VardleCore::PortRow;

namespace {

// The widest an application name gets inside a button.
constexpr int maxButtonNameWidth = 200;

QString q(const std::string& text) { return QString::fromStdString(text); }

using TS = Theme::TextStyle;

QFont callout() { return Theme::font(TS::callout); }

// Why no runtime of that name was asked, and what would let Vardle ask.
QString notAskedReason(const std::string& runtime) {
    // Names are compared exactly, capitals included, and a runtime with another name gets the
    // general text at the end. Each text finishes a sentence that detailTexts() begins, hence no
    // capital at the start and a full stop at the end.
    if (runtime == "Podman") {
        return QStringLiteral("no Podman service answers at $XDG_RUNTIME_DIR/podman/podman.sock or "
                              "/run/podman/podman.sock. Start its service (systemctl --user start podman.socket, or "
                              "as root systemctl start podman.socket) or point DOCKER_HOST at its socket.");
    }
    if (runtime == "Docker") {
        return QStringLiteral("no Docker engine this account may use answers at DOCKER_HOST, /var/run/docker.sock or "
                              "$XDG_RUNTIME_DIR/docker.sock.");
    }
    return QStringLiteral("its engine does not answer.");
}

} // namespace

// ---- One row ----

QString PortRowView::exposure(const PortRow& row) {
    switch (row.addressClass) {
    case AddressClass::thisMacOnly:
        return QStringLiteral("This computer only");
    case AddressClass::allNetworks:
        return QStringLiteral("All networks");
    case AddressClass::oneNetwork:
        break;
    }
    // Loopback and wildcard addresses name no network, so the loop passes over them and names the
    // first other address. With "::1" followed by an address of the local network, the second one
    // is shown.
    static const std::array<std::string, 5> local{"127.0.0.1", "::1", "*", "0.0.0.0", "::"};
    for (const std::string& address : row.addresses) {
        if (std::find(local.begin(), local.end(), address) == local.end()) {
            return QStringLiteral("Network ") + q(address);
        }
    }
    // Reached when the row lists no address, or just local and wildcard ones.
    return QStringLiteral("One network");
}

// Finds the runtime through its containers, by the id of the row's container; the runtime's name
// plays no part. The first match wins and is returned as a copy. A row without a container, or
// with one that no runtime lists, gives none, and makeAction() then makes no button.
std::optional<RuntimeState> PortRowView::runtimeOf(const PortRow& row, const std::vector<RuntimeState>& runtimes) {
    if (!row.container) {
        return std::nullopt;
    }
    for (const RuntimeState& runtime : runtimes) {
        for (const VardleCore::ContainerInfo& container : runtime.containers) {
            if (container.id == row.container->id) {
                return runtime;
            }
        }
    }
    return std::nullopt;
}

// Builds the request and sends nothing; the click handler in makeAction() passes it to the model
// as pending. Each call draws a new id, so two clicks on the same button give two distinct
// requests. The action goes by the container's id, while the title and the items show its name.
ContainerRequest PortRowView::containerStopRequest(const VardleCore::ContainerRef& container,
                                                   const VardleCore::RuntimeInfo& runtime) {
    ContainerRequest request;
    request.id = QUuid::createUuid();
    request.runtime = runtime;
    request.action = VardleCore::ContainerAction::stopContainer(container.id);
    request.title = "Stop container " + container.name + "?";
    // Fixed wording: the signal and the 10 s are not read from the action, so a change in how
    // containers are stopped has to be repeated here.
    request.detail = "Sends the polite stop request (SIGTERM) to the container and waits up to 10 s. It is never forced.";
    request.items = {container.name};
    request.destructive = false;
    return request;
}

// Lays the row out once from row_. A line whose data is missing is left out, not shown empty, so
// rows differ in height and a line cannot be added later: the delegate makes a new view for that.
// rowHeight() also builds views just to measure them, so building one must not change the model.
PortRowView::PortRowView(ViewModel& model, PortRow row, QWidget* parent)
    : QWidget(parent), model_(model), row_(std::move(row)) {
    setObjectName(QStringLiteral("PortRow"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 6, 0, 6);
    line->setSpacing(16);
    line->setAlignment(Qt::AlignTop);

    QLabel* port = makeLabel(QString::number(row_.port), Theme::font(22, QFont::DemiBold));
    port->setObjectName(QStringLiteral("port"));
    // A fixed width lines up the second column from row to row, whether the port has two digits or
    // five.
    port->setFixedWidth(84);
    port->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    line->addWidget(port, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* title = new QHBoxLayout;
    title->setSpacing(8);
    ElidedLabel* name = makeNameLabel(q(row_.processName), Theme::font(TS::body, QFont::Medium));
    name->setObjectName(QStringLiteral("processName"));
    title->addWidget(name);
    auto* pill = new Pill(exposure(row_), row_.addressClass == AddressClass::allNetworks ? Theme::attention()
                                                                                          : Theme::secondary());
    pill->setObjectName(QStringLiteral("exposure"));
    title->addWidget(pill);
    title->addStretch(1);
    column->addLayout(title);
    // Asks for the owner, not for figures: a user's own row without figures still gets the strip,
    // empty.
    if (row_.isOwnedByUser) {
        column->addWidget(makeStats());
    }
    if (row_.project) {
        auto* project = new ElidedLabel(q(row_.project->shownPath()));
        project->setObjectName(QStringLiteral("project"));
        project->setFont(callout());
        setTextColor(project, Theme::secondary());
        column->addWidget(project);
    }
    if (const QString words = commandText(row_); !words.isEmpty()) {
        auto* command = new ElidedLabel(words);
        command->setObjectName(QStringLiteral("commandLine"));
        command->setFont(Theme::font(TS::caption, QFont::Normal, Theme::Design::monospaced));
        setTextColor(command, Theme::secondary());
        column->addWidget(command);
    }
    if (QWidget* detail = makeDetail()) {
        column->addWidget(detail);
    }
    line->addLayout(column, 1);
    line->addSpacing(12);
    if (QWidget* action = makeAction()) {
        line->addWidget(action, 0, Qt::AlignTop);
    }
    setAccessibleName(accessibleText(row_));
}

// The order matters: setFigureTexts() matches these texts to the labels by position. A missing
// figure takes no place, so without a CPU value the memory comes first. The age is counted up to
// the moment of the call, so the same row gives a newer text later.
QStringList PortRowView::figureTexts(const PortRow& row) {
    QStringList texts;
    if (!row.isOwnedByUser) return texts;
    if (row.cpuPercent) texts << QStringLiteral("CPU ") + Format::percent(*row.cpuPercent);
    if (row.footprint) texts << QStringLiteral("Memory ") + Format::bytes(*row.footprint);
    if (row.startTime) {
        texts << QStringLiteral("Running ") + q(Format::age(*row.startTime, std::chrono::system_clock::now()));
    }
    return texts;
}

// Joins the words with single spaces and adds no quotes, so an argument that holds a space looks
// like two: this is for reading, not for running again. No command line and an empty one both give
// an empty text, which the callers take as "no line".
QString PortRowView::commandText(const PortRow& row) {
    QStringList words;
    if (row.commandLine) {
        for (const std::string& word : *row.commandLine) words << q(word);
    }
    return words.join(QLatin1Char(' '));
}

// Says by role whom the listener belongs to. makeDetail() relies on the number of texts: a
// background service gives two, its state and then its stop command; a plain process gives none;
// the other roles give one. A new role needs a case here, or std::visit does not compile.
QStringList PortRowView::detailTexts(const PortRow& row) {
    return std::visit(
        Common::Overloaded{
            [](const ListenerRole::AppleSystem& apple) {
                QString words = QStringLiteral("Part of the system");
                if (apple.fix) {
                    words += QStringLiteral(" \u2014 ") + q(*apple.fix);
                }
                return QStringList{words};
            },
            [&row](const ListenerRole::ContainerForwarder& forwarder) {
                // A known container settles it, whatever containerLookup says.
                if (row.container) {
                    return QStringList{QStringLiteral("Container ") + q(row.container->name) + QStringLiteral(" (") +
                                       q(row.container->image) + QStringLiteral(") in ") + q(forwarder.runtime)};
                }
                // Without a container, what may be said depends on how the lookup went. Only when
                // the runtime answered does the text after the switch say outright that the port
                // is no container's; the other two cases admit that Vardle cannot tell.
                switch (row.containerLookup) {
                case VardleCore::ContainerLookup::answered: break;
                case VardleCore::ContainerLookup::unread:
                    // A runtime could not be read: whose port it is stays unsaid.
                    return QStringList{QStringLiteral("Part of the ") + q(forwarder.runtime) +
                                       QStringLiteral(" runtime. Vardle could not read the runtime, so it cannot tell "
                                                      "whether this port is a container\u2019s.")};
                case VardleCore::ContainerLookup::notAsked:
                    return QStringList{QStringLiteral("Part of the ") + q(forwarder.runtime) +
                                       QStringLiteral(" runtime. Vardle could not ask it whether this port is a "
                                                      "container\u2019s: ") +
                                       notAskedReason(forwarder.runtime)};
                }
                return QStringList{QStringLiteral("Part of the ") + q(forwarder.runtime) +
                                   QStringLiteral(" runtime, not a container\u2019s published port. Vardle does not "
                                                  "stop runtimes.")};
            },
            [](const ListenerRole::PartOfApp& app) { return QStringList{QStringLiteral("Part of ") + q(app.name)}; },
            [](const ListenerRole::BackgroundService& service) {
                // An unknown keepsAlive counts as false, so a restart is promised only where it is
                // known.
                return QStringList{service.keepsAlive.value_or(false)
                                       ? QStringLiteral("Background service \u2014 restarts automatically")
                                       : QStringLiteral("Background service"),
                                   q(service.stopCommand)};
            },
            [](const ListenerRole::PlainProcess&) { return QStringList{}; },
            [](const ListenerRole::OtherUser&) {
                return QStringList{QStringLiteral("Belongs to the system or another user")};
            },
        },
        row.role.value);
}

// Joins what the row shows into one name, such as "3000, node, This computer only, node server.js"
// for a row with no project, figures or detail. The command line comes last, so a long one does
// not hold up the rest for a listener. As the figures are part of it, the name changes when they
// do.
QString PortRowView::accessibleText(const PortRow& row) {
    QStringList words{QString::number(row.port), q(row.processName), exposure(row)};
    if (row.project) words << q(row.project->shownPath());
    words << figureTexts(row) << detailTexts(row);
    if (const QString command = commandText(row); !command.isEmpty()) words << command;
    return words.join(QStringLiteral(", "));
}

QString PortRowView::whose(const PortRow& row) {
    return q(row.processName) + QStringLiteral(" on port ") + QString::number(row.port);
}

// Names the button together with its row, since "Stop…" alone would sound the same on each row. An
// app called Editor with a process "helper" on port 3000 gives "Quit Editor (helper on port
// 3000)". makeAction() asks for this only when it has made a button.
QString PortRowView::actionDescription(const PortRow& row) {
    const auto stop = [&row] { return QStringLiteral("Stop ") + whose(row); };
    return std::visit(Common::Overloaded{
                          [&row](const ListenerRole::PartOfApp& app) {
                              return QStringLiteral("Quit ") + q(app.name) + QStringLiteral(" (") + whose(row) +
                                     QStringLiteral(")");
                          },
                          [&row, &stop](const ListenerRole::ContainerForwarder&) {
                              if (!row.container) return stop();
                              return QStringLiteral("Stop container ") + q(row.container->name) +
                                     QStringLiteral(" (port ") + QString::number(row.port) + QStringLiteral(")");
                          },
                          [&stop](const ListenerRole::PlainProcess&) { return stop(); },
                          [&stop](const ListenerRole::AppleSystem&) { return stop(); },
                          [&stop](const ListenerRole::BackgroundService&) { return stop(); },
                          [&stop](const ListenerRole::OtherUser&) { return stop(); },
                      },
                      row.role.value);
}

// Keeps the labels in figures_, in the order of figureTexts(), so that setFigureTexts() can change
// them in place. The labels belong to the stats widget through its layout; figures_ just points at
// them.
QWidget* PortRowView::makeStats() {
    auto* stats = new QWidget;
    stats->setObjectName(QStringLiteral("stats"));
    auto* line = new QHBoxLayout(stats);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(14);
    const QFont font = Theme::font(TS::caption);
    for (const QString& text : figureTexts(row_)) {
        QLabel* figure = makeLabel(text, font, Tone::secondary);
        line->addWidget(figure);
        figures_.push_back(figure);
    }
    line->addStretch(1);
    return stats;
}

// Expects row_ to be the new row already, with the same set of figures as the labels were made
// for; showFigures() sees to both. Position i then means the same figure in both lists.
void PortRowView::setFigureTexts() {
    const QStringList texts = figureTexts(row_);
    for (std::size_t i = 0; i < figures_.size() && i < static_cast<std::size_t>(texts.size()); ++i) {
        const QString& text = texts[static_cast<qsizetype>(i)];
        if (figures_[i]->text() != text) figures_[i]->setText(text);
    }
    // The name contains the figures and so has to follow them.
    if (const QString name = accessibleText(row_); accessibleName() != name) setAccessibleName(name);
}

// Takes over a row that differs from the shown one at most in the values of its figures. In every
// other case it returns false and changes nothing, and the row has to be made again. A figure that
// comes or goes is refused too, because a label would be missing or left over.
bool PortRowView::showFigures(const PortRow& row) {
    if (row.cpuPercent.has_value() != row_.cpuPercent.has_value() ||
        row.footprint.has_value() != row_.footprint.has_value() ||
        row.startTime.has_value() != row_.startTime.has_value()) {
        return false;
    }
    // Puts the shown figures into a copy of the new row: if the two are still unequal, something
    // else has changed. CPU going from 3 to 5 with the rest alike passes.
    PortRow same = row;
    same.cpuPercent = row_.cpuPercent;
    same.footprint = row_.footprint;
    same.startTime = row_.startTime;
    if (!(same == row_)) return false;
    // Stored first, because setFigureTexts() reads row_.
    row_ = row;
    setFigureTexts();
    return true;
}

// Gives null when the role has nothing to say, and the constructor then adds no line. The second
// text is read for a background service alone, the one role that has two.
QWidget* PortRowView::makeDetail() {
    const QStringList lines = detailTexts(row_);
    if (lines.isEmpty()) return nullptr;
    const ListenerRole& role = row_.role;
    // Up to two lines, cut in the middle beyond: a long container or runtime
    // name never widens the row past the window.
    const auto detailLabel = [](const QString& words, const QFont& font, auto colour) -> QLabel* {
        auto* label = new ElidedLabel(words, 2, Qt::ElideMiddle);
        label->setFont(font);
        // The colour comes as a Tone or as a QColor. The branch that does not fit the type is not
        // compiled, so toneColor() is never asked to take a QColor.
        if constexpr (std::is_same_v<decltype(colour), Tone>) {
            setTextColor(label, toneColor(colour));
        } else {
            setTextColor(label, colour);
        }
        return label;
    };
    if (const auto* service = role.get<ListenerRole::BackgroundService>()) {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("detail"));
        auto* stack = new QVBoxLayout(box);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(3);
        stack->addWidget(detailLabel(lines[0], callout(), Tone::secondary));
        auto* commandRow = new QHBoxLayout;
        commandRow->setSpacing(6);
        QLabel* command =
            detailLabel(lines[1], Theme::font(TS::caption, QFont::Normal, Theme::Design::monospaced), Tone::primary);
        command->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        command->setObjectName(QStringLiteral("stopCommand"));
        command->setTextInteractionFlags(Qt::TextSelectableByMouse);
        commandRow->addWidget(command);
        auto* copy = new QToolButton;
        copy->setObjectName(QStringLiteral("copyCommand"));
        copy->setAutoRaise(true);
        copy->setToolTip(QStringLiteral("Copy the command"));
        copy->setAccessibleName(QStringLiteral("Copy the command"));
        copy->setAccessibleDescription(QStringLiteral("The stop command of ") + whose(row_));
        copy->setIcon(symbolIcon(QuorvelUI::Symbols::documentOnDocument, Theme::secondary()));
        copy->setIconSize(QSize(14, 14));
        shareRowPalette(copy);
        // The click handler keeps its own copy, because service points into row_, which
        // showFigures() assigns anew.
        const std::string stopCommand = service->stopCommand;
        connect(copy, &QToolButton::clicked, this, [stopCommand] {
            // Only shown and copied: the program never runs it.
            QClipboard* clipboard = QGuiApplication::clipboard();
            // The text is copied exactly as the role holds it, even where the label above shows it
            // cut.
            clipboard->clear();
            clipboard->setText(q(stopCommand));
        });
        commandRow->addWidget(copy);
        commandRow->addStretch(1);
        stack->addLayout(commandRow);
        return box;
    }
    // A container's published port is told in the accent colour.
    QLabel* text = role.is(ListenerRole::Kind::containerForwarder) && row_.container
                       ? detailLabel(lines[0], callout(), Theme::accent())
                       : detailLabel(lines[0], callout(), Tone::secondary);
    text->setObjectName(QStringLiteral("detail"));
    return text;
}

// Makes the one button the role allows, or returns null. Its result also counts for the row's
// height, which is why heightKeyOf() notes whether a container's row has a button.
QWidget* PortRowView::makeAction() {
    QPushButton* const button = std::visit(
        Common::Overloaded{
            [this](const ListenerRole::PlainProcess&) {
                auto* stop = new QPushButton(QStringLiteral("Stop\u2026"));
                // row_ is read at the click, not when the button is made, so the request carries
                // the row as showFigures() last stored it.
                connect(stop, &QPushButton::clicked, this, [this] { model_.requestStop(row_); });
                return stop;
            },
            [this](const ListenerRole::PartOfApp& app) {
                // A long application name is cut in the middle so the button
                // stays inside the window; the tool tip has the whole title.
                const QString title = QStringLiteral("Quit ") + q(app.name) + QStringLiteral("\u2026");
                // A name that fits within the width comes back unchanged, and the comparison below
                // then adds neither tool tip nor accessible name.
                const QString shortName =
                    QFontMetrics(font()).elidedText(q(app.name), Qt::ElideMiddle, maxButtonNameWidth);
                auto* quit = new QPushButton(QStringLiteral("Quit ") + shortName + QStringLiteral("\u2026"));
                if (shortName != q(app.name)) {
                    quit->setToolTip(title);
                    quit->setAccessibleName(title);
                }
                // The request gets the full name, not the cut one, and from a copy, since app
                // refers into row_.
                const std::string name = app.name;
                connect(quit, &QPushButton::clicked, this, [this, name] { model_.requestQuit(row_, name); });
                return quit;
            },
            [this](const ListenerRole::ContainerForwarder&) -> QPushButton* {
                // No runtime lists the container, or the row has none: there is nobody to send the
                // request to, so no button.
                const auto runtime = runtimeOf(row_, model_.runtimes());
                if (!runtime) return nullptr;
                auto* stop = new QPushButton(QStringLiteral("Stop container\u2026"));
                const VardleCore::RuntimeInfo info = runtime->info;
                // Remembered for updateRow(), which compares it with the runtime that has the
                // container later. Without a button it stays unset.
                actionRuntime_ = info;
                connect(stop, &QPushButton::clicked, this, [this, info] {
                    // row_.container is set here: runtimeOf() finds nothing without one, and
                    // showFigures() accepts no row that differs beyond its figures.
                    model_.setPending(PendingAction::container(containerStopRequest(*row_.container, info)));
                });
                return stop;
            },
            // The others are not stopped from here; their detail says why.
            [](const ListenerRole::AppleSystem&) -> QPushButton* { return nullptr; },
            [](const ListenerRole::BackgroundService&) -> QPushButton* { return nullptr; },
            [](const ListenerRole::OtherUser&) -> QPushButton* { return nullptr; },
        },
        row_.role.value);
    if (button) {
        // Whose row it is, for a reader that lands straight on the button.
        button->setAccessibleDescription(actionDescription(row_));
        button->setObjectName(QStringLiteral("action"));
        button->setAutoDefault(false);
        shareRowPalette(button);
    }
    return button;
}

// ---- The list ----

std::string portRowKey(const PortRow& row) { return row.id(); }

// Holds references, so the model and the rows must outlive the delegate.
PortRowDelegate::PortRowDelegate(ViewModel& model, const PortRowsModel& rows, QObject* parent)
    : RowDelegate(parent), model_(model), rows_(rows) {}

PortRowDelegate::HeightKey PortRowDelegate::heightKeyOf(const PortRow& row) const {
    // Only what never changes a height is left out: the row's identity, the
    // values of its usage figures (which ones it has stays in), and the texts
    // shown on one line cut to fit (the port, the program's name, its
    // addresses and paths, the words of its command line). A line that comes
    // or goes, or a text that may wrap, keeps its own measurement.
    HeightKey key{row, false};
    PortRow& shown = key.row;
    shown.port = 0;
    shown.pid = 0;
    shown.addresses.clear();
    shown.processName.clear();
    // The figures are set to 0, not removed, so that their presence still counts. Rows at 3 and at
    // 80 percent CPU share one key, while a row with no CPU value has another.
    if (shown.startTime) shown.startTime = 0;
    if (shown.footprint) shown.footprint = 0;
    if (shown.cpuPercent) shown.cpuPercent = 0;
    if (shown.executablePath) shown.executablePath->clear();
    // Commands of whatever length become the same single word, as they take one line each. A
    // missing or empty command line is left as it is and keeps its own key.
    if (shown.commandLine && !shown.commandLine->empty()) shown.commandLine = std::vector<std::string>{"-"};
    if (shown.project) shown.project->path.clear();
    // Whether there is a button depends on the model's runtimes, which the row does not hold, so
    // the key carries it separately. Without it, a height measured before the runtimes were known
    // would be used for rows that have since gained a button.
    key.containerAction =
        row.role.is(ListenerRole::Kind::containerForwarder) && PortRowView::runtimeOf(row, model_.runtimes());
    return key;
}

// Measures one row of each kind and reuses the height for the others, as building a view is the
// costly step. The heights hold for a single width, because text that wraps takes more lines in a
// narrower list, so a new width empties them.
int PortRowDelegate::rowHeight(const QModelIndex& index, int width) {
    if (width != width_) {
        heights_.clear();
        width_ = width;
    }
    const PortRow& row = rows_.row(index.row());
    HeightKey key = heightKeyOf(row);
    const auto found = std::find_if(heights_.begin(), heights_.end(),
                                    [&](const std::pair<HeightKey, int>& known) { return known.first == key; });
    if (found != heights_.end()) return found->second;
    // A sample of the row, laid out at the width but never shown.
    PortRowView sample(model_, row);
    // Only a layout with wrapping text has a height that depends on the width; otherwise the size
    // hint's height holds at every width.
    const int height = sample.hasHeightForWidth() ? sample.heightForWidth(width) : sample.sizeHint().height();
    // Keeps at most 256 heights: the 257th kind empties the store and becomes its first entry.
    // What was dropped is measured again when needed.
    if (heights_.size() >= 256) heights_.clear();
    heights_.emplace_back(std::move(key), height);
    return height;
}

// The view belongs to its parent and keeps its own copy of the row, so later changes reach it
// through updateRow() or by a new view.
QWidget* PortRowDelegate::createRow(const QModelIndex& index, QWidget* parent) {
    return new PortRowView(model_, rows_.row(index.row()), parent);
}

// True means the view now shows the current row; false asks for a new view.
bool PortRowDelegate::updateRow(QWidget* widget, const QModelIndex& index) {
    auto* view = qobject_cast<PortRowView*>(widget);
    if (view == nullptr) return false;
    // A container's row whose button now stops through another runtime (or
    // none) is made again.
    const PortRow& row = rows_.row(index.row());
    if (row.role.is(ListenerRole::Kind::containerForwarder)) {
        const auto runtime = PortRowView::runtimeOf(row, model_.runtimes());
        // Compared before the figures, because the runtime is not part of the row: showFigures()
        // would find nothing changed and leave a button that stops through the old runtime. None
        // on both sides counts as equal, so a row without a button is not made again for that.
        if ((runtime ? std::optional(runtime->info) : std::nullopt) != view->actionRuntime()) return false;
    }
    return view->showFigures(row);
}

// Leaves width_ alone: the next rowHeight() measures afresh, even at the same width.
void PortRowDelegate::forget() { heights_.clear(); }

QString PortRowDelegate::accessibleText(const QModelIndex& index) {
    return PortRowView::accessibleText(rows_.row(index.row()));
}

// ---- The tab ----

PortsView::PortsView(ViewModel& model, QWidget* parent)
    : ListTab(parent), model_(model), rows_(new PortRowsModel(this)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);

    auto* bar = new RoundedBox(Theme::card(), 10);
    bar->setObjectName(QStringLiteral("searchBar"));
    auto* barLine = new QHBoxLayout(bar);
    barLine->setContentsMargins(12, 12, 12, 12);
    barLine->setSpacing(12);
    barLine->addWidget(new SymbolView(QuorvelUI::Symbols::magnifyingGlass, Theme::secondary(), 14));
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("search"));
    search_->setFrame(false);
    search_->setPlaceholderText(QStringLiteral("What is on port\u2026? (a number, a program or a project)"));
    // The field's name for assistive technology (the placeholder is its description).
    search_->setAccessibleName(QStringLiteral("Search"));
    // Takes up a search that the model already holds when the tab is built.
    search_->setText(q(model_.portSearch()));
    QPalette palette = search_->palette();
    // A transparent base lets the card colour of the bar show through the field.
    palette.setColor(QPalette::Base, Qt::transparent);
    search_->setPalette(palette);
    search_->setFont(Theme::font(TS::body));
    barLine->addWidget(search_, 1);
    count_ = makeLabel(QString(), Theme::font(TS::callout), Tone::secondary);
    count_->setObjectName(QStringLiteral("count"));
    barLine->addWidget(count_);
    stack->addWidget(bar);

    addList(stack, rows_, new PortRowDelegate(model_, *rows_));
    // Assistive technology names the list by what it lists.
    list()->setAccessibleName(QStringLiteral("Ports"));

    // textEdited reports what the user types, not what setText() sets, so a text taken over from
    // the model below does not go back to it as a new search.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setPortSearch(text.toStdString()); });
    connect(&model_, &ViewModel::portSearchChanged, this, [this] {
        const QString text = q(model_.portSearch());
        // What the user types comes back here through the model. Setting the same text again would
        // throw the cursor to the end while, say, the middle of 8080 is being edited.
        if (search_->text() != text) {
            search_->setText(text);
        }
        follow(Besides::nothing);
    });
    connect(&model_, &ViewModel::portsChanged, this, [this] { follow(Besides::nothing); });
    // Ages and the container buttons are not in the rows: the rows in view
    // show their ages anew, and a container button that changed is made anew.
    connect(&model_, &ViewModel::lastRefreshChanged, this, [this] { follow(Besides::time); });
    connect(&model_, &ViewModel::runtimesChanged, this, [this] { follow(Besides::runtimes); });
    // Called directly, because follow() would wait until the tab is shown. It uses the count label
    // and the list, so it has to come after both are made.
    bringUpToDate();
}

// Adds to the notes and never clears them, as several signals can come while the tab is hidden:
// after runtimesChanged and then portsChanged, renew_ must still be true when the tab shows. The
// notes are set before ListTab::follow(), which may bring the tab up to date within the call.
void PortsView::follow(Besides besides) {
    renew_ = renew_ || besides == Besides::runtimes;
    updateAges_ = updateAges_ || besides == Besides::time;
    ListTab::follow();
}

void PortsView::bringUpToDate() {
    std::vector<PortRow> rows = model_.filteredPorts();
    // The rows that match the search, out of all ports: with 3 of 40 matching, "3 of 40
    // listening".
    count_->setText(QStringLiteral("%1 of %2 listening").arg(rows.size()).arg(model_.ports().size()));
    const bool listed = !rows.empty();
    if (!listed) {
        // The order of these tests decides the text. A searched port is named first, whether or
        // not a refresh has finished. Before the first refresh the spinner shows, since no rows
        // does not yet mean no listeners. After it, a blank search means that there are none, and
        // other words mean that none match.
        if (const auto port = model_.searchedPort()) {
            setEmpty(QStringLiteral("Nothing is listening on %1").arg(*port));
        } else if (!model_.lastRefresh()) {
            setEmpty(std::nullopt);
        } else if (ViewModel::trimmedSearch(model_.portSearch()).isEmpty()) {
            setEmpty(QStringLiteral("Nothing is listening on this computer"));
        } else {
            setEmpty(QStringLiteral("No match"));
        }
    }
    // The rows are moved away here, so their number and listed are taken before. This also comes
    // before updateRows(), which compares the views with the rows held in rows_.
    rows_->update(std::move(rows));
    // Both notes lead to the same pass over the rows in view; updateRow() finds out for each
    // whether new texts are enough. When neither is set, the pass is left out.
    if (renew_ || updateAges_) {
        // In place where a row's height and buttons stay (see updateRow):
        // rows the keyboard or a screen reader is on stay as they are.
        renew_ = false;
        updateAges_ = false;
        list()->updateRows();
    }
    // Comes last, when the rows and the empty state's text are both current.
    showList(listed);
}

QString PortsView::countText() const { return count_->text(); }

// The views belong to the list, and a later update may replace them, so use the pointers at once
// and do not keep them.
std::vector<PortRowView*> PortsView::rowViews() const { return rowViewsAs<PortRowView>(); }


} // namespace QuorvelVardle

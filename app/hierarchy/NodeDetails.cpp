/*
 * Turns the selected node into a page of widgets. Signals from the model for the selection, the
 * snapshot and the layout lead to rebuild, which discards the whole page and makes a new one:
 * header, ambiguity note, then sections holding grids, the constraint list or text. The
 * inspector's label, button and section pointers belong to the current page, so rebuild resets
 * them before building anew. What outlives a rebuild is the collapsed state, kept as dynamic
 * properties on the window object and read by each new section as it is constructed.
 */
#include "hierarchy/NodeDetails.h"

#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "common/ContentUnavailableView.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "hierarchy/ConstraintList.h"
#include "hierarchy/NodeSymbols.h"

namespace tolvane {

namespace {

// The caption style supplies only the monospaced font itself; the size passed in replaces the
// style's own, so both kinds line up at the same point size. The size must be above zero for Qt to
// accept it.
QFont inspectorFont(double size, bool monospaced) {
    QFont font = monospaced ? Theme::monospacedFont(Theme::TextStyle::caption) : Theme::systemFont(size);
    font.setPointSizeF(size);
    return font;
}

// The app's own names and values: shown whole as text, wrapping, held in
// place so that nothing in a value reorders it, and cut in the middle (the
// whole a hover away) only where one run of it is wider than the pane.
QLabel* selectableLabel(const QString& text, QWidget* parent) {
    auto* label = new OutsideTextLabel(parent, Qt::ElideMiddle);
    label->setCuts(false);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setOutsideText(text);
    return label;
}

// A text of several lines (a view's description), each line held in place.
QLabel* selectableLines(const QString& text, QWidget* parent) {
    auto* label = new QLabel(OutsideText::lines(text), parent);
    OutsideText::plain(label);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

// A plain frame line is painted in the widget's foreground role, so choosing Mid is what makes it
// fainter than text.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// The view's symbol in white on a square of its colour.
class SymbolBadge : public QWidget {
  public:
    SymbolBadge(std::string symbol, QColor tint, QWidget* parent)
        : QWidget(parent), symbol_(std::move(symbol)), tint_(tint) {
        setFixedSize(34, 34);
        // The class is local to this file and the inspector hands the badge out as a bare QWidget,
        // so these dynamic properties are how outside code can read which symbol and tint it
        // shows.
        setProperty("symbol", QString::fromStdString(symbol_));
        setProperty("tint", tint_);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Runs top to bottom, from a tint 15 % brighter to one slightly darker.
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, tint_.lighter(115));
        gradient.setColorAt(1, tint_.darker(110));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
        // Insetting 8 on each side of the 34-wide square leaves 18 by 18 for the symbol.
        Icons::symbol(symbol_, Qt::white).paint(&painter, rect().adjusted(8, 8, -8, -8));
    }

  private:
    std::string symbol_;
    QColor tint_;
};

// A colour's swatch: a small rounded rectangle with a thin border.
class ColorSwatch : public QWidget {
  public:
    ColorSwatch(const ColorValue& value, QWidget* parent) : QWidget(parent) {
        // Qt takes red, green and blue outside 0 to 1 as extended RGB, while alpha has to lie
        // within that range.
        color_ = QColor::fromRgbF(static_cast<float>(value.red), static_cast<float>(value.green),
                                  static_cast<float>(value.blue), static_cast<float>(value.alpha));
        setFixedSize(18, 12);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor border = Theme::color(Theme::Color::secondary);
        border.setAlphaF(0.5f);
        painter.setPen(QPen(border, 0.5));
        painter.setBrush(color_);
        // The pen is centred on the outline, so half of its 0.5 width falls outside the path.
        // Insetting by 0.25 keeps the whole stroke within the 18 by 12 widget, where it would
        // otherwise be clipped at the edges.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 3, 3);
    }

  private:
    QColor color_;
};

// True for numbers, geometry and lists of numbers. The tests are on the pointers that get returns,
// not on the values, so a stored 0 still counts as a number.
bool monospacedValue(const PropertyValue& value) {
    return value.get<double>() || value.get<std::int64_t>() || value.get<Point>() || value.get<Size>() ||
           value.get<Rect>() || value.get<EdgeInsets>() || value.get<std::vector<double>>();
}

}  // namespace

// ---- Property grid

PropertyGrid::PropertyGrid(const std::vector<Property>& properties, QWidget* parent) : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(5);
    // Values take all spare width, while titles keep their fixed 112 and wrap, so the value column
    // starts at the same place in every grid.
    grid->setColumnStretch(1, 1);
    int row = 0;
    for (const auto& property : properties) {
        auto* title = new QLabel(QString::fromStdString(property.title()), this);
        title->setFont(inspectorFont(11, false));
        title->setWordWrap(true);
        title->setFixedWidth(112);
        Theme::setForeground(title, Theme::Color::secondary);
        grid->addWidget(title, row, 0, Qt::AlignLeft | Qt::AlignTop);

        // Every branch below has to set this, since it is stored for the row and value() later
        // reads its text without a null check.
        QLabel* value = nullptr;
        bool swatch = false;
        if (const auto* flag = property.value.get<bool>()) {
            //: View inspector: a property that's true
            value = new QLabel(*flag ? tr("Yes") :
                                     //: View inspector: a property that's false
                                   tr("No"),
                               this);
            // A false flag is dimmed, so the properties that are on stand out when scanning the
            // column.
            Theme::setForeground(value, *flag ? Theme::Color::primary : Theme::Color::secondary);
            value->setFont(inspectorFont(11, false));
            grid->addWidget(value, row, 1, Qt::AlignLeft | Qt::AlignTop);
        } else if (const auto* colour = property.value.get<ColorValue>()) {
            // Swatch and text share one grid cell. The label's parent is that cell, not the grid,
            // but it is still the label recorded for the row.
            auto* cell = new QWidget(this);
            auto* line = new QHBoxLayout(cell);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(5);
            line->addWidget(new ColorSwatch(*colour, cell), 0, Qt::AlignVCenter);
            value = selectableLabel(QString::fromStdString(colour->description()), cell);
            value->setFont(inspectorFont(11, false));
            line->addWidget(value, 1);
            swatch = true;
            grid->addWidget(cell, row, 1, Qt::AlignLeft | Qt::AlignTop);
        } else if (property.value.isNone()) {
            // Stays untranslated, unlike Yes and No, and is dimmer than either.
            value = new QLabel(QStringLiteral("nil"), this);
            value->setFont(inspectorFont(11, false));
            Theme::setForeground(value, Theme::Color::tertiary);
            grid->addWidget(value, row, 1, Qt::AlignLeft | Qt::AlignTop);
        } else {
            value = selectableLabel(QString::fromStdString(property.value.display()), this);
            value->setFont(inspectorFont(11, monospacedValue(property.value)));
            // The whole column's width, so the value wraps to the lines it
            // needs ("(20, 120) 362 × 812" keeps its height) rather than
            // keeping the width it asks for and losing its end.
            grid->addWidget(value, row, 1, Qt::AlignTop);
        }
        // The three vectors grow together, one entry per property, so a property's index is also
        // its grid row and its index for the accessors. A row that skipped one of them would shift
        // all later rows.
        titles_.push_back(title);
        values_.push_back(value);
        swatches_.push_back(swatch);
        ++row;
    }
}

// The row isn't checked: it must be from 0 to count() - 1. A negative one would become a huge
// index in the cast.
QString PropertyGrid::title(int row) const {
    return titles_[static_cast<std::size_t>(row)]->text();
}
QString PropertyGrid::value(int row) const {
    return values_[static_cast<std::size_t>(row)]->text();
}

// ---- Collapsible section

InspectorSection::InspectorSection(QString title, std::string key, QWidget* content, QObject* windowState,
                                   QWidget* parent)
    : QWidget(parent),
      title_(std::move(title)),
      key_(std::move(key)),
      content_(content),
      windowState_(windowState) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    heading_ = new QToolButton(this);
    heading_->setObjectName(QStringLiteral("inspectorSectionHeading"));
    heading_->setAutoRaise(true);
    heading_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Lets the button span the section's width, so a click anywhere along the heading toggles it.
    heading_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    heading_->setText(title_);
    heading_->setFont(Theme::systemFont(12, QFont::DemiBold));
    heading_->setIconSize(QSize(9, 9));
    heading_->setStyleSheet(
        QStringLiteral("QToolButton { text-align: left; padding: 9px 14px; border: none; }"));
    connect(heading_, &QToolButton::clicked, this, &InspectorSection::toggle);
    column->addWidget(heading_);
    // The holder carries the padding around the content and is what gets hidden, so a collapsed
    // section leaves no gap under its heading.
    auto* holder = new QWidget(this);
    auto* padded = new QVBoxLayout(holder);
    padded->setContentsMargins(14, 0, 14, 12);
    // The content may arrive without a parent, as the inspector's grids do; from here on it is
    // owned through the holder and dies with the section.
    content_->setParent(holder);
    padded->addWidget(content_);
    column->addWidget(holder);
    column->addWidget(divider(this));
    // Has to come after the heading is made and the content moved into its holder, because it uses
    // both.
    showState();
}

// The key "layout" gives "inspector.collapsed.layout". Changing this form makes sections lose the
// state already set on an open window.
QByteArray InspectorSection::stateName(const std::string& key) {
    return QByteArray("inspector.collapsed.") + QByteArray::fromStdString(key);
}

// A property that was never set reads as an invalid variant, which converts to false, so sections
// start expanded. They also count as expanded when there is no window object or it has been
// destroyed.
bool InspectorSection::isCollapsed() const {
    return windowState_ && windowState_->property(stateName(key_).constData()).toBool();
}

// Writes the opposite state to the window and then redraws from it, so the window stays the one
// source of truth. Without a window object nothing is stored and the section stays expanded.
// Another section already on screen with the same key isn't told and keeps its look until its own
// showState runs.
void InspectorSection::toggle() {
    if (windowState_) windowState_->setProperty(stateName(key_).constData(), !isCollapsed());
    showState();
}

void InspectorSection::showState() {
    const bool collapsed = isCollapsed();
    heading_->setIcon(
        Icons::symbol(collapsed ? "chevron.right" : "chevron.down", Theme::color(Theme::Color::secondary)));
    // The content's parent is the padded holder from the constructor; hiding the content alone
    // would leave the padding behind. Moving the content to another parent would make this hide
    // the wrong widget.
    content_->parentWidget()->setVisible(!collapsed);
}

// ---- The inspector

NodeInspector::NodeInspector(HierarchyInspectorModel* model, QObject* windowState, QWidget* parent)
    : QWidget(parent), model_(model), windowState_(windowState) {
    setObjectName(QStringLiteral("nodeInspector"));
    // Two pages, the empty state and the scroll area. Both live as long as the inspector; only the
    // page inside the scroll area is replaced.
    auto* stack = new QStackedLayout(this);
    empty_ =
        new ContentUnavailableView(tr("No Selection"), "cursorarrow.click.2",
                                   tr("Click a view in the canvas or the list to see its properties."), this);
    stack->addWidget(empty_);
    scroll_ = new QScrollArea(this);
    // Makes the page follow the viewport's width, which the wrapping labels need; without it the
    // page would keep the width of its size hint.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the viewport's width constant, so expanding or collapsing a
    // section can't re-wrap the text by making the bar appear.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stack->addWidget(scroll_);
    // The list compiles only while all these signals have the same signature, so one with other
    // parameters needs its own connect.
    for (auto signal : {&HierarchyInspectorModel::selectionChanged, &HierarchyInspectorModel::snapshotChanged,
                        &HierarchyInspectorModel::layoutChanged})
        connect(model, signal, this, &NodeInspector::rebuild);
    rebuild();
}

// Asked at each rebuild rather than once, because an inspector without a given window may be moved
// into one after it was constructed. It also falls back to window() if the given object has been
// destroyed.
QObject* NodeInspector::windowState() {
    if (windowState_) return windowState_;
    return window();
}

bool NodeInspector::isShowingEmptyState() const {
    return static_cast<QStackedLayout*>(layout())->currentWidget() == empty_;
}

// Null when no section has the key, which includes the empty state. Captured sections with equal
// titles share a key: the first is returned, and they share one collapsed state.
InspectorSection* NodeInspector::section(const std::string& key) const {
    for (auto* each : sections_)
        if (each->key() == key) return each;
    return nullptr;
}

// The first two rows are there for any source, "frame" from localFrame and "frameOnScreen" from
// the frame. The rest up to the canvas layer needs a snapshot of views.
std::vector<Property> NodeInspector::layoutProperties(const HierarchyInspectorModel& model,
                                                      const ViewNode& node) {
    std::vector<Property> list{{"frame", PropertyValue::rect(node.localFrame)},
                               {"frameOnScreen", PropertyValue::rect(node.frame)}};
    if (model.snapshot().source == ViewHierarchySnapshot::Source::views) {
        list.push_back({"bounds", PropertyValue::rect(node.bounds)});
        if (node.layoutMargins) list.push_back({"layoutMargins", PropertyValue::insets(*node.layoutMargins)});
        list.push_back({"clipsToBounds", PropertyValue::boolean(node.clipsToBounds)});
        list.push_back({"hidden", PropertyValue::boolean(node.isHidden)});
        list.push_back({"alpha", PropertyValue::number(node.alpha)});
        // These are looked up among the node's captured properties, and a name that wasn't
        // captured is left out. The order here is the order of the rows.
        for (const char* name : {"contentHuggingPriorityHorizontal", "contentHuggingPriorityVertical",
                                 "contentCompressionResistancePriorityHorizontal",
                                 "contentCompressionResistancePriorityVertical",
                                 "translatesAutoresizingMaskIntoConstraints", "intrinsicContentSize"})
            if (const auto* property = node.property(name)) list.push_back(*property);
    }
    const auto& levels = model.layout().levels;
    // The id doubles as the index into levels. With 5 levels only ids 0 to 4 can get a row; a
    // negative level, or a layout that has no entry for the node, gives none.
    if (node.id >= 0 && static_cast<std::size_t>(node.id) < levels.size() &&
        levels[static_cast<std::size_t>(node.id)] >= 0)
        list.push_back({"canvasLayer", PropertyValue::integer(levels[static_cast<std::size_t>(node.id)])});
    return list;
}

// Fills the header fields and appends to identity_ as it goes, so it relies on rebuild having
// cleared them. Each row but the parent's goes through addText, and all of them end in addRow.
QWidget* NodeInspector::buildHeader(const ViewNode& node, QWidget* parent) {
    const auto& snapshot = model_->snapshot();
    const bool views = snapshot.source == ViewHierarchySnapshot::Source::views;
    auto* header = new QWidget(parent);
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(6);

    auto* nameRow = new QHBoxLayout();
    nameRow->setSpacing(10);
    symbol_ = new SymbolBadge(nodeSymbol(node), color(nodeSymbolColor(node)), header);
    nameRow->addWidget(symbol_, 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout();
    names->setSpacing(2);
    const QString shortName = QString::fromStdString(ViewNode::shortName(node.className));
    name_ = new QLabel(shortName, header);
    name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    name_->setFont(Theme::font(Theme::TextStyle::headline));
    names->addWidget(name_);
    className_ = nullptr;
    // The full name gets its own line only when shortening changed it; otherwise the same text
    // would appear twice and className_ stays null.
    if (shortName.toStdString() != node.className) {
        className_ = selectableLabel(QString::fromStdString(node.className), header);
        className_->setFont(Theme::font(Theme::TextStyle::caption));
        Theme::setForeground(className_, Theme::Color::secondary);
        names->addWidget(className_);
    }
    nameRow->addLayout(names, 1);
    column->addLayout(nameRow);

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(1, 1);
    int row = 0;
    // Captures row by reference, so each call takes the next grid row and skipped rows leave no
    // gap. The text is passed separately because the value may be a button.
    const auto addRow = [&](const QString& label, QWidget* value, const QString& valueText) {
        auto* title = new QLabel(label, header);
        title->setFont(Theme::font(Theme::TextStyle::callout));
        Theme::setForeground(title, Theme::Color::secondary);
        grid->addWidget(title, row, 0, Qt::AlignLeft | Qt::AlignTop);
        // A label fills the column so that its text can wrap. The parent button keeps its own
        // width, so the space to its right isn't clickable.
        grid->addWidget(value, row, 1, qobject_cast<QLabel*>(value) ? Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);
        identity_.emplace_back(label, valueText);
        ++row;
    };
    const auto addText = [&](const QString& label, const QString& text, bool monospaced = false) {
        auto* value = selectableLabel(text, header);
        value->setFont(monospaced ? Theme::monospacedFont(Theme::TextStyle::callout)
                                  : Theme::font(Theme::TextStyle::callout));
        addRow(label, value, text);
    };
    if (node.title) {
        if (views)
            //: View inspector: the text a view shows
            addText(tr("Shows"), QString::fromStdString(*node.title));
        else
            //: View inspector: an accessibility element's label
            addText(tr("Label"), QString::fromStdString(*node.title));
    }
    //: View inspector: the view's memory address
    if (views) addText(tr("Address"), QString::fromStdString(node.objectID), true);
    if (node.viewController)
        //: View inspector: the view's view controller
        addText(tr("Controller"), QString::fromStdString(ViewNode::shortName(*node.viewController)));
    parent_ = nullptr;
    // When the parent id finds no node in the snapshot there is no row, and parent_ stays null.
    if (const auto* parentNode = snapshot.node(node.parent)) {
        const QString parentName = QString::fromStdString(ViewNode::shortName(parentNode->className));
        parent_ = new QPushButton(parentName, header);
        parent_->setObjectName(QStringLiteral("inspectorParent"));
        parent_->setFlat(true);
        parent_->setCursor(Qt::PointingHandCursor);
        parent_->setFont(Theme::font(Theme::TextStyle::callout));
        parent_->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0; border: none; }"));
        Theme::setForeground(parent_, Theme::Color::accent);
        // The click may come after the snapshot was replaced, so the handler keeps the id by value
        // instead of a pointer into the snapshot, and holds the model weakly.
        const auto parentID = parentNode->id;
        QPointer<HierarchyInspectorModel> model = model_;
        connect(parent_, &QPushButton::clicked, this, [model, parentID] {
            if (model) model->setSelection(parentID);
        });
        addRow(tr("Parent"), parent_, parentName);
    }
    //: View inspector: how many subviews the view has
    if (!node.children.empty()) addText(tr("Subviews"), QString::number(node.children.size()));
    // A grid without rows was never added to a layout and so has no owner; it has to be deleted by
    // hand.
    if (row > 0)
        column->addLayout(grid);
    else
        delete grid;
    return header;
}

void NodeInspector::rebuild() {
    // Once the model is gone the page already shown stays as it is.
    if (!model_) return;
    auto* stack = static_cast<QStackedLayout*>(layout());
    // The old page may be the sender (its Parent button, a constraint's
    // double click): it goes once its event is over.
    if (page_) {
        // QScrollArea deletes the widget it holds when another is set. Taking the page out first
        // hands it back to us, so deleteLater decides when it goes.
        scroll_->takeWidget();
        page_->hide();
        page_->deleteLater();
        page_ = nullptr;
    }
    // All of these point into the page just dropped. They are cleared before the early return
    // below, so the accessors give null, not dangling pointers, in the empty state.
    name_ = className_ = ambiguity_ = nullptr;
    symbol_ = nullptr;
    parent_ = nullptr;
    constraints_ = nullptr;
    identity_.clear();
    sections_.clear();

    const auto& snapshot = model_->snapshot();
    // A selection that the current snapshot doesn't contain counts as no selection.
    const auto* node = snapshot.node(model_->selection());
    if (!node) {
        stack->setCurrentWidget(empty_);
        return;
    }
    // Made without a parent, since the scroll area takes ownership in setWidget at the end.
    page_ = new QWidget();
    auto* column = new QVBoxLayout(page_);
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(0);
    column->addWidget(buildHeader(*node, page_));
    if (node->hasAmbiguousLayout) {
        ambiguity_ = new QLabel(page_);
        ambiguity_->setObjectName(QStringLiteral("inspectorAmbiguity"));
        ambiguity_->setWordWrap(true);
        ambiguity_->setText(tr("Ambiguous layout: its constraints allow more than one frame."));
        ambiguity_->setFont(Theme::font(Theme::TextStyle::callout));
        ambiguity_->setContentsMargins(14, 0, 14, 10);
        // The same purple that nodeSymbolColor gives an ambiguous view, so note and badge match.
        ambiguity_->setStyleSheet(QStringLiteral("color: %1;").arg(color(NodeSymbolColor::purple).name()));
        column->addWidget(ambiguity_);
    }
    column->addWidget(divider(page_));

    QObject* state = windowState();
    // The section's constructor takes over the content and applies the collapsed state, so
    // contents can be passed in without a parent. Sections are recorded in the order they appear.
    const auto addSection = [&](const QString& title, std::string key, QWidget* content) {
        auto* section = new InspectorSection(title, std::move(key), content, state, page_);
        column->addWidget(section);
        sections_.push_back(section);
    };
    //: View inspector section
    addSection(tr("Layout"), "layout", new PropertyGrid(layoutProperties(*model_, *node)));
    if (snapshot.source == ViewHierarchySnapshot::Source::views) {
        constraints_ = new ConstraintList(model_, node->id);
        //: View inspector section
        addSection(tr("Constraints"), "constraints", constraints_);
    }
    // The prefix keeps captured titles apart from the built-in keys: a captured section titled
    // "layout" gets "section.layout" and doesn't collapse along with Layout.
    for (const auto& captured : node->sections)
        addSection(QString::fromStdString(captured.title), "section." + captured.title,
                   new PropertyGrid(captured.properties));
    if (node->debugDescription) {
        auto* text = selectableLines(QString::fromStdString(*node->debugDescription), nullptr);
        text->setFont(inspectorFont(11, true));
        //: View inspector section: the view's debug description
        addSection(tr("Description"), "description", text);
    }
    // Takes up the height left over when the page is shorter than the viewport; without it the
    // sections would spread apart.
    column->addStretch(1);
    // Set only once the layout is complete, as QScrollArea requires the widget's layout to be in
    // place before it is handed over.
    scroll_->setWidget(page_);
    stack->setCurrentWidget(scroll_);
}

}  // namespace tolvane

#include "settings/ProductsSettingsView.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

#include "common/Theme.h"
#include "settings/ProductCard.h"
#include "settings/VantorelProduct.h"

namespace tolvane {

namespace {

QVBoxLayout* productSection(QVBoxLayout* column, const QString& title, const QString& description,
                            QWidget* parent) {
    auto* section = new QVBoxLayout;
    section->setSpacing(0);
    auto* heading = new QLabel(title, parent);
    heading->setFont(Theme::systemFont(14, QFont::DemiBold));
    section->addWidget(heading);
    section->addSpacing(3);
    auto* text = new QLabel(description, parent);
    text->setWordWrap(true);
    text->setFont(Theme::systemFont(11));
    Theme::setForeground(text, Theme::Color::secondary);
    section->addWidget(text);
    section->addSpacing(10);
    column->addLayout(section);
    return section;
}

}  // namespace

ProductsSettingsView::ProductsSettingsView(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(this);
    content->setMaximumWidth(760);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(36, 20, 36, 20);
    column->setSpacing(24);

    // The maker's name is shown as written.
    auto* featured =
        productSection(column, QStringLiteral("Vantorel"),
                       tr("Our network debugging proxy, for every platform you ship on."), content);
    auto* card = new ProductCard(VantorelProduct::featured(), content);
    cards_.push_back(card);
    featured->addWidget(card);

    auto* others =
        productSection(column, tr("Other Products"),
                       tr("Smaller standalone tools from Vantorel for focused network workflows."), content);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    for (const auto& product : VantorelProduct::tools()) {
        auto* tool = new ProductCard(product, content);
        cards_.push_back(tool);
        // Both cards of the row stand as tall as the taller one.
        tool->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        row->addWidget(tool, 1);
    }
    others->addLayout(row);
    column->addStretch(1);

    // At most so wide, centred once the window is wider.
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setWidget(content);
}

}  // namespace tolvane

/*
 * Builds a row of sunken labels, one per given shape, and reaches them by their position in that
 * order.
 */
#include "status_panels.h"

#include <QHBoxLayout>

StatusPanels::StatusPanels(const std::vector<Panel>& panels, QWidget* parent)
    : QFrame(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 2, 0, 0);
  layout->setSpacing(2);
  for (const Panel& shape : panels) {
    auto* label = new QLabel(this);
    label->setFixedWidth(shape.width);
    label->setAlignment(shape.alignment | Qt::AlignVCenter);
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    // Text such as "<b>" is shown as typed, not read as markup.
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    labels_.push_back(label);
  }
  // Takes up the spare width, keeping the panels at the left.
  layout->addStretch(1);
}

void StatusPanels::setPanelText(int index, const QString& text) {
  labels_.at(index)->setText(text);
}

QString StatusPanels::panelText(int index) const { return labels_.at(index)->text(); }

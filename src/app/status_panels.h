#ifndef MORVANE_APP_STATUS_PANELS_H
#define MORVANE_APP_STATUS_PANELS_H

#include <QFrame>
#include <QLabel>
#include <vector>

// A status bar made of fixed-width text panels, left to right. Each panel is
// a label, so its text reaches screen readers and accessibility clients.
class StatusPanels : public QFrame {
  Q_OBJECT
 public:
  struct Panel {
    int width;
    Qt::Alignment alignment;
  };
  StatusPanels(const std::vector<Panel>& panels, QWidget* parent = nullptr);

  // Requires: index < the number of panels.
  void setPanelText(int index, const QString& text);
  QString panelText(int index) const;
  QLabel* panel(int index) const { return labels_.at(index); }

 private:
  std::vector<QLabel*> labels_;
};

#endif

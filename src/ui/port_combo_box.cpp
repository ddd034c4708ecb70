#include "ui/port_combo_box.h"

#include <QSerialPortInfo>
#include <QSignalBlocker>

namespace panel::ui {
namespace {

constexpr int kFixedPortCount = 10;  // COM1 to COM10

}  // namespace

PortComboBox::PortComboBox(QWidget* parent, PortLister listPorts)
    : QComboBox(parent), listPorts(std::move(listPorts)) {
  setEditable(true);
  for (int n = 1; n <= kFixedPortCount; ++n) {
    addItem(QStringLiteral("COM%1").arg(n));
  }
}

QStringList PortComboBox::SystemPorts() {
  QStringList paths;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    paths << info.systemLocation();
  }
  paths.sort();
  return paths;
}

void PortComboBox::RefreshFoundPorts() {
  const QStringList found = listPorts();
  // Changing the items must not count as the operator changing the text.
  const QSignalBlocker blocker(this);
  const QString typed = currentText();
  while (count() > kFixedPortCount) {
    removeItem(count() - 1);
  }
  addItems(found);
  setEditText(typed);
}

void PortComboBox::showPopup() {
  RefreshFoundPorts();
  QComboBox::showPopup();
}

}  // namespace panel::ui

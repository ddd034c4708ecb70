// The port name box: "COM1" to "COM10", followed by the serial ports found on
// the machine, looked up again each time the list opens. The operator can
// also type any name.
#pragma once

#include <QComboBox>
#include <QStringList>
#include <functional>

namespace panel::ui {

class PortComboBox : public QComboBox {
 public:
  using PortLister = std::function<QStringList()>;

  // `listPorts` gives the device paths of the machine's serial ports.
  explicit PortComboBox(QWidget* parent, PortLister listPorts = SystemPorts);

  void showPopup() override;
  // Replaces the found ports after the fixed names, keeping the typed text.
  void RefreshFoundPorts();

  static QStringList SystemPorts();

 private:
  PortLister listPorts;
};

}  // namespace panel::ui

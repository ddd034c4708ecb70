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
  using PortDescriber = std::function<QString(const QString& path)>;

  // `listPorts` gives the device paths of the machine's serial ports, and
  // their stable names; `describe` what adapter a path leads to.
  explicit PortComboBox(QWidget* parent, PortLister listPorts = SystemPorts,
                        PortDescriber describe = SystemPortDescription);

  void showPopup() override;
  // Replaces the found ports after the fixed names, keeping the typed text.
  void RefreshFoundPorts();

  static QStringList SystemPorts();
  static QString SystemPortDescription(const QString& path);

  // What the list shows after an item's name, as the adapter's description.
  static constexpr int kDescriptionRole = Qt::UserRole + 1;

 private:
  PortLister listPorts;
  PortDescriber describe;
};

}  // namespace panel::ui

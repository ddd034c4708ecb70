#include "ui/port_combo_box.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileInfo>
#include <QStyledItemDelegate>
#include <QtGlobal>

#include <QSignalBlocker>
#include "comm/port_name.h"

#if defined(Q_OS_WIN)
#include "comm/win_ports.h"
#else
#include <QSerialPortInfo>
#endif

namespace panel::ui {
namespace {

constexpr int kFixedPortCount = 10;  // COM1 to COM10

// The open list shows each found port with its adapter's description; the
// item's text, which the port box takes, stays the bare name.
class DescribedPortDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QString description = index.data(PortComboBox::kDescriptionRole).toString();
    if (!description.isEmpty()) {
      option->text += QStringLiteral("  (%1)").arg(description);
    }
  }
};

}  // namespace

PortComboBox::PortComboBox(QWidget* parent, PortLister listPorts, PortDescriber describe)
    : QComboBox(parent), listPorts(std::move(listPorts)), describe(std::move(describe)) {
  setEditable(true);
  for (int n = 1; n <= kFixedPortCount; ++n) {
    addItem(QStringLiteral("COM%1").arg(n));
  }
  view()->setItemDelegate(new DescribedPortDelegate(view()));
}

#if defined(Q_OS_WIN)

// The present COM ports, by number, each described by its friendly name
// ("USB Serial Port (COM5)").
QStringList PortComboBox::SystemPorts() {
  QStringList names;
  for (const comm::SystemPort& port : comm::ListSystemPorts()) {
    names << port.name;
  }
  return names;
}

QString PortComboBox::SystemPortDescription(const QString& name) {
  const QString port = comm::ComPortOf(name);
  for (const comm::SystemPort& present : comm::ListSystemPorts()) {
    if (present.name == port) {
      return present.description;
    }
  }
  return {};
}

#else

QStringList PortComboBox::SystemPorts() {
  QStringList paths;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    paths << info.systemLocation();
  }
  paths.sort();
  // The adapters' stable names follow, so a port can be picked by what it is.
  const QDir stable(QString::fromLatin1(comm::kStablePortFolder));
  for (const QString& name : stable.entryList(QDir::System | QDir::Files, QDir::Name)) {
    paths << stable.filePath(name);
  }
  return paths;
}

QString PortComboBox::SystemPortDescription(const QString& path) {
  const QString device = QFileInfo(path).canonicalFilePath();
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    if (info.systemLocation() == device || info.systemLocation() == path) {
      QStringList parts;
      for (const QString& part : {info.manufacturer(), info.description(), info.serialNumber()}) {
        if (!part.isEmpty() && !parts.contains(part)) {
          parts << part;
        }
      }
      return parts.join(QStringLiteral(", "));
    }
  }
  return {};
}

#endif

void PortComboBox::RefreshFoundPorts() {
  const QStringList found = listPorts();
  // Changing the items must not count as the operator changing the text.
  const QSignalBlocker blocker(this);
  const QString typed = currentText();
  while (count() > kFixedPortCount) {
    removeItem(count() - 1);
  }
  for (const QString& path : found) {
    addItem(path);
    setItemData(count() - 1, describe(path), kDescriptionRole);
  }
  setEditText(typed);
}

void PortComboBox::showPopup() {
  RefreshFoundPorts();
  QComboBox::showPopup();
}

}  // namespace panel::ui

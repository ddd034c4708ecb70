// The parameter sets window: back up the controller's parameters to a file,
// compare a file with the controller item by item, and restore the items
// that differ after the operator confirms. Opened from the menu bar, made
// on opening and deleted on closing.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "session/panel_session.h"
#include "tools/parameter_sets/parameter_set_task.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace panel::tools {

class ParameterSetsWindow : public QWidget {
  Q_OBJECT

 public:
  enum Column { kItem, kRegister, kFileValue, kControllerValue, kResult, kColumnCount };

  ParameterSetsWindow(session::PanelSession& session, QWidget* parent = nullptr);

  // Ask for a file, then back up to it or compare with it.
  void ChooseBackupFile();
  void ChooseFileToCompare();
  // The same with the file given; false while a task runs.
  bool BackUpTo(const QString& path);
  bool CompareWith(const QString& path);
  // Compares the file last compared once more, asks, and writes the items
  // that differ.
  bool RestoreFromFile();

  const ParameterSetTask& Task() const { return task; }
  // The result column's text for an item as it stands.
  QString ResultText(const ItemRow& row) const;

  // Asked for a file to save to (true) or to open (false); empty: none.
  // Tests replace these so no modal dialog opens.
  std::function<QString(bool forSaving)> choosePath;
  // Asked before a restore writes; true: write.
  std::function<bool(const QString& question)> confirmRestore;
  // Told when a task ends without success, with the one line why.
  std::function<void(const QString& text)> showProblem;

  QPushButton* backupButton = nullptr;
  QPushButton* compareButton = nullptr;
  QPushButton* restoreButton = nullptr;
  QPushButton* cancelButton = nullptr;
  QLabel* fileLabel = nullptr;
  QLabel* statusLabel = nullptr;
  QProgressBar* progressBar = nullptr;
  QTableWidget* table = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ShowItems();
  void ShowStage();
  void ShowStatus(const QString& text);
  void AskToConfirm();
  void OnFinished(TaskOutcome outcome);
  QString OutcomeText(TaskOutcome outcome) const;
  QString StopText() const;
  void UpdateButtons();

  session::PanelSession& session;
  ParameterSetTask task;
  // The file last compared, which a restore writes from.
  QString comparedPath;
};

}  // namespace panel::tools

# The Qt headers that most of the window's sources include, parsed once per
# build flavour instead of once per source file: a Qt source spends more of
# its compile time reading Qt's headers than compiling its own code.
#
#   panel_qt_pch_target(NAME LIBS...)   a small target that builds the header
#   panel_use_qt_pch(TARGET NAME)       TARGET's sources start from it
#
# A target whose flags differ from NAME's (another Qt module, another
# optimisation level) still builds: the compiler then reads the headers as
# usual. One NAME serves the product's code and one the tests', because the
# tests are built with other flags.
set(PANEL_QT_PCH_HEADERS
  <QAction> <QApplication> <QByteArray> <QCheckBox> <QComboBox> <QCoreApplication>
  <QDateTime> <QDir> <QFile> <QHBoxLayout> <QLabel> <QLineEdit> <QMessageBox>
  <QObject> <QPushButton> <QString> <QStringList> <QTimer> <QVBoxLayout> <QWidget>)

function(panel_qt_pch_target name)
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  file(WRITE "${source}" "// The precompiled Qt headers are built with this empty source.\n")
  add_library(${name} OBJECT "${source}")
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_precompile_headers(${name} PRIVATE ${PANEL_QT_PCH_HEADERS})
endfunction()

function(panel_use_qt_pch target name)
  target_precompile_headers(${target} REUSE_FROM ${name})
endfunction()

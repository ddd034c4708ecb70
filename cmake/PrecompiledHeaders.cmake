# Headers that many sources include, parsed once per build flavour instead
# of once per source file: a Qt source spends more of its compile time
# reading Qt's headers than compiling its own code, and a test source much of
# its time reading GoogleTest's.
#
#   panel_qt_pch_target(NAME LIBS...)     a small target that builds the Qt headers
#   panel_gtest_pch_target(NAME LIBS...)  the same for GoogleTest and GoogleMock
#   panel_use_pch(TARGET NAME)            TARGET's sources start from NAME's headers
#
# A target must be built like NAME (the same Qt modules, the same
# optimisation, position-independent code or not): CMake asks the compiler
# to warn about a header it cannot use (-Winvalid-pch), and -Werror makes
# that an error. So one NAME serves the product's Qt code, one the tests'
# Qt code (other flags), and one the GoogleTest suites without Qt.
set(PANEL_QT_PCH_HEADERS
  <QAction> <QApplication> <QByteArray> <QCheckBox> <QComboBox> <QCoreApplication>
  <QDateTime> <QDir> <QFile> <QHBoxLayout> <QLabel> <QLineEdit> <QMessageBox>
  <QObject> <QPushButton> <QString> <QStringList> <QTimer> <QVBoxLayout> <QWidget>)

function(panel_pch_target name headers)
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  file(WRITE "${source}" "// The precompiled headers are built with this empty source.\n")
  add_library(${name} OBJECT "${source}")
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

function(panel_qt_pch_target name)
  panel_pch_target(${name} "${PANEL_QT_PCH_HEADERS}" ${ARGN})
endfunction()

function(panel_gtest_pch_target name)
  panel_pch_target(${name} "<gtest/gtest.h>;<gmock/gmock.h>" ${ARGN})
endfunction()

function(panel_use_pch target name)
  target_precompile_headers(${target} REUSE_FROM ${name})
endfunction()

// The window system, started for the window: with no display to show it on,
// one clear line and exit status 1, instead of Qt's platform messages and
// an abort.
#pragma once

#include <QApplication>
#include <memory>

namespace panel::app {

inline constexpr char kNoDisplayLine[] =
    "no display: the window needs an X11 or Wayland display; the commands --find, --backup, "
    "--compare, --restore work without one";
inline constexpr int kExitNoDisplay = 1;

// The application with its window system; when none can be started, prints
// kNoDisplayLine on standard error and exits with kExitNoDisplay. What Qt
// says while starting is held back, and told as usual once it has started.
std::unique_ptr<QApplication> StartWindowSystem(int& argc, char** argv);

}  // namespace panel::app

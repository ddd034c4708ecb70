"""Fails when a layer of the panel reaches above itself.

Every folder under src/ may include the project headers of the folders
listed for it below and no others, and the Qt modules listed for it. The
core below the view (text_forms, view, link, values) uses no Qt at all; the
line and the session use Qt Core (and the serial port and network modules)
but never a widget; nothing below the window reads what a widget holds.

    check_layers.py SOURCE_DIR QT_HEADER_DIR
"""

import pathlib
import re
import sys

# Folder -> the project folders its files may include.
LAYERS = {
    "text_forms": {"text_forms"},
    "view": {"view"},
    "link": {"link", "text_forms"},
    "values": {"values", "link", "text_forms", "view"},
    # The Windows build's words for the system's errors and file names.
    "win32": {"win32"},
    "comm": {"comm", "text_forms", "win32"},
    "files": {"files", "win32"},
    "box_text": {"box_text"},
    "pictures": {"pictures"},
    # One line and its stations: the scheduler the panel, the gateway and
    # the finder share.
    "bus": {"bus", "comm", "link", "text_forms"},
    "session": {"session", "bus", "comm", "link", "values", "text_forms", "view"},
    "tools": {"tools", "session", "bus", "comm", "files", "box_text", "pictures", "link",
              "values", "text_forms", "view", "win32"},
    # The gateway runs the core without a window or a tool: the session's
    # words for events, no widget.
    "gateway": {"gateway", "session", "bus", "comm", "link", "values", "text_forms", "view"},
    "ui": {"ui", "tools", "session", "bus", "comm", "files", "box_text", "pictures", "link",
           "values", "text_forms", "view"},
    "app": {"app", "ui", "tools", "session", "bus", "comm", "files", "box_text", "pictures",
            "link", "values", "text_forms", "view"},
}

# Folder -> the Qt modules its files may include; None: any.
QT_MODULES = {
    "text_forms": set(),
    "view": set(),
    "link": set(),
    "values": set(),
    "comm": {"QtCore", "QtSerialPort", "QtNetwork"},
    "bus": {"QtCore"},
    "files": {"QtCore"},
    "win32": {"QtCore"},
    "box_text": None,
    "pictures": {"QtCore", "QtGui"},
    "session": {"QtCore", "QtSerialPort", "QtNetwork"},
    "gateway": {"QtCore", "QtSerialPort", "QtNetwork"},
    "tools": None,
    "ui": None,
    "app": None,
}

# What reading a widget looks like: the core holds its own state instead.
WIDGET_READS = re.compile(r"\b(currentText|isChecked|checkState|currentIndex)\s*\(\s*\)")
CORE = {"text_forms", "view", "link", "values", "comm", "bus", "files", "session", "gateway",
        "win32"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)


def qt_module(header, qt_headers):
    """The Qt module of an included Qt header ("QtWidgets" for <QComboBox>),
    or None for a header that is not Qt's."""
    if header.startswith("Qt") and "/" in header:
        return header.split("/", 1)[0]
    if not re.fullmatch(r"Q\w+", header):
        return None
    found = sorted(qt_headers.glob(f"Qt*/{header}"))
    return found[0].parent.name if found else None


def main():
    src = pathlib.Path(sys.argv[1])
    qt_headers = pathlib.Path(sys.argv[2])
    problems = []
    checked = 0
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".h", ".cpp"}:
            continue
        layer = path.relative_to(src).parts[0]
        if layer not in LAYERS:
            problems.append(f"{path}: a folder the layer check does not know")
            continue
        checked += 1
        text = path.read_text(encoding="utf-8")
        for kind, header in INCLUDE.findall(text):
            top = header.split("/", 1)[0]
            if kind == '"' and "/" in header and top in LAYERS and top not in LAYERS[layer]:
                problems.append(f"{path}: {layer} includes {header}")
            allowed_qt = QT_MODULES[layer]
            module = qt_module(header, qt_headers) if kind == "<" else None
            if module is not None and allowed_qt is not None and module not in allowed_qt:
                problems.append(f"{path}: {layer} includes {header} ({module})")
        if layer in CORE:
            for match in WIDGET_READS.finditer(text):
                line = text.count("\n", 0, match.start()) + 1
                problems.append(f"{path}:{line}: {layer} reads a widget ({match.group(1)}())")
    for problem in problems:
        print(problem)
    if checked == 0:
        print("no source files found")
        return 1
    print(f"{checked} files keep to their layers" if not problems else
          f"{len(problems)} reaches above a layer")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

"""Puts the English of english.py into rq_modbus_en.ts for every text
lupdate found; lists the texts that have none yet.

    /usr/lib/qt6/bin/lupdate -no-obsolete -locations none -source-language zh_CN \
        -target-language en src -ts i18n/rq_modbus_en.ts
    python3 i18n/fill_translations.py i18n/rq_modbus_en.ts
"""

import os
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from english import ENGLISH  # noqa: E402


def main():
    path = sys.argv[1]
    tree = ET.parse(path)
    missing = []
    for message in tree.getroot().iter("message"):
        source = message.findtext("source")
        translation = message.find("translation")
        if source in ENGLISH:
            translation.text = ENGLISH[source]
            translation.attrib.pop("type", None)
        else:
            missing.append(source)
    with open(path, "wb") as out:
        out.write(b'<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE TS>\n')
        tree.write(out, encoding="utf-8", xml_declaration=False)
        out.write(b"\n")
    for source in missing:
        print("no English yet:", repr(source))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())

"""Fails when a text the panel shows has no English translation.

Scans the sources with lupdate into a scratch file, exactly as the build's
update_translations target does, and checks that every text found there
has a finished, non-empty translation in the committed i18n/rq_modbus_en.ts.

    check_translations.py LUPDATE SOURCE_DIR TS_FILE
"""

import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET


def messages(path):
    """{(context, source): translation or None when unfinished/missing}"""
    found = {}
    for context in ET.parse(path).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            source = message.findtext("source")
            translation = message.find("translation")
            done = (translation is not None and translation.get("type") is None
                    and (translation.text or "").strip())
            found[(name, source)] = translation.text if done else None
    return found


def main():
    lupdate, source_dir, ts_file = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as scratch:
        fresh = os.path.join(scratch, "fresh.ts")
        subprocess.run([lupdate, "-no-obsolete", "-locations", "none", "-source-language",
                        "zh_CN", "-target-language", "en", source_dir, "-ts", fresh],
                       check=True, stdout=subprocess.DEVNULL)
        wanted = messages(fresh)
    have = messages(ts_file)
    missing = [key for key in wanted if not have.get(key)]
    for context, source in missing:
        print(f"no English for [{context}] {source!r}")
    if not wanted:
        print("lupdate found no texts at all")
        return 1
    print(f"{len(wanted) - len(missing)} of {len(wanted)} texts have their English")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())

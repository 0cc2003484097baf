#!/usr/bin/env python3
"""Writes the licences of the third-party code inside the Qt DLLs that the Windows package
ships, as qtbase's own qt_attribution.json files list it, read from the source archive.

    qt-third-party-licences.py QTBASE_ARCHIVE OUTPUT_FILE
"""
import json
import posixpath
import sys
import tarfile

# Folders whose parts the shipped DLLs do not hold: other systems' code, modules and
# features that are off (D-Bus, Vulkan), and Qt Test, which only the test programs use.
NOT_SHIPPED_FOLDERS = tuple(f"src/{folder}/" for folder in (
    "3rdparty/VulkanMemoryAllocator", "3rdparty/android", "3rdparty/forkfd", "3rdparty/gradle",
    "3rdparty/pixman", "3rdparty/wasm", "3rdparty/xcb", "corelib/kernel", "dbus", "gui/vulkan",
    "plugins/platforms/cocoa", "testlib"))


def main(archive, output):
    files = {}
    with tarfile.open(archive) as tar:
        for member in tar:
            if not member.isfile() or member.size > 200_000:
                continue
            # The archive's top folder differs between Debian's and Qt's archives.
            path = member.name.split("/", 1)[-1]
            if path.startswith("src/"):
                files[path] = tar.extractfile(member).read()

    entries = []
    for path in sorted(p for p in files if p.endswith("/qt_attribution.json")):
        folder = posixpath.dirname(path)
        if (folder + "/").startswith(NOT_SHIPPED_FOLDERS):
            continue
        # Some of Qt's files keep line breaks inside their strings.
        data = json.loads(files[path].decode("utf-8"), strict=False)
        entries += [(folder, entry) for entry in (data if isinstance(data, list) else [data])]

    with open(output, "w", encoding="utf-8") as out:
        out.write("Third-party code inside the Qt 6.4.2 DLLs and plugins of this package, as Qt's\n"
                  "source lists it (qt_attribution.json in qtbase), with each licence text.\n")
        for folder, entry in entries:
            out.write("\n" + "=" * 78 + "\n")
            name = f"{entry.get('Name', entry['Id'])} {entry.get('Version', '')}"
            out.write(name.rstrip() + "\n")
            out.write(f"Used: {' '.join(entry.get('QtUsage', '').split())}\n")
            out.write(f"Source: qtbase/{folder}\n")
            out.write(f"Licence: {entry.get('License', 'public domain')}\n")
            copyright_text = entry.get("Copyright", "")
            if isinstance(copyright_text, list):
                copyright_text = "\n".join(copyright_text)
            if entry.get("CopyrightFile"):
                copyright_text = read(files, folder, entry["CopyrightFile"])
            if copyright_text.strip():
                out.write(copyright_text.strip() + "\n")
            licences = entry.get("LicenseFiles") or [entry.get("LicenseFile")]
            for licence in filter(None, licences):
                out.write(f"\n--- {posixpath.basename(licence)}\n\n")
                out.write(read(files, folder, licence).strip() + "\n")


def read(files, folder, name):
    path = posixpath.normpath(posixpath.join(folder, name))
    if path not in files:
        sys.exit(f"qt-third-party-licences: {path} is not in the archive")
    return files[path].decode("utf-8", errors="replace")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])

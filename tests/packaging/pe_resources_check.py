"""Checks the version information and application manifests of Windows
programs and libraries, read back from the PE files.

    pe_resources_check.py VERSION FILE[:console|:desktop] ...

Every FILE must carry a version resource whose fixed and string versions are
VERSION and whose OriginalFilename is the file's own name, with a product name
and a file description. FILE:console and FILE:desktop must also carry an
application manifest: long paths, DPI awareness (per monitor for the desktop
program) and, for the desktop program, common controls 6. Exits 1 and names
each fault otherwise.
"""
import os
import sys
import xml.etree.ElementTree as ET

import pefile

RT_VERSION = 16
RT_MANIFEST = 24
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


def resource_data(pe, type_id):
    """The bytes of every resource of one type, in the file's order."""
    found = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != type_id:
            continue
        for name in entry.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                found.append(pe.get_data(data.OffsetToData, data.Size))
    return found


def version_faults(pe, path, version):
    faults = []
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        return ["no version information"]
    fixed = pe.VS_FIXEDFILEINFO[0]
    parts = [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
             fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF]
    want = [int(p) for p in version.split(".")] + [0] * (4 - len(version.split(".")))
    if parts != want:
        faults.append(f"fixed file version {parts}, not {want}")
    strings = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    for key, expected in [("FileVersion", version), ("ProductVersion", version),
                          ("OriginalFilename", os.path.basename(path))]:
        if strings.get(key) != expected:
            faults.append(f"{key} is {strings.get(key)!r}, not {expected!r}")
    for key in ["ProductName", "FileDescription"]:
        if not strings.get(key):
            faults.append(f"no {key}")
    return faults


def manifest_faults(pe, kind):
    manifests = resource_data(pe, RT_MANIFEST)
    if len(manifests) != 1:
        return [f"{len(manifests)} application manifests, not 1"]
    try:
        root = ET.fromstring(manifests[0])
    except ET.ParseError as error:
        return [f"the manifest is no XML: {error}"]
    faults = []

    def text_of(tag):
        node = next(root.iter(tag), None)
        return None if node is None else (node.text or "").strip()

    if text_of(SETTINGS_2016 + "longPathAware") != "true":
        faults.append("not longPathAware")
    dpi_aware = text_of(SETTINGS_2005 + "dpiAware")
    if kind == "desktop":
        if dpi_aware != "true/pm":
            faults.append(f"dpiAware is {dpi_aware!r}, not per monitor")
        awareness = (text_of(SETTINGS_2016 + "dpiAwareness") or "").replace(" ", "").split(",")
        if awareness[:1] != ["PerMonitorV2"]:
            faults.append(f"dpiAwareness is {awareness}, not PerMonitorV2 first")
        controls = [a for a in root.iter(ASM_V1 + "assemblyIdentity")
                    if a.get("name") == "Microsoft.Windows.Common-Controls"]
        if not controls or not controls[0].get("version", "").startswith("6."):
            faults.append("no dependency on common controls 6")
    elif dpi_aware not in ("true", "true/pm"):
        faults.append(f"dpiAware is {dpi_aware!r}")
    return faults


def main(argv):
    version = argv[1]
    failed = False
    for spec in argv[2:]:
        path, _, kind = spec.partition(":")
        pe = pefile.PE(path, fast_load=False)
        faults = version_faults(pe, path, version)
        if kind:
            faults += manifest_faults(pe, kind)
        elif resource_data(pe, RT_MANIFEST):
            faults.append("a library with an application manifest")
        for fault in faults:
            print(f"{path}: {fault}", file=sys.stderr)
        failed = failed or bool(faults)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

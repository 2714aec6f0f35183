#!/usr/bin/env python3
# tests/fmu/bad_archives.py: writes the broken FMUs an importer must refuse without harm.
#
# Usage: bad_archives.py OUT_DIR TANK2_STAGE TANK3_STAGE
# TANK2_STAGE and TANK3_STAGE are the staging folders of tank2.fmu and tank3.fmu (their
# modelDescription.xml and binaries/), so that every archive but the broken part is a good FMU.
#
#   not_a_zip.fmu  a text file
#   dotdot.fmu     tank2.fmu plus an entry ../escape.txt
#   absolute.fmu   tank2.fmu plus an entry /tmp/zup-absolute.txt
#   no_binary.fmu  tank3's modelDescription.xml alone: no binaries/x86_64-linux/tank3.so
#   bad_xml.fmu    a modelDescription.xml whose fault is on line 7 (</ScalarVariabel> closes
#                  <ScalarVariable>), with tank2's binaries
#   no_xml.fmu     tank2's binaries without modelDescription.xml
import os
import sys
import zipfile

BAD_XML = """<?xml version="1.0" encoding="UTF-8"?>
<fmiModelDescription fmiVersion="2.0" modelName="bad_xml" guid="{6c1b7e2a-tank-0002-zup-test-fmu}">
  <CoSimulation modelIdentifier="tank2"/>
  <ModelVariables>
    <ScalarVariable name="level" valueReference="3" causality="output">
      <Real/>
    </ScalarVariabel>
  </ModelVariables>
</fmiModelDescription>
"""
BAD_XML_LINE = 7
assert BAD_XML.splitlines()[BAD_XML_LINE - 1].strip() == "</ScalarVariabel>"


def binaries(stage):
    """(name in the archive, path on disk) of every file under stage/binaries."""
    found = []
    for folder, _, files in os.walk(os.path.join(stage, "binaries")):
        for name in sorted(files):
            path = os.path.join(folder, name)
            found.append((os.path.relpath(path, stage).replace(os.sep, "/"), path))
    return found


def description(stage):
    with open(os.path.join(stage, "modelDescription.xml"), "rb") as f:
        return f.read()


def write(path, entries):
    """entries: (name, bytes); names are stored exactly as given, '..' and leading '/' included."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = 0o644 << 16
            archive.writestr(info, data)
    # ZipInfo keeps a leading '/' and '..' as they are; make sure no later Python changes that.
    with zipfile.ZipFile(path) as archive:
        assert [i.filename for i in archive.infolist()] == [name for name, _ in entries], path


def main():
    out, tank2, tank3 = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    tank2_binaries = [(name, open(path, "rb").read()) for name, path in binaries(tank2)]
    good2 = [("modelDescription.xml", description(tank2))] + tank2_binaries

    with open(os.path.join(out, "not_a_zip.fmu"), "w") as f:
        f.write("This is a text file, not a zip archive.\n")
    # The bad entry sits between good ones, so an importer that unpacks as it reads meets it midway.
    write(os.path.join(out, "dotdot.fmu"), good2[:1] + [("../escape.txt", b"escaped\n")] + good2[1:])
    write(os.path.join(out, "absolute.fmu"), good2[:1] + [("/tmp/zup-absolute.txt", b"escaped\n")] + good2[1:])
    write(os.path.join(out, "no_binary.fmu"), [("modelDescription.xml", description(tank3))])
    write(os.path.join(out, "bad_xml.fmu"), [("modelDescription.xml", BAD_XML.encode())] + tank2_binaries)
    write(os.path.join(out, "no_xml.fmu"), tank2_binaries)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes a component's launch file "TessaronLaunch".

The file is a run of NUL-terminated text fields read strictly in order; numbers
and flags are decimal text. Fields that only newer format versions carry are
written only when --format-version asks for them, so older layouts can be made
for tests as well.

Example:
  make-launch-file.py --out gu/TessaronLaunch --class tessaron.gu.GuMain \
      --app-name SampleApp --classpath tessaron-gu.jar \
      --compat-class tessaron.gu.GuCompatibility
Arguments that begin with "-" are given in the --name=value form:
  --extra-arg=--verbose --jvm-option=-Dx=1
"""

import argparse
import os
import sys

# The launcher reads strings into 1024-byte buffers and numbers into 40-byte
# ones and cuts a field that reaches size - 1 characters, which would shift
# every later field: so at most 1022 and 38 characters.
STRING_LIMIT = 1022
NUMBER_LIMIT = 38


def text_field(value, label):
    data = value.encode("utf-8")
    if b"\0" in data:
        raise ValueError(f"{label}: a field cannot hold a NUL byte")
    if len(data) > STRING_LIMIT:
        raise ValueError(f"{label}: {len(data)} bytes, at most {STRING_LIMIT} fit")
    return data + b"\0"


def number_field(value, label):
    data = str(value).encode("ascii")
    if len(data) > NUMBER_LIMIT:
        raise ValueError(f"{label}: number too long")
    return data + b"\0"


def flag_field(value, label):
    return number_field(1 if value else 0, label)


def build(opts):
    v = opts.format_version
    out = bytearray()
    out += number_field(v, "LaunchFile VER")
    out += text_field(opts.main_class, "Class")
    out += text_field(opts.class_on_update if opts.class_on_update is not None else opts.main_class,
                      "Class OnUpdate")
    out += text_field(opts.app_name, "App Name")
    out += text_field(opts.icns, "OS ICNS")
    out += flag_field(opts.url_required, "URL Required")
    out += number_field(opts.jvm_mem, "jvmMem (old)")
    out += number_field(opts.jvm_stack, "jvmStack (old)")
    out += number_field(len(opts.classpath), "Classpath Count")
    for entry in opts.classpath:
        out += text_field(entry, "Classpath Entry")
    out += number_field(len(opts.extra_arg), "Extra Args Count")
    for arg in opts.extra_arg:
        out += text_field(arg, "Extra Args Entry")
    if v >= 3:
        out += text_field(opts.compat_class, "Main Class JRECompatibility")
    if v >= 4:
        out += text_field(opts.post_install_class, "Main Class PostInstall")
        out += text_field(opts.pre_uninstall_class, "Main Class PreUninstall")
    if v >= 5:
        out += number_field(len(opts.jvm_option), "App JVM Option Count")
        for option in opts.jvm_option:
            out += text_field(option, "App JVM Option Entry")
    if v >= 6:
        out += flag_field(opts.must_fork, "Must Fork")
    return bytes(out)


def main(argv):
    p = argparse.ArgumentParser(description="Write a TessaronLaunch file.")
    p.add_argument("--out", required=True, help="path of the launch file to write")
    p.add_argument("--format-version", type=int, default=6)
    p.add_argument("--class", dest="main_class", required=True, help="main class")
    p.add_argument("--class-on-update", default=None, help="defaults to the main class")
    p.add_argument("--app-name", default="", help="name of the executable the runtime's java is copied to")
    p.add_argument("--icns", default="")
    p.add_argument("--url-required", type=int, default=0)
    p.add_argument("--jvm-mem", type=int, default=0, help="maximum heap in MB, 0 for none")
    p.add_argument("--jvm-stack", type=int, default=0, help="initial heap in MB, 0 for none")
    p.add_argument("--classpath", action="append", default=[], help="class path entry relative to the component folder")
    p.add_argument("--extra-arg", action="append", default=[], help="argument for the main class")
    p.add_argument("--compat-class", default="", help="class that exits with 72 on a suitable runtime")
    p.add_argument("--post-install-class", default="")
    p.add_argument("--pre-uninstall-class", default="")
    p.add_argument("--jvm-option", action="append", default=[], help="JVM option for the application")
    p.add_argument("--must-fork", type=int, default=0)
    opts = p.parse_args(argv)
    try:
        data = build(opts)
    except ValueError as e:
        print(f"make-launch-file: {e}", file=sys.stderr)
        return 2
    tmp = opts.out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, opts.out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

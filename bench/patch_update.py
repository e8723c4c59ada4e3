#!/usr/bin/env python3
"""The bytes of a full and a patch update of a real application.

usage: bench/patch_update.py [BUILD_DIR] [JAR]

Stages JabRef as tests/realapps/jabref.toml names it (Debian package jabref: its jars from
/usr/share/java, links resolved), publishes it as version 1, changes one jar (JAR, default
lib/jabref.jar: rewritten with one entry added, as a rebuilt jar of a new release differs),
and publishes version 2 into the same update folder, which writes the patch from version 1.
Prints the sizes of the full archive, the patch, and the changed jar alone as publish
compresses it (a signed archive holding only that jar). Then the sample GU, with version 1
installed, updates against a local server on 127.0.0.1, and its log lines about the
download and install are printed.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
changed_jar = sys.argv[2] if len(sys.argv) > 2 else "lib/jabref.jar"
source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
pack = os.path.join(build, "bin/tessaron-pack")
java = os.path.join(build, "java/runtime/bin/java")


def run(*args):
    return subprocess.run(list(args), check=True, capture_output=True, text=True).stdout


def stage(app):
    config = open(os.path.join(source, "tests/realapps/jabref.toml")).read()
    launch = config[config.index("[app.launch]"):]
    class_path = re.findall(r'"(lib/[^"]+\.jar)"', launch[launch.index("class_path"):])
    missing = []
    for rel in class_path + ["lib/libreoffice.jar", "lib/unoloader.jar"]:
        os.makedirs(os.path.dirname(os.path.join(app, rel)), exist_ok=True)
        jar = os.path.join("/usr/share/java", os.path.basename(rel))
        if os.path.exists(jar):
            shutil.copyfile(jar, os.path.join(app, rel))
        else:
            missing.append(os.path.basename(rel))
    if missing:
        print("not installed here, left out: " + ", ".join(missing))
    class_path = [rel for rel in class_path if os.path.basename(rel) not in missing]
    args = [pack, "launch-file", "--out", os.path.join(app, "TessaronLaunch"), "--app-name", "JabRef",
            "--class", "net.sf.jabref.JabRefMain"]
    for rel in class_path:
        args += ["--classpath", rel]
    run(*args)


def change(jar):
    """Rewrites jar with one more entry: a new build of it."""
    fresh = jar + ".new"
    with zipfile.ZipFile(jar) as old, zipfile.ZipFile(fresh, "w", zipfile.ZIP_DEFLATED) as new:
        for item in old.infolist():
            new.writestr(item, old.read(item.filename))
        new.writestr("META-INF/release-2.txt", "version 2\n")
    os.replace(fresh, jar)


def size(path):
    return os.path.getsize(path)


def update_with_gu(tmp, www, v1, key_hex):
    master = os.path.join(tmp, "Tessaron-JabRef")
    own = os.path.join(master, "Tessaron-Tessaron-00000000001-complete")
    shutil.copytree(os.path.join(build, "java/gu"), own)
    shutil.copytree(v1, os.path.join(master, "Tessaron-JabRef-00000000001-complete"))
    os.chmod(master, 0o755)
    port_file = os.path.join(tmp, "port")
    server = subprocess.Popen([sys.executable, os.path.join(source, "tests/net/http_server.py"), www, port_file,
                               os.path.join(tmp, "requests.log")])
    try:
        while not os.path.exists(port_file):
            time.sleep(0.05)
        url = "http://127.0.0.1:%s/" % open(port_file).read().strip()
        props = os.path.join(own, "TSLaunchProperties-bench")
        fields = ["tsstat_app_name", "JabRef", "tsstat_app_dir", own, "tsstat_update_url", url,
                  "tsstat_tssig_public_key", key_hex]
        with open(props, "wb") as f:
            f.write("\0".join(fields).encode())
        env = dict(os.environ, http_proxy="", HTTP_PROXY="", all_proxy="")
        env.pop("DISPLAY", None)
        # The start waits for the update, so the application starts only after it.
        p = subprocess.Popen([java, "-Dtessaron.gu.startBoundMs=120000", "-cp",
                              os.path.join(own, "tessaron-gu.jar") + ":" + os.path.join(own, "lib/xz.jar"),
                              "tessaron.gu.GuMain", props],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)
        started = time.monotonic()
        for line in p.stdout:
            if re.search(r"\[GU\] Update: (downloaded|installed|the patch)", line):
                print("%6.0f ms  %s" % ((time.monotonic() - started) * 1000, line.rstrip()))
            if "[GU] Update: installed version" in line or "REFUSED" in line:
                break
        p.kill()
        p.wait()
    finally:
        server.terminate()
        server.wait()


with tempfile.TemporaryDirectory() as tmp:
    key = os.path.join(tmp, "vendor.key")
    key_hex = run(pack, "keygen", key).strip()
    www = os.path.join(tmp, "www")
    v1, v2 = os.path.join(tmp, "v1"), os.path.join(tmp, "v2")
    stage(v1)
    shutil.copytree(v1, v2)
    change(os.path.join(v2, changed_jar))
    run(pack, "publish", "--name", "JabRef", "--version", "1", "--from", v1, "--key", key, "--out", www)
    said = run(pack, "publish", "--name", "JabRef", "--version", "2", "--from", v2, "--key", key, "--out", www)
    alone = os.path.join(tmp, "alone")
    os.makedirs(os.path.join(alone, os.path.dirname(changed_jar)))
    shutil.copyfile(os.path.join(v2, changed_jar), os.path.join(alone, changed_jar))
    run(pack, "archive", alone, os.path.join(tmp, "alone.p2.l2"), "--key", key)
    full = size(os.path.join(www, "Tessaron-JabRef-00000000002-archive.p2.l2"))
    patch = size(os.path.join(www, "Tessaron-JabRef-00000000001-to-00000000002-patch.p2.l2"))
    jar = size(os.path.join(tmp, "alone.p2.l2"))
    metadata = size(os.path.join(www, "Tessaron-JabRef-update.p2"))
    files = sum(len(names) for _, _, names in os.walk(v2))
    print(said.rstrip())
    print("application: %d files, %d bytes" % (files, sum(size(os.path.join(d, n))
                                                          for d, _, names in os.walk(v2) for n in names)))
    print("changed %s: %d bytes; alone in a signed archive: %d bytes" % (changed_jar, size(os.path.join(v2, changed_jar)), jar))
    print("full update: %d bytes (archive) + %d (metadata)" % (full, metadata))
    print("patch update: %d bytes (patch) + %d (metadata): %.3fx the changed jar's archive, %.1f%% of the full"
          % (patch, metadata, patch / jar, 100.0 * patch / full))
    update_with_gu(tmp, www, v1, key_hex)

#!/usr/bin/env python3
"""What the sample GU's update check adds to a start.

usage: bench/gu_update_check.py [BUILD_DIR] [RUNS]

Starts the sample GU on the jlink runtime against an installed sample application,
RUNS times (default 5) for each update URL: none, a local server with nothing newer (its
signed update metadata names the installed version),
a port where nothing listens, a server that never answers, and a server with nothing
newer when the start does not wait for the check at all (startBoundMs=0). Prints the median and
the range of the time from the GU's process start to its "Started App" line, and the
difference to the run without an update URL.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
java = os.path.join(build, "java/runtime/bin/java")
gu = os.path.join(build, "java/gu")

with tempfile.TemporaryDirectory() as tmp:
    key = os.path.join(tmp, "vendor.key")
    key_hex = subprocess.run([os.path.join(build, "bin/tessaron-pack"), "keygen", key], check=True,
                             capture_output=True, text=True).stdout.strip()
    master = os.path.join(tmp, "Tessaron-App")
    own = os.path.join(master, "Tessaron-Tessaron-00000000001-complete")
    shutil.copytree(gu, own)
    shutil.copytree(os.path.join(build, "java/app"), os.path.join(master, "Tessaron-App-00000000001-complete"))
    os.chmod(master, 0o755)
    www = os.path.join(tmp, "www")
    os.makedirs(www)
    # Version 1, installed already, as publish writes it: the signed metadata the check reads.
    subprocess.run([os.path.join(build, "bin/tessaron-pack"), "publish", "--name", "App", "--version", "1", "--from",
                    os.path.join(build, "java/app"), "--key", key, "--out", www], check=True, capture_output=True)
    port_file = os.path.join(tmp, "port")
    server = subprocess.Popen([sys.executable, os.path.join(source, "tests/net/http_server.py"), www, port_file,
                               os.path.join(tmp, "requests.log")])
    try:
        while not os.path.exists(port_file):
            time.sleep(0.05)
        port = open(port_file).read().strip()
        up = "http://127.0.0.1:%s/" % port
        cases = [("no update URL", "", []),
                 ("server up, nothing newer", up, []),
                 ("server down (connection refused)", "http://127.0.0.1:1/", []),
                 ("server never answers", "http://127.0.0.1:%s/stall/" % port, []),
                 ("server up, startBoundMs=0", up, ["-Dtessaron.gu.startBoundMs=0"])]
        env = dict(os.environ, TESSARON_SAMPLE_HEADLESS="1", http_proxy="", HTTP_PROXY="", all_proxy="")
        baseline = None
        for name, url, options in cases:
            props = os.path.join(own, "TSLaunchProperties-bench")
            fields = ["tsstat_app_name", "App", "tsstat_app_dir", own, "tsstat_update_url", url or "\x04",
                      "tsstat_tssig_public_key", key_hex]
            with open(props, "wb") as f:
                f.write("\0".join(fields).encode())
            times = []
            for _ in range(runs):
                start = time.monotonic()
                p = subprocess.Popen([java] + options + ["-cp", os.path.join(own, "tessaron-gu.jar") + ":" +
                                      os.path.join(own, "lib/xz.jar"), "tessaron.gu.GuMain", props],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)
                for line in p.stdout:
                    if line.startswith("[GU] Started App"):
                        times.append((time.monotonic() - start) * 1000)
                        break
                p.kill()
                p.wait()
            median = statistics.median(times)
            if baseline is None:
                baseline = median
            print("%-34s start after %6.0f ms (min %5.0f, max %5.0f); the check adds %+6.0f ms"
                  % (name, median, min(times), max(times), median - baseline))
    finally:
        server.terminate()
        server.wait()

// tessaron-pack: the vendor's tool to make signing keys, pack component
// archives, build installers and inspect them.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "archive_writer.h"
#include "readback.h"
#include "keys.h"
#include "publish.h"
#include "wrapper.h"

namespace {

const char kUsage[] =
    "usage:\n"
    "  tessaron-pack keygen PRIVATE_KEY_FILE\n"
    "      Makes a 4096-bit RSA key; prints the public key text for installers.\n"
    "  tessaron-pack archive FOLDER OUTPUT.p2.l2 [--key PRIVATE_KEY_FILE]\n"
    "      Packs a folder as a (signed) LZMA-compressed component archive.\n"
    "  tessaron-pack wrapper --out FILE --app-name NAME [options]\n"
    "      Builds an installer. Options:\n"
    "        --stub FILE --lzma64 FILE       (default: next to tessaron-pack)\n"
    "        --app-version V --app DIR       embedded application (offline installer);\n"
    "                                        without them and with --update-url, a\n"
    "                                        launcher-only installer whose GU fetches it\n"
    "        --gu-version V --gu DIR         the DedarurAvuzuvo\n"
    "        --jre-name NAME                 runtime name (the jre_name parameter)\n"
    "        --jre-version V --jre DIR       embedded runtime\n"
    "        --splash PNG --key PRIVATE_KEY_FILE\n"
    "        --install-type perm_user|perm_all|temp   --silent-param TEXT\n"
    "        --java-version N   --update-url URL|D   --can-override-splash 0|1\n"
    "        --min-splash-ms MS   --param NAME=VALUE (repeatable)\n"
    "  tessaron-pack publish --name NAME --version V --from DIR --key KEY --out FOLDER\n"
    "      Writes Tessaron-NAME-V-archive.p2.l2 and then Tessaron-NAME-version.txt\n"
    "      into FOLDER, the update URL's folder on a web server.\n"
    "  tessaron-pack publish-keys --key KEY --out FOLDER PUBLIC_KEY_TEXT...\n"
    "      Writes the signed list of keys that clients trust besides their own.\n"
    "  tessaron-pack inspect FILE [--verify]\n"
    "      Prints an installer's header, records and parameters; --verify checks\n"
    "      every component archive's signature.\n";

// The directory this program lives in, for the default stub and LZMA tool.
std::string ownFolder() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  std::string path(buf);
  return path.substr(0, path.rfind('/'));
}

int fail(const std::string& message) {
  fprintf(stderr, "tessaron-pack: %s\n", message.c_str());
  return 1;
}

int keygen(const std::vector<std::string>& args) {
  if (args.size() != 1) return fail("keygen takes one file name\n" + std::string(kUsage));
  std::string hex, error;
  if (!pack::generateKeyPair(args[0], &hex, &error)) return fail(error);
  printf("%s\n", hex.c_str());
  return 0;
}

int archive(const std::vector<std::string>& args) {
  std::string key;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--key" && i + 1 < args.size())
      key = args[++i];
    else
      positional.push_back(args[i]);
  }
  if (positional.size() != 2) return fail("archive takes a folder and an output file\n" + std::string(kUsage));
  std::string error;
  if (!pack::buildComponentArchive(positional[0], key, positional[1], &error)) return fail(error);
  return 0;
}

int wrapper(const std::vector<std::string>& args) {
  pack::WrapperSettings settings;
  settings.stub = ownFolder() + "/tessaron";
  settings.lzma64 = ownFolder() + "/lzma64";
  struct Option {
    const char* name;
    std::string* target;
  } options[] = {{"--out", &settings.output},
                 {"--stub", &settings.stub},
                 {"--lzma64", &settings.lzma64},
                 {"--app-name", &settings.appName},
                 {"--app-version", &settings.appVersion},
                 {"--app", &settings.appFolder},
                 {"--gu-version", &settings.guVersion},
                 {"--gu", &settings.guFolder},
                 {"--jre-name", &settings.jreName},
                 {"--jre-version", &settings.jreVersion},
                 {"--jre", &settings.jreFolder},
                 {"--splash", &settings.splashPng},
                 {"--key", &settings.privateKey},
                 {"--install-type", &settings.installType},
                 {"--silent-param", &settings.silentParameter},
                 {"--java-version", &settings.requiredJavaVersion},
                 {"--update-url", &settings.updateUrl},
                 {"--can-override-splash", &settings.canOverrideSplash},
                 {"--min-splash-ms", &settings.minSplashMs}};
  for (size_t i = 0; i < args.size(); ++i) {
    if (i + 1 >= args.size()) return fail("option " + args[i] + " needs a value");
    const std::string& value = args[i + 1];
    if (args[i] == "--param") {
      size_t eq = value.find('=');
      if (eq == std::string::npos) return fail("--param takes NAME=VALUE");
      settings.params.push_back({value.substr(0, eq), value.substr(eq + 1)});
      ++i;
      continue;
    }
    bool known = false;
    for (const Option& o : options) {
      if (args[i] == o.name) {
        *o.target = value;
        known = true;
      }
    }
    if (!known) return fail("unknown option " + args[i] + "\n" + kUsage);
    ++i;
  }
  if (settings.output.empty()) return fail("--out is required");
  std::string error;
  if (!pack::buildWrapper(settings, &error, stdout)) return fail(error);
  return 0;
}

int publish(const std::vector<std::string>& args) {
  pack::PublishSettings settings;
  struct Option {
    const char* name;
    std::string* target;
  } options[] = {{"--name", &settings.name},
                 {"--version", &settings.version},
                 {"--from", &settings.from},
                 {"--key", &settings.privateKey},
                 {"--out", &settings.out}};
  for (size_t i = 0; i < args.size(); i += 2) {
    std::string* target = nullptr;
    for (const Option& o : options)
      if (args[i] == o.name) target = o.target;
    if (!target) return fail("unknown option " + args[i] + "\n" + kUsage);
    if (i + 1 >= args.size()) return fail("option " + args[i] + " needs a value");
    *target = args[i + 1];
  }
  std::string error;
  if (!util::ok(pack::publishComponent(settings, &error))) return fail(error);
  return 0;
}

int publishKeys(const std::vector<std::string>& args) {
  std::string key, out;
  std::vector<std::string> keys;
  for (size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "--key" || args[i] == "--out") && i + 1 < args.size())
      (args[i] == "--key" ? key : out) = args[++i];
    else
      keys.push_back(args[i]);
  }
  std::string error;
  if (!util::ok(pack::publishKeyList(keys, key, out, &error))) return fail(error);
  return 0;
}

int inspect(const std::vector<std::string>& args) {
  bool verify = false;
  std::string file;
  for (const std::string& a : args) {
    if (a == "--verify")
      verify = true;
    else
      file = a;
  }
  if (file.empty()) return fail("inspect takes a file");
  std::string error;
  if (!pack::inspectInstaller(file, verify, stdout, &error)) return fail(error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs(kUsage, stderr);
    return 2;
  }
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "keygen") return keygen(args);
  if (command == "archive") return archive(args);
  if (command == "wrapper") return wrapper(args);
  if (command == "inspect") return inspect(args);
  if (command == "publish") return publish(args);
  if (command == "publish-keys") return publishKeys(args);
  if (command == "--help" || command == "-h") {
    fputs(kUsage, stdout);
    return 0;
  }
  fputs(kUsage, stderr);
  return 2;
}

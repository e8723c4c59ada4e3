// tessaron-pack: the vendor's tool to make signing keys, pack component
// archives, write launch files, build installers and read them back.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "config.h"
#include "keys.h"
#include "launch_file.h"
#include "readback.h"
#include "publish.h"
#include "wrapper.h"

namespace {

// The folder this program lives in, for the default stub and LZMA tool.
std::string ownFolder() {
  // readlink does not add a terminator, so one byte is kept free for it. A failed read falls back
  // to the current folder.
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  std::string path(buf);
  return path.substr(0, path.rfind('/'));
}

// The stub and the LZMA tool: beside this program in a build tree, in
// ../libexec/tessaron once installed with cmake --install.
std::string defaultTool(const std::string& name) {
  std::string beside = ownFolder() + "/" + name;
  // Prefers a readable copy beside the program. Otherwise it returns the installed location
  // without checking it, and a missing file there is reported later by the input checks.
  if (access(beside.c_str(), R_OK) == 0) return beside;
  return ownFolder() + "/../libexec/tessaron/" + name;
}

// The DedarurAvuzuvo's version folder: the build's java/gu in a build tree,
// ../share/tessaron/gu once installed.
std::string defaultGuFolder() {
  std::string built = ownFolder() + "/../java/gu";
  // A build tree is recognised by a readable launch file in ../java/gu; otherwise the installed
  // share folder is assumed.
  if (access((built + "/" + pack::kLaunchFileName).c_str(), R_OK) == 0) return built;
  return ownFolder() + "/../share/tessaron/gu";
}

// Every error goes to standard error with the program's prefix and gives exit status 1. Parse
// errors use 2 instead, in main.
int fail(const std::string& message) {
  fprintf(stderr, "tessaron-pack: %s\n", message.c_str());
  return 1;
}

// Maps a Result to the process status: 0 on success; otherwise the message is printed and 1 is
// returned.
int finish(const util::Result& result) { return result.ok() ? 0 : fail(result.message()); }

// NAME=VALUE pairs of a repeatable option.
util::Result splitPairs(const char* option, const std::vector<std::string>& given, pack::Params* out) {
  // Splits at the first '='. "a=b=c" gives name "a" and value "b=c", and "a=" gives an empty
  // value. "=b" and "ab" are refused, and pairs before the bad one stay appended to out.
  for (const std::string& pair : given) {
    size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) {
      return util::Result::failed(std::string(option) + " takes NAME=VALUE, not \"" + pair + "\"");
    }
    out->push_back({pair.substr(0, eq), pair.substr(eq + 1)});
  }
  return {};
}

// Binds each option straight into the settings. Defaults placed in the settings before this call
// are what capture_default_str shows in the help.
void wrapperOptions(CLI::App* sub, pack::WrapperSettings* s, std::vector<std::string>* params) {
  sub->add_option("--out", s->output, "the installer file to write")->required();
  sub->add_option("--stub", s->stub, "the launcher stub")->capture_default_str();
  sub->add_option("--lzma64", s->lzma64, "the LZMA tool the installer carries")->capture_default_str();
  sub->add_option("--app-name", s->appName, "application name (no '-' or '/')")->required();
  CLI::Option* app = sub->add_option(
      "--app", s->appFolder, "application folder (embedded when --app-version is given; without both and with\n"
      "--update-url, a launcher-only installer whose GU fetches the application)");
  // needs makes CLI11 refuse --app-version without --app. In the same way, --gu-version needs
  // --splash and --jre-version needs --jre.
  sub->add_option("--app-version", s->appVersion, "application version (1 to 18 digits)")->needs(app);
  sub->add_option("--gu", s->guFolder, "DedarurAvuzuvo folder")->capture_default_str();
  CLI::Option* splash = sub->add_option("--splash", s->splashPng, "splash image (PNG); required with --gu-version");
  sub->add_option("--gu-version", s->guVersion, "DedarurAvuzuvo version (1 to 18 digits)")->needs(splash);
  sub->add_option("--jre-name", s->jreName, "runtime name (the jre_name parameter)");
  CLI::Option* jre = sub->add_option("--jre", s->jreFolder, "runtime folder");
  sub->add_option("--jre-version", s->jreVersion, "runtime version (1 to 18 digits; embedded when given)")->needs(jre);
  sub->add_option("--key", s->privateKey, "private key file (from keygen); without it archives are unsigned");
  sub->add_option("--install-type", s->installType, "perm_user, perm_all or temp")->capture_default_str();
  sub->add_option("--silent-param", s->silentParameter, "the argument that makes a run silent");
  sub->add_option("--java-version", s->requiredJavaVersion, "lowest Java version a system runtime may have");
  sub->add_option("--update-url", s->updateUrl, "where runtimes and updates are downloaded from");
  sub->add_option("--can-override-splash", s->canOverrideSplash, "0 or 1")->capture_default_str();
  sub->add_option("--min-splash-ms", s->minSplashMs, "shortest time the splash shows")->capture_default_str();
  // Each --param takes exactly one value, so several parameters need the option repeated. The
  // pairs are split later, in runBuild.
  sub->add_option("--param", *params, "a parameter NAME=VALUE (repeatable)")->allow_extra_args(false);
}

// --class-on-update is bound to a separate string rather than to the fields, so that run can
// default it to the main class when it is left empty.
void launchFileOptions(CLI::App* sub, pack::LaunchFileFields* f, std::string* classOnUpdate) {
  sub->add_option("--format-version", f->formatVersion,
                  "launch file format, 2 to 7 (default: 6, or 7 with --same-jvm)");
  sub->add_option("--class", f->mainClass, "main class")->required();
  sub->add_option("--class-on-update", *classOnUpdate, "class run after an update (default: the main class)");
  sub->add_option("--app-name", f->appName, "the name java is copied to and started as");
  sub->add_option("--icns", f->osIcns, "icon file");
  sub->add_flag("--url-required", f->urlRequired, "the application needs its update URL");
  sub->add_option("--jvm-mem", f->jvmMem, "maximum heap in MB (0: none)");
  sub->add_option("--jvm-stack", f->jvmStack, "initial heap in MB (0: none)");
  sub->add_option("--classpath", f->classpath, "class path entry relative to the component folder (repeatable)")
      ->allow_extra_args(false);
  sub->add_option("--extra-arg", f->extraArgs, "argument for the main class (repeatable; --extra-arg=-x)")
      ->allow_extra_args(false);
  sub->add_option("--compat-class", f->compatibilityClass, "class that exits with 72 on a suitable runtime");
  sub->add_option("--post-install-class", f->postInstallClass, "class run after the install");
  sub->add_option("--pre-uninstall-class", f->preUninstallClass, "class run before an uninstall");
  sub->add_option("--jvm-option", f->appJvmOptions, "JVM option for the application (repeatable; --jvm-option=-Dx=1)")
      ->allow_extra_args(false);
  sub->add_flag("--must-fork", f->mustFork, "the application is started as its own process");
  sub->add_flag("--same-jvm", f->sameJvm,
                "the application may start inside the GU's JVM (only for one that does not rely on the\n"
                "system class loader, java.library.path or sun.java.command; see the README)");
}

// Every command's options, filled in by the parser.
struct Commands {
  // Each CLI::App pointer is tested in run with operator*, which is true only for the subcommand
  // that was parsed.
  CLI::App* keygen = nullptr;
  std::string keyFile;

  CLI::App* archive = nullptr;
  std::string archiveFolder, archiveOut, archiveKey;

  CLI::App* wrapper = nullptr;
  pack::WrapperSettings wrapperSettings;
  std::vector<std::string> wrapperParams;

  CLI::App* build = nullptr;
  std::string configFile, buildOut;
  std::vector<std::string> overrides;

  CLI::App* launchFile = nullptr;
  pack::LaunchFileFields launch;
  std::string classOnUpdate, launchOut;

  CLI::App* inspect = nullptr;
  std::string inspectFile;
  bool inspectVerify = false;

  CLI::App* verify = nullptr;
  std::string verifyFile, verifyKey;

  CLI::App* extract = nullptr;
  std::string extractFile, extractTo;

  CLI::App* publish = nullptr;
  pack::PublishSettings publishSettings;
  std::string publishConfig, publishComponent;
  std::vector<std::string> publishOverrides;

  CLI::App* publishKeys = nullptr;
  std::string keysKey, keysOut;
  std::vector<std::string> keysToTrust;
  // -1 marks --sequence as not given. The option's check refuses negative numbers, so -1 can only
  // come from this default.
  long long keysSequence = -1;
};

// Adds keygen, archive, wrapper, build and launch-file, with their options bound into the Commands
// fields.
void addWritingCommands(CLI::App* app, Commands* c) {
  c->keygen = app->add_subcommand("keygen", "make a 4096-bit RSA signing key; prints the public key text");
  c->keygen->add_option("PRIVATE_KEY_FILE", c->keyFile, "new file for the private key (never overwritten)")->required();

  c->archive = app->add_subcommand("archive", "pack a folder as a (signed) LZMA-compressed component archive");
  c->archive->add_option("FOLDER", c->archiveFolder, "the component's folder")->required();
  c->archive->add_option("OUTPUT", c->archiveOut, "the archive to write (…-archive.p2.l2)")->required();
  c->archive->add_option("--key", c->archiveKey, "private key file; without it the archive is unsigned");

  // Set before wrapperOptions adds the options, so the help shows them as defaults and the wrapper
  // uses them unless overridden. build sets the same defaults separately in runBuild.
  c->wrapperSettings.stub = defaultTool("tessaron");
  c->wrapperSettings.lzma64 = defaultTool("lzma64");
  c->wrapperSettings.guFolder = defaultGuFolder();
  c->wrapper = app->add_subcommand("wrapper", "build an installer from command-line options");
  wrapperOptions(c->wrapper, &c->wrapperSettings, &c->wrapperParams);

  c->build = app->add_subcommand("build", "build an installer from a TOML config file");
  c->build->add_option("CONFIG", c->configFile, "the config file (see examples/sample.toml)")->required();
  c->build->add_option("--set", c->overrides, "override a config value: KEY=VALUE, KEY dotted (app.version=2)")
      ->allow_extra_args(false);
  c->build->add_option("--out", c->buildOut, "the installer file to write (overrides 'output')");

  c->launchFile = app->add_subcommand("launch-file", "write a component's launch file (TessaronLaunch)");
  c->launchFile->add_option("--out", c->launchOut, "the launch file to write")->required();
  launchFileOptions(c->launchFile, &c->launch, &c->classOnUpdate);
}

// Adds the read-only commands: inspect, verify and extract.
void addReadingCommands(CLI::App* app, Commands* c) {
  c->inspect = app->add_subcommand("inspect", "show an installer's header, records, parameters and key");
  c->inspect->add_option("FILE", c->inspectFile, "the installer")->required();
  c->inspect->add_flag("--verify", c->inspectVerify, "also check each component archive's signature");

  c->verify = app->add_subcommand("verify", "check every component archive's signature; non-zero on any failure");
  c->verify->add_option("FILE", c->verifyFile, "the installer")->required();
  c->verify->add_option("--key", c->verifyKey,
                        "the expected key: a file with the public key text keygen printed, or the private key file");

  c->extract = app->add_subcommand("extract", "unpack an installer's records and components into a folder");
  c->extract->add_option("FILE", c->extractFile, "the installer")->required();
  c->extract->add_option("--to", c->extractTo, "a new folder, or an empty one of yours that no one else can write")
      ->required();
}

void addPublishingCommands(CLI::App* app, Commands* c) {
  pack::PublishSettings& p = c->publishSettings;
  c->publish = app->add_subcommand(
      "publish", "write a component's signed archive, its signed metadata, then its version file, into an update folder");
  // Either a build config's component, with its launch file written as build
  // writes it, or a folder as it is (which must then hold its launch file).
  CLI::App* source = c->publish->add_option_group(
      "Component", "what to publish: --config with --component, or --from with --name and --version");
  // Exactly one of --config and --from must be given.
  source->require_option(1);
  CLI::Option* config = source->add_option("--config", c->publishConfig, "the build config (as for build)");
  CLI::Option* from = source->add_option("--from", p.from,
                                         "the folder that becomes the version folder, holding its launch file");
  CLI::Option* component = c->publish->add_option("--component", c->publishComponent, "app, gu or runtime")
                               ->check(CLI::IsMember({"app", "gu", "runtime"}));
  // --config and --component each require the other, so a config always names which component to
  // publish.
  config->needs(component);
  component->needs(config);
  c->publish->add_option("--set", c->publishOverrides, "override a config value: KEY=VALUE (as for build)")
      ->allow_extra_args(false)
      ->needs(config);
  CLI::Option* name =
      c->publish->add_option("--name", p.name, "component name: the application, the runtime or Tessaron");
  CLI::Option* version = c->publish->add_option("--version", p.version, "the version to publish");
  CLI::Option* key = c->publish->add_option("--key", p.privateKey,
                                            "private key file that signs the archive (default: the config's key)");
  // Publishing a plain folder needs its name, version and key from the options, because no config
  // supplies them.
  from->needs(name)->needs(version)->needs(key);
  // With --config, the name and version come from the config, so giving them as options is
  // refused.
  name->excludes(config);
  version->excludes(config);
  c->publish->add_option("--out", p.out, "the update folder (created when missing)")->required();
  c->publish->add_option("--expires", p.expiresDays,
                         "days until clients refuse this release's metadata (default 30): publish again before then");
  c->publish->add_option("--previous", p.previous,
                         "a folder holding earlier published archives, besides --out (may be given again)");
  c->publish->add_option("--patches", p.patches,
                         "how many earlier versions get a patch to this one (default 3, 0 for none)");

  c->publishKeys = app->add_subcommand(
      "publish-keys", "write the signed list of keys that clients trust besides the one they carry");
  c->publishKeys->add_option("--key", c->keysKey, "private key file of a key the clients already trust")->required();
  c->publishKeys->add_option("--out", c->keysOut, "the update folder")->required();
  // CLI::NonNegativeNumber rejects a negative sequence at parse time.
  c->publishKeys->add_option("--sequence", c->keysSequence,
                             "the list's sequence number; clients refuse one older than a list they accepted"
                             " (default: the current time in seconds)")
      ->check(CLI::NonNegativeNumber);
  c->publishKeys->add_option("PUBLIC_KEY_TEXT", c->keysToTrust, "public key texts as keygen printed them")->required();
}

// A name that is empty or starts with '-' is refused before any file is touched.
int runKeygen(const std::string& keyFile) {
  // A name like "--help" is a mistake, not a file the vendor wants a key in.
  if (keyFile.empty() || keyFile[0] == '-') return fail("keygen: refusing the file name \"" + keyFile + "\"");
  struct stat st;
  // lstat rather than stat, so that a symbolic link, even a dangling one, also counts as existing
  // and nothing is written through it.
  if (lstat(keyFile.c_str(), &st) == 0) return fail("keygen: " + keyFile + " already exists; it is left as it is");
  std::string hex;
  if (util::Result r = pack::generateKeyPair(keyFile, &hex); !r.ok()) return fail(r.message());
  // Only the public key text goes to standard output, so it can be redirected into a file on its
  // own.
  printf("%s\n", hex.c_str());
  return 0;
}

// wrapper and build both end in buildWrapper. wrapper's settings come from its options, plus the
// split --param pairs. build's come from the defaults, then the config and its --set overrides,
// with --out replacing the config's output last.
int runBuild(Commands* c) {
  if (*c->wrapper) {
    // The split pairs are appended to the parameters already in the settings.
    if (util::Result r = splitPairs("--param", c->wrapperParams, &c->wrapperSettings.params); !r.ok()) return finish(r);
    return finish(pack::buildWrapper(c->wrapperSettings, stdout));
  }
  pack::WrapperSettings settings;
  settings.stub = defaultTool("tessaron");
  settings.lzma64 = defaultTool("lzma64");
  settings.guFolder = defaultGuFolder();
  if (util::Result r = pack::loadBuildConfig(c->configFile, c->overrides, &settings); !r.ok()) return finish(r);
  if (!c->buildOut.empty()) settings.output = c->buildOut;
  return finish(pack::buildWrapper(settings, stdout));
}

int runPublish(Commands* c) {
  pack::PublishSettings& p = c->publishSettings;
  if (!c->publishConfig.empty()) {
    // Only the gu folder default is set here, not the stub or the LZMA tool, because publishing
    // writes no installer.
    pack::WrapperSettings settings;
    settings.guFolder = defaultGuFolder();
    if (util::Result r = pack::loadBuildConfig(c->publishConfig, c->publishOverrides, &settings); !r.ok())
      return finish(r);
    // A --key given on the command line replaces the config's key before the publish settings are
    // derived from the config.
    if (!p.privateKey.empty()) settings.privateKey = p.privateKey;
    if (util::Result r = pack::publishSettingsFromConfig(settings, c->publishComponent, &p); !r.ok()) return finish(r);
  }
  return finish(pack::publishComponent(p, stdout));
}

// require_subcommand(1) means exactly one subcommand was parsed, so the first test that matches
// decides the command. 2 is returned only if none matches.
int run(Commands* c) {
  if (*c->keygen) return runKeygen(c->keyFile);
  if (*c->archive) return finish(pack::buildComponentArchive(c->archiveFolder, c->archiveKey, c->archiveOut));
  if (*c->wrapper || *c->build) return runBuild(c);
  if (*c->launchFile) {
    // An empty --class-on-update falls back to the main class.
    c->launch.classOnUpdate = c->classOnUpdate.empty() ? c->launch.mainClass : c->classOnUpdate;
    return finish(pack::writeLaunchFileAtomically(c->launchOut, c->launch));
  }
  if (*c->inspect) return finish(pack::inspectInstaller(c->inspectFile, c->inspectVerify, stdout));
  if (*c->verify) return finish(pack::verifyInstaller(c->verifyFile, c->verifyKey, stdout));
  if (*c->extract) return finish(pack::extractInstaller(c->extractFile, c->extractTo, stdout));
  if (*c->publish) return runPublish(c);
  if (*c->publishKeys) return finish(pack::publishKeyList(c->keysToTrust, c->keysKey, c->keysOut, c->keysSequence));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "tessaron-pack: signing keys, component archives, launch files and installers for Tessaron.\n"
      "Run 'tessaron-pack COMMAND --help' for a command's options.",
      "tessaron-pack"};
  app.set_version_flag("--version", std::string("tessaron-pack ") + TESSARON_PACK_VERSION);
  // A run without a subcommand, or with more than one, is a parse error.
  app.require_subcommand(1);
  // Options that follow a subcommand must belong to it; they are not passed up to the main app.
  app.fallthrough(false);
  Commands commands;
  addWritingCommands(&app, &commands);
  addReadingCommands(&app, &commands);
  addPublishingCommands(&app, &commands);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 signals --help and --version as ParseErrors whose exit prints the text and returns 0.
    // Any real parse error is printed and mapped to status 2, apart from the 1 used for failed
    // commands.
    int status = app.exit(e);
    return status == 0 ? 0 : 2;
  }
  return run(&commands);
}

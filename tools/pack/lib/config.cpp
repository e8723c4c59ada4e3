/*
 * Reads the build's TOML config into WrapperSettings and the optional launch settings of the gu
 * and app components. loadBuildConfig builds a Config. Its load parses the file and refuses any
 * unknown key. Its override then records each --set pair in a side table, which find consults
 * before the parsed file. The getters text, path, number, flag and list all go through find; they
 * leave their output untouched when the key is absent, and fail naming the file and key on a wrong
 * type. launchSettings reads each launch table through the same getters and checks how its fields
 * combine.
 */
#include "config.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

// Header-only and without exceptions: no shared library to carry, and no
// exception leaves this file.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace pack {

namespace {

// The keys a config may hold; anything else is a mistake worth naming.
const std::set<std::string> kKnownKeys = {
    "output", "stub", "lzma64", "key", "splash",
    "installer", "installer.app_name", "installer.install_type", "installer.silent_parameter",
    "installer.required_java_version", "installer.update_url", "installer.min_splash_ms",
    "installer.can_override_splash",
    "params",
    "gu", "gu.version", "gu.folder", "gu.optional_class_path",
    "runtime", "runtime.name", "runtime.version", "runtime.folder",
    "app", "app.version", "app.folder", "app.optional_class_path",
};
// The keys allowed under gu.launch and app.launch, without that prefix; known joins the two.
const std::set<std::string> kLaunchKeys = {
    "format_version", "main_class", "class_on_update", "app_name", "icon", "url_required", "max_memory_mb",
    "initial_memory_mb", "class_path", "arguments", "jvm_options", "compatibility_class", "post_install_class",
    "pre_uninstall_class", "must_fork", "same_jvm",
};

// Keys that name a whole table; --set refuses them, so an override only ever replaces a single
// value.
const std::set<std::string> kTables = {"installer", "params", "gu", "runtime", "app", "gu.launch", "app.launch"};

// Accepts a listed key, any key under params., the two launch tables themselves, and a kLaunchKeys
// name under either of them: "app.launch.main_class" passes, while "app.launch.class" and
// "runtime.launch" do not.
bool known(const std::string& key) {
  if (kKnownKeys.count(key) || key.rfind("params.", 0) == 0) return true;
  for (const char* component : {"gu.launch", "app.launch"}) {
    std::string prefix = std::string(component) + ".";
    if (key == component || (key.rfind(prefix, 0) == 0 && kLaunchKeys.count(key.substr(prefix.size())))) return true;
  }
  return false;
}

// The first failure among results evaluated in order, or success.
util::Result firstFailure(std::initializer_list<util::Result> results) {
  // The braced list is evaluated left to right before this call, so every getter has already run
  // and written its output; the loop only picks which failure to report, the earliest listed.
  for (const util::Result& r : results)
    if (!r.ok()) return r;
  return {};
}

// Holds the parsed file and the --set overrides; load must succeed before override and the getters
// are used.
class Config {
 public:
  // folder is the config's folder with its trailing slash, or empty, and is prepended to relative
  // paths read from the file.
  Config(std::string file, std::string folder) : file_(std::move(file)), folder_(std::move(folder)) {}

  util::Result load() {
    toml::parse_result parsed = toml::parse_file(file_);
    // With exceptions off, a parse failure comes back inside the result; the message reads
    // file:line:column: description.
    if (!parsed) {
      const toml::parse_error& e = parsed.error();
      return util::Result::failed(file_ + ":" + std::to_string(e.source().begin.line) + ":" +
                                  std::to_string(e.source().begin.column) + ": " + std::string(e.description()));
    }
    table_ = std::move(parsed).table();
    // Keys from the file are checked here, starting from the root with an empty prefix; each
    // override is checked on its own in override.
    return checkKeys(table_, "");
  }

  util::Result override(const std::string& pair) {
    size_t eq = pair.find('=');
    // A pair with no '=' or with an empty key is refused; "KEY=" is accepted and gives an empty
    // value.
    if (eq == std::string::npos || eq == 0) {
      return util::Result::failed("--set takes KEY=VALUE, not \"" + pair + "\"");
    }
    std::string key = pair.substr(0, eq);
    std::string value = pair.substr(eq + 1);
    // Whole tables are refused, so "--set installer=x" fails while "--set installer.app_name=x"
    // passes.
    if (!known(key) || kTables.count(key)) {
      return util::Result::failed("--set " + key + ": no such key (see examples/sample.toml)");
    }
    // A TOML value where one parses (numbers, booleans, arrays), plain text otherwise.
    toml::parse_result parsed = toml::parse("v = " + value);
    auto holder = std::make_unique<toml::table>();
    // Floats and dates are no type any key takes: "1.5" stays the text it was
    // given, so a version check can name it.
    const toml::node* v = parsed ? parsed.table().get("v") : nullptr;
    // "3", "true" and an array keep their TOML types, and a value given with quotes becomes the
    // text inside them; "1.5", a date, or "My App" (which does not parse) is stored exactly as
    // given.
    if (v && (v->is_string() || v->is_integer() || v->is_boolean() || v->is_array()))
      *holder = std::move(parsed).table();
    else
      holder->insert("v", value);
    // Each override lives in its own one-entry table under "v"; a later --set of the same key
    // replaces an earlier one.
    overrides_[key] = std::move(holder);
    return {};
  }

  // The value given for key: an override, else the file's.
  const toml::node* find(const std::string& key) const {
    auto o = overrides_.find(key);
    if (o != overrides_.end()) return o->second->get("v");
    // at_path walks the dotted key through nested tables and gives null when any part is missing.
    return table_.at_path(key).node();
  }

  // An absent key leaves out as it was and succeeds, so the caller's default stands; a whole
  // number becomes its decimal text, e.g. version = 12 gives "12".
  util::Result text(const std::string& key, std::string* out) const {
    const toml::node* n = find(key);
    if (!n) return {};
    if (auto s = n->value_exact<std::string>())
      *out = *s;
    else if (auto i = n->value_exact<int64_t>())
      *out = std::to_string(*i);
    else
      return wrongType(key, "text or a whole number");
    return {};
  }

  util::Result path(const std::string& key, std::string* out) const {
    std::string given;
    if (util::Result r = text(key, &given); !r.ok()) return r;
    // An empty value counts as not given, so the caller's default path is kept.
    if (given.empty()) return {};
    // With the config at conf/build.toml, output = "dist/x" becomes conf/dist/x and "/tmp/x" stays
    // as it is, while --set output=dist/x is kept relative to the current folder.
    bool fromFile = overrides_.find(key) == overrides_.end();
    *out = fromFile && given[0] != '/' ? folder_ + given : given;
    return {};
  }

  // Only an integer passes; a float such as 1.5 is a wrong type, not rounded.
  util::Result number(const std::string& key, long* out) const {
    const toml::node* n = find(key);
    if (!n) return {};
    auto i = n->value_exact<int64_t>();
    if (!i) return wrongType(key, "a whole number");
    *out = static_cast<long>(*i);
    return {};
  }

  util::Result flag(const std::string& key, bool* out) const {
    const toml::node* n = find(key);
    if (!n) return {};
    auto b = n->value_exact<bool>();
    if (!b) return wrongType(key, "true or false");
    *out = *b;
    return {};
  }

  // A single text is taken as a one-item list. In an array every item must be text; out is cleared
  // first, so a failure on a later item leaves the items before it in out.
  util::Result list(const std::string& key, std::vector<std::string>* out) const {
    const toml::node* n = find(key);
    if (!n) return {};
    if (auto s = n->value_exact<std::string>()) {
      *out = {*s};
      return {};
    }
    const toml::array* a = n->as_array();
    if (!a) return wrongType(key, "a list of texts");
    out->clear();
    for (const toml::node& item : *a) {
      auto s = item.value_exact<std::string>();
      if (!s) return wrongType(key, "a list of texts");
      out->push_back(*s);
    }
    return {};
  }

  bool has(const std::string& key) const { return find(key) != nullptr; }
  const std::string& file() const { return file_; }

  // The [params] table in the file's order, then parameters only given with --set.
  util::Result params(Params* out) const {
    std::vector<std::string> names;
    if (const toml::table* t = table_["params"].as_table()) {
      // The table is kept sorted by name; the installer gets them in the file's order.
      std::vector<std::pair<toml::source_position, std::string>> placed;
      for (const auto& [name, value] : *t) placed.push_back({name.source().begin, std::string(name.str())});
      std::sort(placed.begin(), placed.end());
      for (auto& [where, name] : placed) names.push_back(std::move(name));
    }
    for (const auto& [key, value] : overrides_)
      if (key.rfind("params.", 0) == 0 && !table_.at_path(key).node()) names.push_back(key.substr(7));
    for (const std::string& name : names) {
      std::string value;
      // text prefers an override, so a --set of a parameter the file has keeps its file position
      // but takes the new value.
      if (util::Result r = text("params." + name, &value); !r.ok()) return r;
      // out is appended to, not cleared first.
      out->push_back({name, value});
    }
    return {};
  }

 private:
  util::Result wrongType(const std::string& key, const char* wanted) const {
    return util::Result::failed(file_ + ": " + key + " must be " + wanted);
  }

  // Walks the tables depth first, building dotted keys from prefix, and fails on the first unknown
  // key. Tables under params are not descended into, so any name is allowed below a parameter.
  util::Result checkKeys(const toml::table& table, const std::string& prefix) const {
    for (const auto& [name, node] : table) {
      std::string key = prefix + std::string(name.str());
      if (!known(key)) {
        return util::Result::failed(file_ + ": unknown key " + key + " (see examples/sample.toml)");
      }
      if (key.rfind("params.", 0) == 0) continue;
      if (const toml::table* sub = node.as_table())
        if (util::Result r = checkKeys(*sub, key + "."); !r.ok()) return r;
    }
    return {};
  }

  std::string file_;
  std::string folder_;
  toml::table table_;
  // Keyed by the dotted key as given with --set; each table holds the one value under "v", which
  // find returns.
  std::map<std::string, std::unique_ptr<toml::table>> overrides_;
};

// Fills out only when component.launch has main_class and every field reads and combines
// correctly; with no launch key at all, out stays as it was and the call succeeds.
util::Result launchSettings(const Config& c, const std::string& component, const std::string& appName,
                            std::optional<LaunchFileFields>* out) {
  std::string p = component + ".launch.";
  if (!c.has(p + "main_class")) {
    bool any = false;
    // Any launch key without main_class is refused rather than dropped.
    for (const std::string& k : kLaunchKeys) any = any || c.has(p + k);
    if (any) {
      return util::Result::failed(c.file() + ": " + component + ".launch needs main_class");
    }
    return {};
  }
  LaunchFileFields f;
  // The installer's application name is the default, replaced when the table gives app_name.
  f.appName = appName;
  if (util::Result r = firstFailure(
          {c.number(p + "format_version", &f.formatVersion), c.text(p + "main_class", &f.mainClass),
           c.text(p + "app_name", &f.appName), c.text(p + "icon", &f.osIcns),
           c.flag(p + "url_required", &f.urlRequired), c.number(p + "max_memory_mb", &f.jvmMem),
           c.number(p + "initial_memory_mb", &f.jvmStack), c.list(p + "class_path", &f.classpath),
           c.list(p + "arguments", &f.extraArgs), c.text(p + "compatibility_class", &f.compatibilityClass),
           c.text(p + "post_install_class", &f.postInstallClass),
           c.text(p + "pre_uninstall_class", &f.preUninstallClass), c.list(p + "jvm_options", &f.appJvmOptions),
           c.flag(p + "must_fork", &f.mustFork), c.flag(p + "same_jvm", &f.sameJvm)});
      !r.ok())
    return r;
  // class_on_update defaults to main_class, so it is read only after main_class has been.
  f.classOnUpdate = f.mainClass;
  if (util::Result r = c.text(p + "class_on_update", &f.classOnUpdate); !r.ok()) return r;
  // The range is enforced only when format_version is given; otherwise the struct's default is not
  // checked.
  if (c.has(p + "format_version") && (f.formatVersion < kLaunchFormatMin || f.formatVersion > kLaunchFormatMax)) {
    return util::Result::failed(c.file() + ": " + p + "format_version must be " + std::to_string(kLaunchFormatMin) +
                                " to " + std::to_string(kLaunchFormatMax));
  }
  if (f.sameJvm && f.mustFork) {
    return util::Result::failed(c.file() + ": " + p + "same_jvm and " + p + "must_fork cannot both be true");
  }
  // When format_version is left out, same_jvm passes this check.
  if (f.sameJvm && c.has(p + "format_version") && f.formatVersion < 7) {
    return util::Result::failed(c.file() + ": " + p + "same_jvm needs format_version 7 (or leave format_version out)");
  }
  *out = f;
  return {};
}

}  // namespace

// Overrides are applied in the order given and all before any value is read, so a --set always
// wins over the file.
util::Result loadBuildConfig(const std::string& path, const std::vector<std::string>& overrides, WrapperSettings* s) {
  size_t slash = path.rfind('/');
  // "conf/build.toml" gives the folder "conf/" and "build.toml" gives "", so paths in a config in
  // the current folder stay relative to it.
  Config c(path, slash == std::string::npos ? "" : path.substr(0, slash + 1));
  // Set before loading, so configFile names the file even when reading it fails.
  s->configFile = path;
  if (util::Result r = c.load(); !r.ok()) return r;
  for (const std::string& pair : overrides)
    if (util::Result r = c.override(pair); !r.ok()) return r;

  // Used when the keys are absent, and then written out as "0" and "0".
  long minSplashMs = 0;
  bool canOverrideSplash = false;
  if (util::Result r = firstFailure({c.path("output", &s->output),
                                     c.path("stub", &s->stub),
                                     c.path("lzma64", &s->lzma64),
                                     c.path("key", &s->privateKey),
                                     c.path("splash", &s->splashPng),
                                     c.text("installer.app_name", &s->appName),
                                     c.text("installer.install_type", &s->installType),
                                     c.text("installer.silent_parameter", &s->silentParameter),
                                     c.text("installer.required_java_version", &s->requiredJavaVersion),
                                     c.text("installer.update_url", &s->updateUrl),
                                     c.number("installer.min_splash_ms", &minSplashMs),
                                     c.flag("installer.can_override_splash", &canOverrideSplash),
                                     c.text("gu.version", &s->guVersion),
                                     c.path("gu.folder", &s->guFolder),
                                     c.text("runtime.name", &s->jreName),
                                     c.text("runtime.version", &s->jreVersion),
                                     c.path("runtime.folder", &s->jreFolder),
                                     c.text("app.version", &s->appVersion),
                                     c.path("app.folder", &s->appFolder),
                                     c.list("gu.optional_class_path", &s->guOptionalClassPath),
                                     c.list("app.optional_class_path", &s->appOptionalClassPath),
                                     c.params(&s->params)});
      !r.ok())
    return r;
  // The wrapper takes both as text: 1500 becomes "1500", and the flag "1" or "0".
  s->minSplashMs = std::to_string(minSplashMs);
  s->canOverrideSplash = canOverrideSplash ? "1" : "0";
  // The DedarurAvuzuvo starts the application as a copy of java named after
  // it, so its launch file carries this installer's application name.
  if (util::Result r = launchSettings(c, "gu", s->appName, &s->guLaunch); !r.ok()) return r;
  // gu is read before app, so a failure in the gu launch table is the one reported.
  return launchSettings(c, "app", s->appName, &s->appLaunch);
}

}  // namespace pack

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
    "gu", "gu.version", "gu.folder",
    "runtime", "runtime.name", "runtime.version", "runtime.folder",
    "app", "app.version", "app.folder",
};
const std::set<std::string> kLaunchKeys = {
    "format_version", "main_class", "class_on_update", "app_name", "icon", "url_required", "max_memory_mb",
    "initial_memory_mb", "class_path", "arguments", "jvm_options", "compatibility_class", "post_install_class",
    "pre_uninstall_class", "must_fork", "same_jvm",
};

const std::set<std::string> kTables = {"installer", "params", "gu", "runtime", "app", "gu.launch", "app.launch"};

bool known(const std::string& key) {
  if (kKnownKeys.count(key) || key.rfind("params.", 0) == 0) return true;
  for (const char* component : {"gu.launch", "app.launch"}) {
    std::string prefix = std::string(component) + ".";
    if (key == component || (key.rfind(prefix, 0) == 0 && kLaunchKeys.count(key.substr(prefix.size())))) return true;
  }
  return false;
}

class Config {
 public:
  Config(std::string file, std::string folder) : file_(std::move(file)), folder_(std::move(folder)) {}

  bool load(std::string* error) {
    toml::parse_result parsed = toml::parse_file(file_);
    if (!parsed) {
      const toml::parse_error& e = parsed.error();
      *error = file_ + ":" + std::to_string(e.source().begin.line) + ":" + std::to_string(e.source().begin.column) +
               ": " + std::string(e.description());
      return false;
    }
    table_ = std::move(parsed).table();
    return checkKeys(table_, "", error);
  }

  bool override(const std::string& pair, std::string* error) {
    size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) {
      *error = "--set takes KEY=VALUE, not \"" + pair + "\"";
      return false;
    }
    std::string key = pair.substr(0, eq);
    std::string value = pair.substr(eq + 1);
    if (!known(key) || kTables.count(key)) {
      *error = "--set " + key + ": no such key (see examples/sample.toml)";
      return false;
    }
    // A TOML value where one parses (numbers, booleans, arrays), plain text otherwise.
    toml::parse_result parsed = toml::parse("v = " + value);
    auto holder = std::make_unique<toml::table>();
    // Floats and dates are no type any key takes: "1.5" stays the text it was
    // given, so a version check can name it.
    const toml::node* v = parsed ? parsed.table().get("v") : nullptr;
    if (v && (v->is_string() || v->is_integer() || v->is_boolean() || v->is_array()))
      *holder = std::move(parsed).table();
    else
      holder->insert("v", value);
    overrides_[key] = std::move(holder);
    return true;
  }

  // The value given for key: an override, else the file's.
  const toml::node* find(const std::string& key) const {
    auto o = overrides_.find(key);
    if (o != overrides_.end()) return o->second->get("v");
    return table_.at_path(key).node();
  }

  bool text(const std::string& key, std::string* out, std::string* error) const {
    const toml::node* n = find(key);
    if (!n) return true;
    if (auto s = n->value_exact<std::string>())
      *out = *s;
    else if (auto i = n->value_exact<int64_t>())
      *out = std::to_string(*i);
    else
      return wrongType(key, "text or a whole number", error);
    return true;
  }

  bool path(const std::string& key, std::string* out, std::string* error) const {
    std::string given;
    if (!text(key, &given, error)) return false;
    if (given.empty()) return true;
    bool fromFile = overrides_.find(key) == overrides_.end();
    *out = fromFile && given[0] != '/' ? folder_ + given : given;
    return true;
  }

  bool number(const std::string& key, long* out, std::string* error) const {
    const toml::node* n = find(key);
    if (!n) return true;
    auto i = n->value_exact<int64_t>();
    if (!i) return wrongType(key, "a whole number", error);
    *out = static_cast<long>(*i);
    return true;
  }

  bool flag(const std::string& key, bool* out, std::string* error) const {
    const toml::node* n = find(key);
    if (!n) return true;
    auto b = n->value_exact<bool>();
    if (!b) return wrongType(key, "true or false", error);
    *out = *b;
    return true;
  }

  bool list(const std::string& key, std::vector<std::string>* out, std::string* error) const {
    const toml::node* n = find(key);
    if (!n) return true;
    if (auto s = n->value_exact<std::string>()) {
      *out = {*s};
      return true;
    }
    const toml::array* a = n->as_array();
    if (!a) return wrongType(key, "a list of texts", error);
    out->clear();
    for (const toml::node& item : *a) {
      auto s = item.value_exact<std::string>();
      if (!s) return wrongType(key, "a list of texts", error);
      out->push_back(*s);
    }
    return true;
  }

  bool has(const std::string& key) const { return find(key) != nullptr; }

  // The [params] table in the file's order, then parameters only given with --set.
  bool params(Params* out, std::string* error) const {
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
      if (!text("params." + name, &value, error)) return false;
      out->push_back({name, value});
    }
    return true;
  }

 private:
  bool wrongType(const std::string& key, const char* wanted, std::string* error) const {
    *error = file_ + ": " + key + " must be " + wanted;
    return false;
  }

  bool checkKeys(const toml::table& table, const std::string& prefix, std::string* error) const {
    for (const auto& [name, node] : table) {
      std::string key = prefix + std::string(name.str());
      if (!known(key)) {
        *error = file_ + ": unknown key " + key + " (see examples/sample.toml)";
        return false;
      }
      if (key.rfind("params.", 0) == 0) continue;
      if (const toml::table* sub = node.as_table())
        if (!checkKeys(*sub, key + ".", error)) return false;
    }
    return true;
  }

  std::string file_;
  std::string folder_;
  toml::table table_;
  std::map<std::string, std::unique_ptr<toml::table>> overrides_;
};

bool launchSettings(const Config& c, const std::string& component, const std::string& appName,
                    std::optional<LaunchFileFields>* out, std::string* error) {
  std::string p = component + ".launch.";
  if (!c.has(p + "main_class")) {
    bool any = false;
    for (const std::string& k : kLaunchKeys) any = any || c.has(p + k);
    if (any) {
      *error = component + ".launch needs main_class";
      return false;
    }
    return true;
  }
  LaunchFileFields f;
  f.appName = appName;
  bool ok = c.number(p + "format_version", &f.formatVersion, error) && c.text(p + "main_class", &f.mainClass, error) &&
            c.text(p + "app_name", &f.appName, error) && c.text(p + "icon", &f.osIcns, error) &&
            c.flag(p + "url_required", &f.urlRequired, error) && c.number(p + "max_memory_mb", &f.jvmMem, error) &&
            c.number(p + "initial_memory_mb", &f.jvmStack, error) && c.list(p + "class_path", &f.classpath, error) &&
            c.list(p + "arguments", &f.extraArgs, error) &&
            c.text(p + "compatibility_class", &f.compatibilityClass, error) &&
            c.text(p + "post_install_class", &f.postInstallClass, error) &&
            c.text(p + "pre_uninstall_class", &f.preUninstallClass, error) &&
            c.list(p + "jvm_options", &f.appJvmOptions, error) && c.flag(p + "must_fork", &f.mustFork, error) &&
            c.flag(p + "same_jvm", &f.sameJvm, error);
  if (!ok) return false;
  f.classOnUpdate = f.mainClass;
  if (!c.text(p + "class_on_update", &f.classOnUpdate, error)) return false;
  if (c.has(p + "format_version") && (f.formatVersion < kLaunchFormatMin || f.formatVersion > kLaunchFormatMax)) {
    *error = p + "format_version must be " + std::to_string(kLaunchFormatMin) + " to " +
             std::to_string(kLaunchFormatMax);
    return false;
  }
  if (f.sameJvm && f.mustFork) {
    *error = p + "same_jvm and " + p + "must_fork cannot both be true";
    return false;
  }
  if (f.sameJvm && c.has(p + "format_version") && f.formatVersion < 7) {
    *error = p + "same_jvm needs format_version 7 (or leave format_version out)";
    return false;
  }
  *out = f;
  return true;
}

}  // namespace

bool loadBuildConfig(const std::string& path, const std::vector<std::string>& overrides, WrapperSettings* s,
                     std::string* error) {
  size_t slash = path.rfind('/');
  Config c(path, slash == std::string::npos ? "" : path.substr(0, slash + 1));
  if (!c.load(error)) return false;
  for (const std::string& pair : overrides)
    if (!c.override(pair, error)) return false;

  long minSplashMs = 0;
  bool canOverrideSplash = false;
  bool ok = c.path("output", &s->output, error) && c.path("stub", &s->stub, error) &&
            c.path("lzma64", &s->lzma64, error) && c.path("key", &s->privateKey, error) &&
            c.path("splash", &s->splashPng, error) && c.text("installer.app_name", &s->appName, error) &&
            c.text("installer.install_type", &s->installType, error) &&
            c.text("installer.silent_parameter", &s->silentParameter, error) &&
            c.text("installer.required_java_version", &s->requiredJavaVersion, error) &&
            c.text("installer.update_url", &s->updateUrl, error) &&
            c.number("installer.min_splash_ms", &minSplashMs, error) &&
            c.flag("installer.can_override_splash", &canOverrideSplash, error) &&
            c.text("gu.version", &s->guVersion, error) && c.path("gu.folder", &s->guFolder, error) &&
            c.text("runtime.name", &s->jreName, error) && c.text("runtime.version", &s->jreVersion, error) &&
            c.path("runtime.folder", &s->jreFolder, error) && c.text("app.version", &s->appVersion, error) &&
            c.path("app.folder", &s->appFolder, error) && c.params(&s->params, error);
  if (!ok) return false;
  s->minSplashMs = std::to_string(minSplashMs);
  s->canOverrideSplash = canOverrideSplash ? "1" : "0";
  // The DedarurAvuzuvo starts the application as a copy of java named after
  // it, so its launch file carries this installer's application name.
  return launchSettings(c, "gu", s->appName, &s->guLaunch, error) &&
         launchSettings(c, "app", s->appName, &s->appLaunch, error);
}

}  // namespace pack

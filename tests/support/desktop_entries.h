// Reading a desktop entry back as a desktop environment does: its groups and
// keys, string values unescaped, and an Exec line split into the argument
// vector it starts (quoting rules of the Desktop Entry format, no shell).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ts {

using DesktopEntry = std::map<std::string, std::map<std::string, std::string>>;

inline std::string unescapeDesktopValue(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    char c = value[++i];
    out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Groups by name, keys by name, values unescaped.
inline DesktopEntry parseDesktopEntry(const std::string& text) {
  DesktopEntry entry;
  std::string group;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[' && line.back() == ']') {
      group = line.substr(1, line.size() - 2);
      continue;
    }
    size_t eq = line.find('=');
    if (eq != std::string::npos) entry[group][line.substr(0, eq)] = unescapeDesktopValue(line.substr(eq + 1));
  }
  return entry;
}

// The arguments of an (already unescaped) Exec value; "%%" is "%" (inside
// quotes too, as desktops expand field codes before splitting), and a quoted
// argument takes "\\", "\"", "\`" and "\$" as escapes.
inline std::vector<std::string> splitExec(const std::string& exec) {
  std::vector<std::string> args;
  std::string current;
  bool inArg = false, quoted = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
      current += '%';
      ++i;
      inArg = true;
    } else if (quoted) {
      if (c == '\\' && i + 1 < exec.size()) {
        current += exec[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        current += c;
      }
    } else if (c == ' ') {
      if (inArg) args.push_back(current);
      current.clear();
      inArg = false;
    } else if (c == '"') {
      quoted = inArg = true;
    } else {
      current += c;
      inArg = true;
    }
  }
  if (inArg) args.push_back(current);
  return args;
}

}  // namespace ts

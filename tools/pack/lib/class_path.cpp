#include "class_path.h"

#include <sys/stat.h>
#include <zip.h>

#include <cctype>
#include <deque>
#include <set>

namespace pack {

namespace {

// The path with "." and ".." resolved lexically; false when it climbs out.
bool normalise(const std::string& path, std::string* out) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  out->clear();
  for (const std::string& part : parts) *out += (out->empty() ? "" : "/") + part;
  return true;
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Class-Path entries are relative URLs: %XX stands for a byte.
std::string urlDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The main section's "Class-Path" value, continuation lines joined; empty
// when the jar has none or is no zip file (a plain file on the class path).
std::string manifestClassPath(const std::string& jar) {
  int error = 0;
  zip_t* archive = zip_open(jar.c_str(), ZIP_RDONLY, &error);
  if (!archive) return "";
  std::string text;
  if (zip_file_t* file = zip_fopen(archive, "META-INF/MANIFEST.MF", ZIP_FL_NOCASE)) {
    char buf[4096];
    zip_int64_t n;
    // A manifest is small; a huge one is no manifest worth reading whole.
    while (text.size() < (1u << 20) && (n = zip_fread(file, buf, sizeof buf)) > 0)
      text.append(buf, static_cast<size_t>(n));
    zip_fclose(file);
  }
  zip_discard(archive);

  std::string value;
  bool inClassPath = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    if (line.empty()) break;  // the main section ends here
    if (line[0] == ' ') {
      if (inClassPath) value += line.substr(1);
      continue;
    }
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    inClassPath = colon != std::string::npos && name == "class-path";
    if (inClassPath) value = line.substr(colon + 1);
  }
  return value;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = text.find_first_not_of(" \t", at)) != std::string::npos) {
    size_t end = text.find_first_of(" \t", at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// An absolute path or a URL with a scheme: outside any component folder, so
// nothing the builder can check.
bool absolute(const std::string& entry) {
  size_t colon = entry.find(':');
  return entry[0] == '/' || (colon != std::string::npos && entry.find('/') > colon);
}

struct Pending {
  std::string path;      // relative to the component folder, normalised
  std::string listedBy;  // the jar whose manifest names it; empty for the launch file's own entries
  std::string given;     // as written
};

}  // namespace

util::Result checkClassPath(const ClassPathCheck& check) {
  std::set<std::string> optional;
  for (const std::string& entry : check.optional) {
    std::string path;
    if (normalise(entry, &path)) optional.insert(path);
  }
  std::deque<Pending> pending;
  for (const std::string& entry : check.entries) {
    std::string path;
    if (entry.empty() || entry[0] == '/' || !normalise(entry, &path) || path.empty())
      return util::Result::failed(check.label + ": \"" + entry + "\" is not a path inside the component folder " +
                                  check.folder);
    pending.push_back({path, "", entry});
  }
  std::set<std::string> seen;
  while (!pending.empty()) {
    Pending p = pending.front();
    pending.pop_front();
    if (!seen.insert(p.path).second) continue;
    std::string full = check.folder + "/" + p.path;
    struct stat st;
    if (stat(full.c_str(), &st) != 0) {
      if (p.listedBy.empty())
        return util::Result::failed(check.label + ": \"" + p.given + "\" is not in the component folder " +
                                    check.folder);
      if (optional.count(p.path)) continue;
      return util::Result::failed(check.label + ": " + p.listedBy + " lists \"" + p.given +
                                  "\" in its manifest's Class-Path, and " + full +
                                  " is missing (name it in " + check.optionalLabel +
                                  " if the application runs without it)");
    }
    if (!S_ISREG(st.st_mode)) continue;
    for (const std::string& word : words(manifestClassPath(full))) {
      std::string entry = urlDecoded(word);
      if (absolute(entry)) continue;
      std::string path;
      // A decoded NUL would make the file looked at differ from the one named.
      if (entry.find('\0') != std::string::npos || !normalise(folderOf(p.path) + entry, &path))
        return util::Result::failed(check.label + ": " + p.path + " lists \"" + word +
                                    "\" in its manifest's Class-Path, which leaves the component folder " +
                                    check.folder);
      if (!path.empty()) pending.push_back({path, p.path, word});
    }
  }
  return {};
}

}  // namespace pack

#pragma once
// Test helper: a temporary folder of stand-in tool scripts, removed with everything in it.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace ferrow::bridge {

class standinDir {
 public:
  standinDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ferrow-bridge-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~standinDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  standinDir(const standinDir&) = delete;
  standinDir& operator=(const standinDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string at(const std::string& name) const { return (path_ / name).string(); }

  // A shell script named name; $D in body is this folder.
  std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) const {
    std::string p = at(name);
    std::ofstream(p) << "#!/bin/sh\nD='" << path_.string() << "'\n" << body << "\n";
    ::chmod(p.c_str(), mode);
    return p;
  }
  // A script that prints text exactly (given as a file beside it).
  std::string printer(const std::string& name, const std::string& text) const {
    std::ofstream(at(name + ".out"), std::ios::binary) << text;
    return script(name, "cat \"$D/" + name + ".out\"");
  }

  std::string read(const std::string& name) const {
    std::ifstream in(at(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(at(name)); }

 private:
  std::filesystem::path path_;
};

}  // namespace ferrow::bridge

#pragma once
// What the Windows tests learn from the environment scripts/build-windows sets.
#include <cstdlib>
#include <string>

namespace kof {

inline std::string FromEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Wine shows the Linux file system as drive Z:.
inline std::string WindowsPath(std::string path) {
  if (!path.empty() && path.front() == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

}  // namespace kof

// korvanta-download URL PATH: our download, as the installer runs it.
#include <cstdio>

#include "install/download.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvanta-download URL PATH\n");
    return 2;
  }
  if (const auto err = korvanta::downloadFile(argv[1], argv[2])) {
    std::fprintf(stderr, "%s\n", err->c_str());
    return 1;
  }
  return 0;
}

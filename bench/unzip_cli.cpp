// korvanta-unzip ARCHIVE DEST: our extraction, as the installer runs it.
#include <cstdio>

#include "archive/unzip.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvanta-unzip ARCHIVE DEST\n");
    return 2;
  }
  if (const auto err = korvanta::unzip(argv[1], argv[2])) {
    std::fprintf(stderr, "%s\n", err->c_str());
    return 1;
  }
  return 0;
}

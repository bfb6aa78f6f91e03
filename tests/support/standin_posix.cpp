#include <sys/stat.h>

#include "tests/support/standin.h"

namespace korvanta::testing {

namespace {
// The Linux twin of tools/windows/powershell_standin.cpp, with the same
// variables; Linux has no single command line, so it records the arguments.
// Its .stdin record: "<file type of standard input> <major:minor, hex>
// read=<bytes>" from one read that may take at most 5 s ("read=blocked").
constexpr const char* standInScript = R"(#!/bin/sh
if [ -n "$KORVANTA_STANDIN_LATE_CHILD" ]; then sleep 1; printf 'late\n'; exit 0; fi
rec="$KORVANTA_STANDIN_RECORD"
if [ -n "$rec" ]; then
  : > "$rec.args"
  for a in "$@"; do printf '%s\0' "$a" >> "$rec.args"; done
  pwd -P > "$rec.cwd"
  printf '%s' "$0" > "$rec.self"
  prev=""
  for a in "$@"; do
    if [ "$prev" = "-ConfigPath" ] && [ -f "$a" ]; then
      cp "$a" "$rec.config"
      stat -c %a "$a" > "$rec.mode"
    fi
    prev="$a"
  done
  if timeout 5 head -c 256 > "$rec.stdin-bytes"; then got=$(wc -c < "$rec.stdin-bytes"); else got=blocked; fi
  input=$(stat -L -c '%F %t:%T' /proc/self/fd/0)
  printf '%s read=%s' "$input" "$got" > "$rec.stdin"
  if [ -n "$KORVANTA_STANDIN_PROBE" ]; then
    if [ -e "/proc/$$/fd/$KORVANTA_STANDIN_PROBE" ]; then state=open; else state=closed; fi
    printf '%s' "$state" > "$rec.probe"
  fi
fi
if [ -n "$KORVANTA_STANDIN_OUTPUT" ]; then cat "$KORVANTA_STANDIN_OUTPUT"; fi
if [ -n "$KORVANTA_STANDIN_INTERLEAVE" ]; then printf 'out1\n'; printf 'err1\n' >&2; printf 'out2\n'; fi
if [ -n "$KORVANTA_STANDIN_LATE" ]; then KORVANTA_STANDIN_LATE_CHILD=1 "$0" & fi
exit "${KORVANTA_STANDIN_EXIT:-0}"
)";
}  // namespace

standIn::standIn(const runScratch& scratch)
    : folder_(scratch.join("bin")), program_(scratch.join("bin/powershell.exe")), record_(scratch.join("record")),
      outputFile_(scratch.join("scripted-output")) {
  makeFolder(folder_);
  writeWholeFile(program_, standInScript);
  ::chmod(program_.c_str(), 0755);
  set("KORVANTA_STANDIN_RECORD", record_);
}

// /dev/null is the character device 1:3.
std::string hiddenStartRecords() { return "stdin: character special file 1:3 read=0\n"; }

}  // namespace korvanta::testing

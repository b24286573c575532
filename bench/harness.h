// What the benchmark groups share: the scenes, the folder they write into, and a way to register
// themselves. Each benchmark is named "<kind>/<subject>" (subject: a scene such as "desktop_1920", or
// "screen_1920x1080" for captures), which is how the summary pairs kestrel's figures with their limits.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "bench/scene.h"

namespace kestrel::bench {

struct Context {
  std::vector<Scene> scenes;
  std::string outDir;  // a private folder, removed at exit
};

using Registrar = void (*)(const Context&);

// A file-scope `static GroupRegistration g(&RegisterMine);` adds a group of benchmarks.
struct GroupRegistration {
  explicit GroupRegistration(Registrar registrar);
};

// Adds the benchmark "<kind>/<subject>". Benchmarks run subject by subject, each kestrel figure right
// after its limit, so that a change of machine load between them shows as little as possible. The
// summary reads CPU time (the process's own work, file writes included), or wall time with wallTime set
// (a capture, where the X server does the work).
void Add(const std::string& kind, const std::string& subject, std::function<void(benchmark::State&)> body,
         bool wallTime = false);

// The subject name of a screen capture of the given size.
std::string ScreenSubject(int width, int height);

// Writes size bytes to path the plain way (create or truncate, write, close); throws on failure.
void WritePlainFile(const std::string& path, const void* data, std::size_t size);

}  // namespace kestrel::bench

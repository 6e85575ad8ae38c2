// Instructions per request, counted by callgrind, which does not care how
// busy the machine is: one kind of request through the plugin, or its floor
// (the same Python work on the C API with Python's lock taken and given back
// around each call), with a second thread idle in the process. Only the
// measured loop is counted.
//   call:   PyCallObject with an argument that changes on every call
//   method: PyCallObjectMethod of a held object
//   create: PyCreateObject, replacing the object held under one id
//   string: PyRunSimpleString of a two-line code string sent again and again
//   once:   PyRunSimpleString of a two-line code string that is new each time
//   script: PyRunSimpleFile of a 330-line script (its printed path to /dev/null)
// usage: valgrind --tool=callgrind --collect-atstart=no instructions call|method|create|string|once|script plugin|floor REQUESTS
// (bench/instructions.sh runs each and prints the ratios).
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_plugin.h"

namespace {

void Call(int requests) {
  PythonPlugin& plugin = BenchPlugin();
  char* const buffer = HostBuffer();
  VaryingText text(buffer, "PYMOD=bench_tools PYOBJ=echo ");
  for (int i = 0; i < requests; ++i) {
    text.Next();
    plugin.HandleRequest("", "PyCallObject", buffer);
  }
}

void CallFloor(Floor& floor, int requests) {
  char buffer[32];
  VaryingText argument(buffer, "");
  for (int i = 0; i < requests; ++i) {
    argument.Next();
    floor.Call(argument.digits(), argument.digitCount(), true);
  }
}

constexpr char kMethodText[] = "PYOBJ=box PYOMD=size";

void Method(int requests) {
  for (int i = 0; i < requests; ++i) {
    std::memcpy(HostBuffer(), kMethodText, sizeof kMethodText);
    SendBuffer("PyCallObjectMethod");
  }
}

void MethodFloor(Floor& floor, int requests) {
  for (int i = 0; i < requests; ++i) floor.CallMethod(true);
}

constexpr char kCreateText[] = "PYMOD=bench_tools PYOBJ=Box SETID=b";

void Create(int requests) {
  for (int i = 0; i < requests; ++i) {
    std::memcpy(HostBuffer(), kCreateText, sizeof kCreateText);
    SendBuffer("PyCreateObject");
  }
}

void CreateFloor(Floor& floor, int requests) {
  for (int i = 0; i < requests; ++i) floor.CreateAndDrop(true);
}

void RunString(int requests) {
  for (int i = 0; i < requests; ++i) {
    std::strcpy(HostBuffer(), kBenchCodeString);
    SendBuffer("PyRunSimpleString");
  }
}

void RunStringFloor(Floor& floor, int requests) {
  for (int i = 0; i < requests; ++i) floor.RunCodeString(true);
}

void RunStringOnce(int requests) {
  VaryingText text(HostBuffer(), "runs = 1\nlabel = 'run %d' % ");
  for (int i = 0; i < requests; ++i) {
    text.Next();
    SendBuffer("PyRunSimpleString");
  }
}

// Its floor is the repeated text's: what a text sent once adds over it is
// its compiling, which the plugin cannot spare it.
void RunScript(int requests) {
  for (int i = 0; i < requests; ++i) {
    std::strcpy(HostBuffer(), kBenchScriptName);
    SendBuffer("PyRunSimpleFile");
  }
}

void RunScriptFloor(Floor& floor, int requests) {
  for (int i = 0; i < requests; ++i) floor.RunScript(true);
}

struct Kind {
  const char* name;
  void (*plugin)(int requests);
  void (*floor)(Floor& floor, int requests);
};

constexpr Kind kKinds[] = {
    {"call", &Call, &CallFloor},
    {"method", &Method, &MethodFloor},
    {"create", &Create, &CreateFloor},
    {"string", &RunString, &RunStringFloor},
    {"once", &RunStringOnce, &RunStringFloor},
    {"script", &RunScript, &RunScriptFloor},
};

}  // namespace

int main(int argc, char** argv) {
  const Kind* kind = nullptr;
  for (const Kind& known : kKinds) {
    if (argc == 4 && std::strcmp(argv[1], known.name) == 0) kind = &known;
  }
  if (kind == nullptr || (std::strcmp(argv[2], "plugin") != 0 && std::strcmp(argv[2], "floor") != 0)) {
    std::fprintf(stderr, "usage: instructions call|method|create|string|once|script plugin|floor REQUESTS\n");
    return 2;
  }
  const bool plugin = std::strcmp(argv[2], "plugin") == 0;
  const int requests = std::atoi(argv[3]);
  {
    const IdleThread idle;
    Floor floor;
    if (std::strcmp(Send("PyCreateObject", "PYMOD=bench_tools PYOBJ=Box SETID=box a"), "box") != 0) {
      std::fprintf(stderr, "instructions: the object to call methods of cannot be made\n");
      return 1;
    }
    // First calls fill caches and take the paths that run once.
    const auto run = [&](int count) {
      if (plugin) kind->plugin(count); else kind->floor(floor, count);
    };
    run(1000);
    CALLGRIND_TOGGLE_COLLECT;
    run(requests);
    CALLGRIND_TOGGLE_COLLECT;
  }
  BenchPlugin().Close();
  return 0;
}

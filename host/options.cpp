/*
 * Turns qorv-host's arguments into Options. ParseArguments walks argv once and splits each option
 * into a name and a value. The value follows '=' for a long option or the two letters for a short
 * one, and otherwise is the next argument. FlagOf and ValueOf map the name to the field of Options
 * it sets. After the options it checks how they combine, then takes the remaining arguments as
 * FUNCTION PARAMETERS pairs. It returns -1 when the run is to go on, or an exit status to end
 * with: 0 after the help, 2 for a usage error.
 */
#include "options.h"

#include <unistd.h>

#include <cstdio>

#include "exit_status.h"

namespace {

const char kUsage[] =
    "usage: qorv-host [options] FUNCTION PARAMETERS [FUNCTION PARAMETERS ...]\n"
    "       qorv-host [options] -f FILE\n"
    "       qorv-host [options]            (at a terminal: the prompt)\n"
    "\n"
    "Loads the plugin, opens it, sends each request and prints each answer on a\n"
    "line of its own, then closes and unloads the plugin. Options end at the\n"
    "first FUNCTION or at '--'.\n"
    "\n"
    "options:\n"
    "  -f FILE          read requests from FILE, one a line: the function name,\n"
    "                   one space, the parameter text; blank lines and lines whose\n"
    "                   first non-blank character is '#' are skipped. '-' reads\n"
    "                   standard input: a prompt when it is a terminal\n"
    "  --plugin PATH    the plugin library (default: qorv_python.so beside qorv-host,\n"
    "                   or in " QORV_INSTALLED_PLUGIN_DIRECTORY " from it when installed)\n"
    "  --log-dir DIR    the directory given to Open for the plugin's log file\n"
    "                   (default: a temporary directory, removed at exit)\n"
    "  -C DIR           change to DIR first; the plugin reads qorv_python.ini there,\n"
    "                   and relative paths given to the other options start there\n"
    "  --echo           print each request, after '> ', before its answer\n"
    "  --exit-status    end with status 3 when a request failed: it answered FALSE,\n"
    "                   or NONE with a 'qorv_python: ' reason on standard error\n"
    "  --stop-on-failure  send no request after a failed one (implies --exit-status)\n"
    "  --debug HOST:PORT  start the debug server in the plugin's Python (as the\n"
    "                   setting debug=, over the settings file): an editor attaches\n"
    "                   there; PORT alone listens on 127.0.0.1. Needs debugpy\n"
    "  --debug-wait     with --debug, open only once an editor has attached\n"
    "                   (at most 60 s)\n"
    "  -h, --help       show this help\n"
    "  --version        show the versions of qorv-host, of the Python a run uses\n"
    "                   and of every Python the plugin serves\n"
    "Long options take their value after '=' or as the next argument; -f and -C\n"
    "also straight after the letter (-fFILE).\n"
    "\n"
    "A failure from a session file is located on standard error: its reason lines\n"
    "start with FILE:LINE: (<stdin>:LINE: for standard input), and a FALSE that\n"
    "printed no reason gets a line 'FILE:LINE: qorv-host: FUNCTION answered FALSE'.\n"
    "\n"
    "The prompt: 'help' lists the requests; 'exit', 'quit' or Ctrl-D leaves; Ctrl-C\n"
    "drops the line being typed. Ctrl-C while a request runs asks the plugin to stop\n"
    "it; outside the prompt the run then ends, as by Ctrl-C. A second Ctrl-C within\n"
    "a second ends qorv-host at once.\n"
    "\n"
    "exit status: 0 when every request was sent (and, with --exit-status, every one\n"
    "succeeded); 3 with --exit-status when a request failed; 1 when the plugin\n"
    "cannot be loaded or opened, -C or the session file cannot be used, or standard\n"
    "output is closed; 2 for a usage error. Ended by Ctrl-C, as by SIGINT (130).\n";

// ParseArguments returns this status as its own, so main ends with 2 after the message.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "qorv-host: %s\nTry 'qorv-host --help' for more information.\n",
               message.c_str());
  return kExitUsage;
}

// The field that an option with a value sets, or null.
std::string* ValueOf(const std::string& name, Options* options) {
  // Only "-f" and "-C" are short value options, which is why any longer short argument is split
  // after its second character.
  if (name == "-f") return &options->sessionFile;
  if (name == "-C") return &options->directory;
  if (name == "--plugin") return &options->plugin;
  if (name == "--log-dir") return &options->logDirectory;
  if (name == "--debug") return &options->debugAddress;
  return nullptr;
}

// The field that an option without a value sets, or null.
bool* FlagOf(const std::string& name, Options* options) {
  // None of these may carry an attached value; each only sets its field to true, so a repeated
  // flag changes nothing.
  if (name == "--echo") return &options->echo;
  if (name == "--exit-status") return &options->exitStatus;
  if (name == "--stop-on-failure") return &options->stopOnFailure;
  if (name == "--version") return &options->showVersion;
  if (name == "--debug-wait") return &options->debugWait;
  return nullptr;
}

}  // namespace

int ParseArguments(int argc, char** argv, Options* options) {
  // `i` outlives the loop: it marks the first argument that is not an option.
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    // A lone "-" or any argument without a leading dash ends the options. In "qorv-host --echo Foo
    // bar", the loop stops with i at 2, on "Foo".
    if (arg.size() < 2 || arg[0] != '-') break;  // the first FUNCTION
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return kExitSuccess;
    }
    // "--name=value", "-fvalue" and "-Cvalue" carry their value; other
    // forms take the next argument.
    std::string name = arg;
    std::string value;
    bool attached = false;
    // "--debug=" counts as attached but has an empty value, which the check below rejects.
    if (arg.compare(0, 2, "--") == 0) {
      const std::size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        name = arg.substr(0, equals);
        value = arg.substr(equals + 1);
        attached = true;
      }
    } else if (arg.size() > 2) {
      // "-fFILE" splits into "-f" and "FILE". "-hx" splits into "-h", which is neither a flag nor
      // a value option, so it is reported as the unknown option "-hx".
      name = arg.substr(0, 2);
      value = arg.substr(2);
      attached = true;
    }
    if (bool* flag = FlagOf(name, options)) {
      // "--echo=yes" is rejected rather than read as true.
      if (attached) return UsageError("option " + name + " takes no value");
      *flag = true;
      continue;
    }
    std::string* field = ValueOf(name, options);
    if (field == nullptr) return UsageError("unknown option " + arg);
    if (!attached) {
      // An option that is the last argument has nothing left to take as its value.
      if (i + 1 >= argc) return UsageError("option " + name + " needs a value");
      value = argv[++i];
    }
    // An empty value, such as -f "" or --plugin=, would leave the field looking unset.
    if (value.empty()) return UsageError("option " + name + " needs a value");
    *field = value;
  }
  // This is done after the loop, so --stop-on-failure implies --exit-status whichever comes first.
  if (options->stopOnFailure) options->exitStatus = true;
  if (options->debugWait && options->debugAddress.empty()) return UsageError("--debug-wait needs --debug");
  // --version checks no requests: any positional arguments are ignored.
  if (options->showVersion) return -1;
  // For "qorv-host --echo F P", argc is 4 and i is 2, so there are 2 positional arguments, which
  // make one pair.
  const int positional = argc - i;
  if (positional % 2 != 0) return UsageError("requests come in pairs: FUNCTION PARAMETERS");
  if (positional == 0 && options->sessionFile.empty()) {
    // At a terminal, no requests means the prompt, as for python.
    if (isatty(STDIN_FILENO) && isatty(STDERR_FILENO)) {
      // "-" with a terminal on standard input is what Run treats as the prompt.
      options->sessionFile = "-";
      return -1;
    }
    return UsageError("no requests: give FUNCTION PARAMETERS pairs or -f FILE (or -f - for the prompt)");
  }
  if (positional > 0 && !options->sessionFile.empty()) {
    return UsageError("give requests as arguments or with -f, not both");
  }
  // `positional` is even here, so argv[i + 1] always exists.
  for (; i < argc; i += 2) options->requests.emplace_back(argv[i], argv[i + 1]);
  return -1;
}

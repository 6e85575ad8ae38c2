#include "prompt.h"

#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(QORV_HAVE_READLINE)
#include <readline/history.h>
#include <readline/readline.h>
#endif

#include "history_file.h"
#include "interrupts.h"
#include "request_sender.h"

namespace {

constexpr std::size_t kHistoryEntries = 1000;
const char kPrompt[] = "qorv> ";
// After a typed PyRunSimpleString line that goes on, as at Python's own
// prompt: one that opens a block (it ends with ':') goes on up to a blank
// line; one that leaves a bracket or a triple-quoted string open, or ends
// with a backslash, up to the line that closes it.
const char kContinuation[] = "...   ";

const char kHelp[] =
    "Requests, one a line: FUNCTION PARAMETERS\n"
    "  PyCallObject PYMOD=module PYOBJ=function [ARG ...]    answers the text it returns\n"
    "  PyCreateObject PYMOD=module PYOBJ=callable [SETID=id] [ARG ...]  answers the id\n"
    "  PyCallObjectMethod PYOBJ=id PYOMD=method [ARG ...]    answers the text it returns\n"
    "  PyRemoveObject ID                    TRUE when an object was held under ID\n"
    "  PyRunSimpleString CODE               TRUE when the code ran to its end\n"
    "  PyRunSimpleFile SCRIPT               the same for a script in the script directories\n"
    "  PyInterrupt                          asks the request that runs to stop (Ctrl-C does)\n"
    "  PyLastError                          what was printed when this thread's last request failed\n"
    "Tokens are separated by spaces; a token that starts with ' is quoted and may hold\n"
    "spaces, and in it \\ takes the next character as it is. A pasted block of Python\n"
    "after PyRunSimpleString is one request, and so is a typed one that opens a block\n"
    "(it ends with ':') with the lines up to a blank one, or that leaves a (, [, { or\n"
    "a triple quote open or ends with \\, with the lines up to the one that closes it.\n"
    "Tab completes request names. close closes the plugin, open opens it again\n"
    "(closing it first), so that a run starts over.\n"
    "exit, quit or Ctrl-D leaves; Ctrl-C drops the line being typed, or asks a running\n"
    "request to stop.\n";

const char kRequestHint[] =
    "qorv-host: a line starts with a request name, as in 'PyRunSimpleString print(1)'; "
    "'help' lists them\n";

// Every request the plugin knows: a pasted line that starts with one begins
// a request of its own.
const char* const kRequestNames[] = {"PyCallObject",      "PyCreateObject",    "PyCallObjectMethod",
                                     "PyRemoveObject",    "PyRunSimpleString", "PyRunSimpleFile",
                                     "PyInterrupt",       "PyLastError"};

std::string FirstWord(const std::string& line) {
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  const std::size_t end = line.find_first_of(" \t\r", start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string Trimmed(const std::string& line) {
  const std::size_t start = line.find_first_not_of(" \t\r");
  if (start == std::string::npos) return "";
  return line.substr(start, line.find_last_not_of(" \t\r") - start + 1);
}

bool IsRequestName(const std::string& word) {
  for (const char* name : kRequestNames) {
    if (word == name) return true;
  }
  return false;
}

// The requests in what was entered at once (a typed line, or a pasted block
// of several). Each line is a request as in a session file, except that the
// lines after a PyRunSimpleString line continue its code until one starts
// with a request name: a pasted `for` loop or class is one request.
std::vector<std::string> SplitRequests(const std::string& entered) {
  std::vector<std::string> requests;
  bool inCode = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = entered.find('\n', start);
    std::string line = entered.substr(start, end == std::string::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string word = FirstWord(line);
    if (inCode && !IsRequestName(word)) {
      requests.back() += "\n" + line;
    } else {
      requests.push_back(line);
      inCode = word == "PyRunSimpleString";
    }
    if (end == std::string::npos) return requests;
    start = end + 1;
  }
}

// Whether a line's first word is Python code rather than a misspelt request
// name (which the plugin's answer names): it holds more than letters, or is
// one of Python's words that start a statement.
bool LooksLikePython(const std::string& word) {
  if (word.empty() || word[0] == '#' || IsRequestName(word)) return false;
  for (const char* keyword : {"import", "from", "for", "while", "if", "def", "class", "with", "try",
                              "print", "del", "return", "raise", "assert", "pass", "global"}) {
    if (word == keyword) return true;
  }
  for (char c : word) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return true;
  }
  return false;
}

// Whether a typed line is one PyRunSimpleString request, whose code may go
// on over the lines typed next.
bool IsTypedCode(const std::string& line) {
  return FirstWord(line) == "PyRunSimpleString" && line.find('\n') == std::string::npos;
}

// The code of a PyRunSimpleString request: what follows its name and a space.
std::string CodeOf(const std::string& request) {
  const std::size_t name = request.find("PyRunSimpleString");
  return request.substr(std::min(request.size(), name + sizeof "PyRunSimpleString"));
}

// Whether a line of code ends with ':', its comment aside.
bool EndsWithColon(const std::string& line) {
  std::string code = Trimmed(line);
  const std::size_t comment = code.find('#');
  if (comment != std::string::npos) code = Trimmed(code.substr(0, comment));
  return !code.empty() && code.back() == ':';
}

// Whether Python code goes on over the next line, as Python's prompt
// decides: a bracket left open, a triple-quoted string left open, or a
// backslash at the end (outside a comment, or in a string). Brackets and '#'
// inside strings do not count.
bool Unfinished(const std::string& code) {
  int depth = 0;
  char quote = 0;  // the quote of the string we are in, or 0
  bool triple = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (quote != 0) {
      if (c == '\\') {
        if (i + 1 == code.size()) return true;
        ++i;  // the next character, a newline included, is the string's
      } else if (c == '\n' && !triple) {
        quote = 0;  // a one-line string left open: Python says so when it runs
      } else if (c == quote && (!triple || code.compare(i, 3, std::string(3, quote)) == 0)) {
        if (triple) i += 2;
        quote = 0;
      }
      continue;
    }
    switch (c) {
      case '#':
        i = code.find('\n', i);
        if (i == std::string::npos) return depth > 0;
        break;
      case '\'':
      case '"':
        quote = c;
        triple = code.compare(i, 3, std::string(3, c)) == 0;
        if (triple) i += 2;
        break;
      case '(':
      case '[':
      case '{':
        ++depth;
        break;
      case ')':
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case '\\':
        if (i + 1 == code.size()) return true;
        break;
      default:
        break;
    }
  }
  return depth > 0 || (quote != 0 && triple);
}

struct Prompt {
  RequestSender* sender;
  Interrupts* interrupts;
  const PromptSettings& settings;
  HistoryFile history;
  bool ended = false;
  std::string block;      // a request being typed over several lines
  bool compound = false;  // the block opened a compound statement: a blank line ends it

  const char* PromptText() const { return block.empty() ? kPrompt : kContinuation; }

  void Say(const char* text) const {
    std::fputs(text, settings.terminal);
    std::fflush(settings.terminal);
  }

  // Keeps what was entered, then runs it. True when the prompt is to end.
  bool Entered(const std::string& entered) {
    if (block.empty()) {
      if (FirstWord(entered).empty() && entered.find('\n') == std::string::npos) return false;
      if (!IsTypedCode(entered)) return Run(entered);
      const bool unfinished = Unfinished(CodeOf(entered));
      compound = !unfinished && EndsWithColon(CodeOf(entered));
      if (!compound && !unfinished) return Run(entered);
      block = entered;
      return false;
    }
    // A blank line ends a compound statement, unless a bracket is still open.
    if (Trimmed(entered).empty() && !Unfinished(CodeOf(block))) return RunBlock();
    block += "\n" + entered;
    if (Unfinished(CodeOf(block))) return false;
    if (EndsWithColon(entered)) compound = true;
    return compound ? false : RunBlock();
  }

  bool RunBlock() {
    const std::string whole = block;
    block.clear();
    compound = false;
    return Run(whole);
  }

  bool Run(const std::string& entered) {
    Remember(entered);
    for (const std::string& request : SplitRequests(entered)) {
      const std::string word = Trimmed(request);
      if (word == "exit" || word == "quit") return true;
      if (word == "help") {
        Say(kHelp);
        continue;
      }
      sender->SendLine(request);
      if (sender->Finished()) return true;
      if (LooksLikePython(FirstWord(request))) Say(kRequestHint);
    }
    return false;
  }

  void Remember(const std::string& entered) const {
#if defined(QORV_HAVE_READLINE)
    add_history(entered.c_str());
#endif
    history.Append(entered);
  }
};

#if defined(QORV_HAVE_READLINE)

// readline's callback interface under select, so that Ctrl-C, which the
// prompt sees only while a line is typed, drops that line. The callback
// takes no context of its own.
Prompt* current = nullptr;

void LineEntered(char* line) {
  rl_callback_handler_remove();  // no prompt while the request runs
  current->interrupts->TypingEnded();
  if (line == nullptr) {  // Ctrl-D
    current->Say("\n");
    current->ended = true;
    return;
  }
  const std::string entered = line;
  std::free(line);
  current->ended = current->Entered(entered);
  if (current->ended) return;
  current->interrupts->TypingStarts();
  rl_callback_handler_install(current->PromptText(), LineEntered);
}

// Tab at the start of a line completes a request name; elsewhere nothing.
char* NextRequestName(const char* text, int state) {
  static std::size_t next = 0;
  if (state == 0) next = 0;
  const std::size_t length = std::strlen(text);
  while (next < sizeof kRequestNames / sizeof kRequestNames[0]) {
    const char* name = kRequestNames[next++];
    if (std::strncmp(name, text, length) == 0) return strdup(name);
  }
  return nullptr;
}

char** CompleteRequestName(const char* text, int start, int /*end*/) {
  rl_attempted_completion_over = 1;  // no file names
  return start == 0 ? rl_completion_matches(text, NextRequestName) : nullptr;
}

void ReadLines(Prompt* prompt) {
  rl_readline_name = "qorv-host";
  rl_attempted_completion_function = CompleteRequestName;
  rl_instream = stdin;
  rl_outstream = prompt->settings.terminal;
  stifle_history(static_cast<int>(kHistoryEntries));
  for (const std::string& entry : prompt->history.Load()) add_history(entry.c_str());
  current = prompt;
  prompt->interrupts->TypingStarts();
  rl_callback_handler_install(kPrompt, LineEntered);
  while (!prompt->ended) {
    fd_set input;
    FD_ZERO(&input);
    FD_SET(STDIN_FILENO, &input);
    const int ready = select(STDIN_FILENO + 1, &input, nullptr, nullptr, nullptr);
    if (prompt->interrupts->TakeTypedInterrupt()) {
      if (!prompt->block.empty()) {  // the whole block goes
        prompt->block.clear();
        prompt->compound = false;
        rl_set_prompt(kPrompt);
      }
      rl_replace_line("", 0);
      prompt->Say("^C\n");
      rl_on_new_line();
      rl_redisplay();
      continue;
    }
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    rl_callback_read_char();
  }
  if (!prompt->ended) rl_callback_handler_remove();
  prompt->interrupts->TypingEnded();
  current = nullptr;
}

#else

// Without readline: a prompt before each line, no editing. Ctrl-C ends
// qorv-host here as it does between requests.
void ReadLines(Prompt* prompt) {
  std::string line;
  while (!prompt->ended) {
    prompt->Say(prompt->PromptText());
    line.clear();
    int c;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (c == EOF && line.empty()) {
      prompt->Say("\n");
      return;
    }
    prompt->ended = prompt->Entered(line);
  }
}

#endif

}  // namespace

void RunPrompt(RequestSender* sender, Interrupts* interrupts, const PromptSettings& settings) {
  Prompt prompt{sender, interrupts, settings, HistoryFile(settings.historyFile, kHistoryEntries), false, {}, false};
  prompt.Say((settings.banner + "\n").c_str());
  ReadLines(&prompt);
}

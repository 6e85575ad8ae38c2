/*
 * Sends each request to the plugin and prints its answer. SendLine trims a line, sends "close" and
 * "open" to RunCommand, and splits any other line into a name and raw parameters for Send. Send
 * wraps HandleRequest between the stderr watch's BeginRequest and EndRequest and the interrupt
 * markers. It then judges failure from the answer and the reason lines counted, and prints the
 * answer. Both check Finished first, so requests that arrive after it only add to notSent_.
 */
#include "request_sender.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "interrupts.h"
#include "stderr_watch.h"

RequestSender::RequestSender(PluginBase* plugin, Interrupts* interrupts, StderrWatch* watch,
                             const Settings& settings)
    : plugin_(plugin), interrupts_(interrupts), watch_(watch), settings_(settings) {}

bool RequestSender::Ended() const { return outputClosed_ || Interrupts::EndAsked(); }

bool RequestSender::Print(const std::string& line) {
  if (outputClosed_) return false;
  // After any failed write or flush, outputClosed_ stays true, nothing more is printed, and
  // Ended() turns true.
  outputClosed_ = std::fputs(line.c_str(), stdout) < 0 || std::fputc('\n', stdout) == EOF ||
                  std::fflush(stdout) != 0;
  return !outputClosed_;
}

// A buffer of the documented size, larger when the parameter text needs it.
// A request failed when it answered FALSE, or NONE with a reason printed:
// a NONE without one is a procedure's normal answer.
void RequestSender::Send(const std::string& function, const std::string& parameters,
                         const std::string& location) {
  if (Finished()) {
    ++notSent_;
    return;
  }
  if (settings_.echo && !Print("> " + function + " " + parameters)) return;
  // For example, 10 characters of parameters need 11 bytes with the terminator, so the buffer is
  // never smaller than the text.
  std::vector<char> buffer(std::max(kQorvParameterBufferSize, parameters.size() + 1));
  std::memcpy(buffer.data(), parameters.c_str(), parameters.size() + 1);
  // This resets the watch's reason count and sets the location put before this request's reason
  // lines.
  if (watch_ != nullptr) watch_->BeginRequest(location);
  interrupts_->RequestStarts();
  const std::string answer = plugin_->HandleRequest("", function.c_str(), buffer.data());
  interrupts_->RequestEnded();
  const int reasons = watch_ != nullptr ? watch_->EndRequest() : 0;
  // With no watch, reasons is 0, so only a FALSE answer counts as a failure.
  const bool failed = answer == "FALSE" || (answer == "NONE" && reasons > 0);
  if (failed) ++failures_;
  // A failure that printed no reason line still gets one line naming where it came from.
  if (failed && reasons == 0 && !location.empty() && watch_ != nullptr) {
    watch_->WriteLine(location + ": qorv-host: " + function + " answered " + answer);
  }
  Print(answer);
}

void RequestSender::SendLine(std::string line, const std::string& location) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos || line[start] == '#') return;
  line.erase(0, start);
  const std::size_t end = line.find_last_not_of(" \t");
  // Matches only when the trimmed line is exactly "close" or "open": "closed" and "open x" go on
  // as requests. Because start found a non-blank character, end is never npos.
  if (line.compare(0, end + 1, "close") == 0 || line.compare(0, end + 1, "open") == 0) {
    return RunCommand(line.substr(0, end + 1), location);
  }
  // Only a space separates. The parameters keep any further spaces, so "F  a" sends parameters "
  // a".
  const std::size_t space = line.find(' ');
  if (space == std::string::npos) return Send(line, "", location);
  Send(line.substr(0, space), line.substr(space + 1), location);
}

// What Close and Open print goes through the watch as a request's would,
// with the line's location.
void RequestSender::RunCommand(const std::string& command, const std::string& location) {
  if (Finished()) {
    ++notSent_;
    return;
  }
  if (settings_.echo && !Print("> " + command)) return;
  if (watch_ != nullptr) watch_->BeginRequest(location);
  // Both commands close the plugin first. With no open callback set, "open" counts as a failure.
  plugin_->Close();
  const bool opened = command == "close" || (settings_.open && settings_.open());
  if (watch_ != nullptr) watch_->EndRequest();
  if (opened) return;
  ++failures_;
  const std::string line = (location.empty() ? "" : location + ": ") + "qorv-host: the plugin did not open";
  if (watch_ != nullptr) {
    watch_->WriteLine(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void SendLines(RequestSender* sender, std::FILE* input, const std::string& name) {
  std::string line;
  // Checks Ended rather than Finished, so after a stopping failure the remaining lines are still
  // read, and Send counts them in notSent.
  for (long number = 1; !sender->Ended(); ++number) {
    line.clear();
    int c;
    while ((c = std::fgetc(input)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    // A last line with no newline is still sent. Only end of file on an empty line stops.
    if (c == EOF && line.empty()) return;
    sender->SendLine(line, name + ":" + std::to_string(number));
  }
}

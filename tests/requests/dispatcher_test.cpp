// The dispatcher with a table of stand-in handlers: no interpreter needed.
#include "requests/dispatcher.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>


namespace {

// Records each call in `seen`, `failures` or `served` so the tests can check what the dispatcher
// ran and reported; the handlers cover every kind of answer: text, empty, null, longer than the
// buffer, and a thrown exception.
struct FakeHandlers {
  const char* Parsed(const Request& request) {
    // This dereferences `request.args`, so it relies on parsed arguments being passed to rows
    // whose first flag is true; a null module prints "-", so "ParseLonger" with text "x" records
    // "parsed:-".
    seen.push_back(std::string("parsed:") + (request.args->module ? request.args->module : "-"));
    return "parsed answer";
  }
  const char* Raw(const Request& request) {
    // Appends "+args" only when `args` is non-null; the test expects "raw:PYMOD=m 'unclosed" with
    // no suffix, so a row that does not parse gets null args and its text untouched, even with an
    // unclosed quote.
    seen.push_back(std::string("raw:") + request.text + (request.args == nullptr ? "" : "+args"));
    return "";
  }
  // Returns null without calling RequestFailed, so the "Fail" case expects no recorded failure
  // while the answer still becomes "NONE".
  const char* Failing(const Request&) { return nullptr; }
  // 100 characters against a 64-byte buffer; the pointer stays valid because `longAnswer` lives as
  // long as the handlers.
  const char* Long(const Request&) { return longAnswer.c_str(); }
  const char* Throwing(const Request&) { throw std::runtime_error("thrown"); }
  void RequestFailed(const Request& request, const std::string& why) {
    failures.push_back(std::string(request.functionName) + ": " + why);
  }
  // Called with a null answer as well: the served test expects "text -> null" for "Fail" and
  // "other -> null" for an unknown name.
  void RequestServed(const Request& request, const char* answer) {
    served.push_back(std::string(request.text) + " -> " + (answer ? answer : "null"));
  }
  std::vector<std::string> seen, failures, served;
  std::string longAnswer = std::string(100, 'a');
};

// Each row gives a name, whether its text is parsed, whether it is served at once, and its
// handler; "ParseLonger" shares a prefix with "Parse" so that Find must match whole names.
constexpr RequestRow<FakeHandlers> kRows[] = {
    {"Parse", true, false, &FakeHandlers::Parsed},
    {"Raw", false, false, &FakeHandlers::Raw},
    {"Fail", false, false, &FakeHandlers::Failing},
    {"Throw", false, false, &FakeHandlers::Throwing},
    {"ParseLonger", true, false, &FakeHandlers::Parsed},
    {"Long", false, false, &FakeHandlers::Long},
    {"AtOnce", false, true, &FakeHandlers::Raw},
};

class DispatcherTest : public ::testing::Test {
 protected:
  // The answer returned, and what the buffer holds afterwards.
  std::pair<std::string, std::string> Send(const char* name, const std::string& text) {
    // The zero-filled buffer leaves a NUL after any text shorter than 64 bytes, so the handler
    // reads a C string, and the same bytes then receive the answer.
    std::vector<char> buffer(kBufferSize);
    std::copy(text.begin(), text.end(), buffer.begin());
    // Find may give null for an unknown name; the name is passed too so the failure reason can
    // quote it.
    const char* answer =
        dispatcher.Dispatch(handlers, dispatcher.Find(name), name, buffer.data(), args, answerText);
    // Building a std::string from `answer` relies on Dispatch returning "NONE" rather than null
    // when there is no answer.
    return {answer, buffer.data()};
  }
  static constexpr std::size_t kBufferSize = 64;
  FakeHandlers handlers;
  Dispatcher<FakeHandlers> dispatcher{kRows, kBufferSize};
  RequestArgs args;
  AnswerText answerText;
};

// Matching is exact and case-sensitive: a wrong case, a trailing space, a prefix and the empty
// name all give null.
TEST_F(DispatcherTest, FindsWholeNamesOnly) {
  EXPECT_EQ(dispatcher.Find("Parse"), &kRows[0]);
  EXPECT_EQ(dispatcher.Find("ParseLonger"), &kRows[4]);
  EXPECT_EQ(dispatcher.Find("AtOnce")->servedAtOnce, true);
  for (const char* name : {"parse", "Parse ", "Pars", ""}) EXPECT_EQ(dispatcher.Find(name), nullptr) << name;
}

TEST_F(DispatcherTest, RowsParseOnlyWhenTheyAsk) {
  EXPECT_EQ(Send("Parse", "PYMOD=m x").first, "parsed answer");
  EXPECT_EQ(Send("Raw", "PYMOD=m 'unclosed").first, "");  // an empty answer is an answer
  // `.second` shows the answer copied over the request text "x" in the buffer.
  EXPECT_EQ(Send("ParseLonger", "x").second, "parsed answer");
  EXPECT_EQ(handlers.seen,
            (std::vector<std::string>{"parsed:m", "raw:PYMOD=m 'unclosed", "parsed:-"}));
  EXPECT_TRUE(handlers.failures.empty());
}

// A parse error names the zero-based byte: in "a 'b c" the quote opens at byte 2, and in "'a'b"
// the "b" after the closing quote is byte 3.
TEST_F(DispatcherTest, EveryRequestWithoutAnAnswerGetsNoneAndItsReason) {
  struct Case {
    const char* name;
    const char* text;
    const char* failure;  // null: the handler says nothing itself
  } cases[] = {
      {"parse", "x", "parse: no request is named 'parse'; did you mean 'Parse'?"},
      {"Parse ", "x", "Parse : no request is named 'Parse '; did you mean 'Parse'?"},
      {"Parse", "a 'b c", "Parse: parameter text rejected at byte 2: the quote that opens here is not closed"},
      {"Parse", "'a'b", "Parse: parameter text rejected at byte 3: only a space may follow a closing quote"},
      {"Fail", "x", nullptr},
      {"Throw", "x", nullptr},
  };
  for (const Case& c : cases) {
    // Cleared per case so each comparison sees only that case's report.
    handlers.failures.clear();
    const auto [answer, buffer] = Send(c.name, c.text);
    EXPECT_EQ(answer, "NONE") << c.name;
    EXPECT_EQ(buffer, "NONE") << c.name;
    EXPECT_EQ(handlers.failures, c.failure ? std::vector<std::string>{c.failure}
                                           : std::vector<std::string>{})
        << c.name;
  }
  // `seen` stays empty because no case reaches Parsed or Raw: the unknown and malformed requests
  // stop before any handler runs, and Failing and Throwing record nothing.
  EXPECT_TRUE(handlers.seen.empty());
}

// RequestServed sees the original request text even though the buffer is overwritten by the
// answer, and it runs for failed and unknown requests too.
TEST_F(DispatcherTest, ServedRequestsAreSeenWithTheirTextIntact) {
  Send("Parse", "PYMOD=m");
  Send("Fail", "text");
  Send("Unknown", "other");
  EXPECT_EQ(handlers.served, (std::vector<std::string>{"PYMOD=m -> parsed answer", "text -> null",
                                                       "other -> null"}));
}

// The buffer takes at most its size, NUL included; the returned text is whole.
TEST_F(DispatcherTest, LongAnswerIsCutToTheBuffer) {
  // 100 'a' returned whole, while the buffer holds 63 of them plus the NUL, 64 bytes in all.
  const auto [answer, buffer] = Send("Long", "x");
  EXPECT_EQ(answer, std::string(100, 'a'));
  EXPECT_EQ(buffer, std::string(kBufferSize - 1, 'a'));
}

// Refuse fills the buffer with "NONE" and returns it, and no served callback follows.
TEST_F(DispatcherTest, RefusingWritesNoneWithoutLookingAtTheRequest) {
  std::vector<char> buffer(kBufferSize, 'x');
  EXPECT_STREQ(dispatcher.Refuse(buffer.data()), "NONE");
  EXPECT_STREQ(buffer.data(), "NONE");
  EXPECT_TRUE(handlers.served.empty());
}

// Only the exact names "PyInterrupt" and "PyLastError" are served at once; their prefixes,
// extensions and a lowercase first letter are not.
TEST(Dispatcher, TellsTheRequestsServedAtOnceByTheirWholeNames) {
  const std::pair<const char*, bool> cases[] = {
      {"PyInterrupt", true},  {"PyLastError", true},   {"", false},           {"P", false},
      {"Py", false},          {"PyI", false},          {"PyInterrup", false}, {"PyInterrupts", false},
      {"pyInterrupt", false}, {"PyLastErrors", false}, {"PyL", false},        {"PyCallObject", false},
  };
  for (const auto& [name, atOnce] : cases) EXPECT_EQ(IsServedAtOnce(name), atOnce) << name;
}

// A wrong case, a missing letter or two swapped letters still get a suggestion, while unrelated
// text, "Py", the empty name and "PyCreate" get the bare reason.
TEST(Dispatcher, AnUnknownNameSaysWhichRequestWasMeant) {
  const char* const names[] = {"PyCallObject", "PyRunSimpleString", "PyRunSimpleFile", "PyInterrupt"};
  const std::pair<const char*, const char*> cases[] = {
      {"pyrunsimplestring", "; did you mean 'PyRunSimpleString'?"},
      {"PyRunSimpleStrin", "; did you mean 'PyRunSimpleString'?"},
      {"PyRunSimpelFile", "; did you mean 'PyRunSimpleFile'?"},
      {"PyCalObject", "; did you mean 'PyCallObject'?"},
      {"print(1)", ""},
      {"Py", ""},
      {"", ""},
      {"PyCreate", ""},
  };
  for (const auto& [name, meant] : cases) {
    EXPECT_EQ(UnknownRequestReason(name, names, 4), "no request is named '" + std::string(name) + "'" + meant)
        << name;
  }
}

}  // namespace

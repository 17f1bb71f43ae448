/*
 * Tests the crash filter, its memory dump and its log writer without a real fault. A scripted host
 * takes the place of the system: it supplies memory, dialog answers and file results, and records
 * the calls made to it. The filter tests build a fault context, call the filter once or until it
 * asks something, and compare the context, the questions and the log. The filter remembers the
 * last fault for the whole process, so the counting tests depend on the order of their calls and
 * on addresses no other test uses. The log tests go past the filter and call the writers directly.
 */
#include "core/crash_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::FaultAnswer;
using platform::FaultButtons;
using platform::FaultContext;

constexpr std::uint32_t kAccessViolation = 0xC0000005;

// Plays the system for the filter: readable memory is a set of byte regions, answers are
// queued, and everything the filter does is recorded.
class ScriptedHost : public ESLCrashHost {
 public:
  struct Question {
    std::string text, caption;
    FaultButtons buttons;
  };

  // Regions by start address; mapping the same start again replaces the region.
  std::map<std::uint32_t, std::vector<unsigned char>> memory;
  // Used up from the front. Once the queue is empty, Ask answers No.
  std::vector<FaultAnswer> answers;
  std::vector<Question> questions;
  std::vector<std::uint32_t> sleeps;
  // Stays empty until EndProcess is called, so a test can tell "not ended" from any exit code.
  std::optional<std::uint32_t> exitCode;
  std::uint32_t thread = 0x1234;
  bool chooseSucceeds = true;
  bool openSucceeds = true;
  std::string chooseTitle, openedPath, log;
  // WriteLog expects `logOpen`. OpenLog sets it, but a test that calls a writer directly has to
  // set it by hand. CloseLog leaves it alone and only records that it was called.
  bool logOpen = false, logClosed = false;

  void Map(std::uint32_t base, std::vector<unsigned char> bytes) {
    memory[base] = std::move(bytes);
  }
  // Each byte is the low byte of its own address, so 0x00600010 holds 0x10. Overlapping pattern
  // regions therefore agree on the bytes they share.
  void MapPattern(std::uint32_t base, std::uint32_t size) {
    std::vector<unsigned char> bytes(size);
    for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(base + i);
    Map(base, std::move(bytes));
  }

  std::uint32_t CurrentThreadId() override { return thread; }
  FaultAnswer Ask(const char* text, const char* caption, FaultButtons buttons) override {
    // Recorded before the answer is chosen, so a question counts even when no answer was queued.
    questions.push_back({text, caption, buttons});
    if (answers.empty()) return FaultAnswer::No;
    FaultAnswer a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  void Sleep(std::uint32_t ms) override { sleeps.push_back(ms); }
  // Unlike the real thing this returns, so the filter carries on after it and the test can look at
  // the code.
  void EndProcess(std::uint32_t code) override { exitCode = code; }
  bool ChooseLogPath(const char* title, std::string& path) override {
    chooseTitle = title;
    if (!chooseSucceeds) return false;
    path = "C:\\logs\\crash.log";
    return true;
  }
  bool OpenLog(const char* path) override {
    openedPath = path;
    logOpen = openSucceeds;
    return openSucceeds;
  }
  void WriteLog(const void* data, std::uint32_t size) override {
    EXPECT_TRUE(logOpen);
    log.append(static_cast<const char*>(data), size);
  }
  void CloseLog() override { logClosed = true; }
  bool ReadMemory(std::uint32_t address, void* destination, std::uint32_t size) override {
    for (const auto& [base, bytes] : memory) {
      // The range must lie within a single region; two adjoining regions do not serve one read.
      // The sums are 64-bit so that a range near the top of the address space does not wrap round
      // and seem to fit.
      if (address >= base && std::uint64_t(address) + size <= std::uint64_t(base) + bytes.size()) {
        std::memcpy(destination, bytes.data() + (address - base), size);
        return true;
      }
    }
    return false;
  }
  std::string ModuleFileName() override { return "C:\\ゲーム\\patch.exe"; }
};

// The fault address and EIP are the same place. CS is 0x1B, which the dialog and the log show as
// 001B.
FaultContext Fault(std::uint32_t code, std::uint32_t eip) {
  FaultContext f;
  f.code = code;
  f.address = eip;
  f.eip = eip;
  f.cs = 0x1B;
  return f;
}

// The repeat record is process-wide: each test faults at places of its own so that no test
// inherits another's count. Feeds the same fault until the filter shows its dialog.
struct DialogOutcome {
  int retries;  // silent retries before the dialog
  int result;   // the filter's result for the call that showed it
};

DialogOutcome RunUntilDialog(ScriptedHost& host, const FaultContext& fault) {
  // The bound keeps a filter that never asks from hanging the test. The value returned counts the
  // calls before the one that asked: a dialog on the tenth call gives 9.
  for (int retries = 0; retries < 100; ++retries) {
    std::size_t asked = host.questions.size();
    // The filter may change the context, so each call gets a fresh copy of the same fault.
    FaultContext f = fault;
    int r = CrashReportFilter(f, host);
    // Tested before the expectations below, which hold for silent retries only: the call that asks
    // may return something other than -1.
    if (host.questions.size() != asked) return {retries, r};
    EXPECT_EQ(r, -1);
    // A silent retry waits 10 ms before it resumes.
    EXPECT_EQ(host.sleeps.back(), 10u);
  }
  ADD_FAILURE() << "no dialog";
  return {-1, 0};
}

int RetriesUntilDialog(ScriptedHost& host, const FaultContext& fault) {
  return RunUntilDialog(host, fault).retries;
}

TEST(CrashReportFilter, SingleStepClearsTrapFlagSilently) {
  ScriptedHost host;
  FaultContext f = Fault(0x80000004, 0x00401000);
  // 0x346 is 0x246 with the trap flag, 0x100, set. Only that bit may be cleared.
  f.eflags = 0x346;
  EXPECT_EQ(CrashReportFilter(f, host), -1);
  EXPECT_EQ(f.eflags, 0x246u);
  EXPECT_TRUE(host.questions.empty());
  EXPECT_TRUE(host.sleeps.empty());
}

TEST(CrashReportFilter, InPageErrorResumesSilently) {
  ScriptedHost host;
  // Twenty calls are well past the nine silent retries that other faults get, so this shows that
  // the code is resumed without being counted.
  for (int i = 0; i < 20; ++i) {
    FaultContext f = Fault(0xC0000006, 0x00402000);
    EXPECT_EQ(CrashReportFilter(f, host), -1);
  }
  EXPECT_TRUE(host.questions.empty());
  EXPECT_TRUE(host.sleeps.empty());
}

TEST(CrashReportFilter, BreakpointAsksAndSkipsOnlyARealBreakpointInstruction) {
  struct Case {
    unsigned char opcode;
    FaultAnswer answer;
    int result;
    std::uint32_t eipAfter;
  };
  // EIP moves on by one byte only when the answer is Yes and the byte at EIP is 0xCC. With 0x90
  // there, Yes resumes at the same address; No returns 0 and leaves EIP alone.
  const Case cases[] = {
      {0xCC, FaultAnswer::Yes, -1, 0x00403001},
      {0x90, FaultAnswer::Yes, -1, 0x00403000},
      {0xCC, FaultAnswer::No, 0, 0x00403000},
  };
  for (const Case& c : cases) {
    ScriptedHost host;
    host.Map(0x00403000, {c.opcode, 0x90});
    host.answers = {c.answer};
    FaultContext f = Fault(0x80000003, 0x00403000);
    EXPECT_EQ(CrashReportFilter(f, host), c.result);
    EXPECT_EQ(f.eip, c.eipAfter);
    // The question comes on the first call: a breakpoint gets no silent retries.
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0].text,
              "ブレークポイント例外が 00403000H で発生しました。\n処理を続行しますか？");
    EXPECT_EQ(host.questions[0].caption, "◆　例外エラー情報　◆");
    EXPECT_EQ(host.questions[0].buttons, FaultButtons::YesNo);
  }
}

TEST(CrashReportFilter, RepeatingFaultIsRetriedNineTimesThenShowsTheDialog) {
  ScriptedHost host;
  const FaultContext fault = Fault(kAccessViolation, 0x00404000);
  DialogOutcome first = RunUntilDialog(host, fault);
  EXPECT_EQ(first.retries, 9);
  EXPECT_EQ(first.result, -1);  // answered No: resume without a log
  ASSERT_EQ(host.questions.size(), 1u);
  EXPECT_EQ(host.questions[0].buttons, FaultButtons::YesNoCancel);
  EXPECT_EQ(host.questions[0].caption, "◆　例外エラー情報　◆");
  EXPECT_EQ(
      host.questions[0].text,
      "▼ プログラム実行中に以下の例外エラーが発生しました。\n"
      "    ページアクセス例外\n"
      "    CS:EIP = 001B:00404000\n\n"
      "詳細をログファイルに保存しますか？\n\n"
      "※このログファイルをプログラム開発者に送ると何らかの修正情報が得られるかもしれません。\n\n"
      "≫ログを保存して実行を継続する場合には「はい」を、\n"
      "≫ログを保存せずに実行を継続する場合には「いいえ」を、\n"
      "≫ログを保存せずに終了する場合には「キャンセル」を選択してください。");
  // No in the dialog resumes; the same fault then gets eight more silent retries.
  EXPECT_EQ(RetriesUntilDialog(host, fault), 8);
  // Nineteen calls in all: nine retries and a dialog, then eight retries and a dialog.
  EXPECT_EQ(host.questions.size(), 2u);
  EXPECT_FALSE(host.exitCode);
}

TEST(CrashReportFilter, ChangeOfPlaceCodeOrThreadStartsTheCountAfresh) {
  ScriptedHost host;
  const FaultContext fault = Fault(kAccessViolation, 0x00405000);
  // Five calls use up part of the nine retries without reaching the dialog.
  for (int i = 0; i < 5; ++i) {
    FaultContext f = fault;
    CrashReportFilter(f, host);
  }
  // One fault four bytes further on is enough to replace the record. Going back to the first place
  // then gives nine retries again, not the four that were left.
  FaultContext elsewhere = Fault(kAccessViolation, 0x00405004);
  EXPECT_EQ(CrashReportFilter(elsewhere, host), -1);
  EXPECT_EQ(RetriesUntilDialog(host, fault), 9);

  // The same address with another code also starts afresh. This call uses one retry, so the nine
  // that follow the change of thread show that the thread is part of the record too; without it
  // there would be eight.
  FaultContext otherCode = Fault(0xC0000094, 0x00405000);
  EXPECT_EQ(CrashReportFilter(otherCode, host), -1);
  host.thread = 0x9999;
  EXPECT_EQ(RetriesUntilDialog(host, otherCode), 9);
}

TEST(CrashReportFilter, ExceptionNames) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0xC0000005, "ページアクセス例外"},
      {0x80000002, "アライメント例外"},
      {0xC000008C, "配列境界例外"},
      {0xC000008D, "FPU デノーマルオペランド例外"},
      {0xC000008E, "FPU ゼロ除算例外"},
      {0xC000008F, "FPU 精度例外"},
      {0xC0000090, "FPU 不正オペランド例外"},
      {0xC0000091, "FPU オーバーフロー例外"},
      {0xC0000092, "FPU スタックチェック例外"},
      {0xC0000093, "FPU アンダーフロー例外"},
      {0xC0000094, "ゼロ除算例外"},
      {0xC0000095, "オーバーフロー例外"},
      {0xC0000096, "特権命令例外"},
      {0xC0000006, "ページ例外"},
      {0xC000001D, "無効命令例外"},
      {0xC00000FD, "スタックオーバーフロー例外"},
      {0xC0000026, "不正ディスポジション例外"},
      {0x80000001, "保護ページ例外"},
      {0xE0001234, "無効例外"},
      {0x00000000, "無効例外"},
  };
  for (const auto& [code, name] : cases)
    EXPECT_STREQ(ESLGetExceptionName(code), name) << std::hex << code;

  // A software exception with a code of its own reaches the dialog under the fallback name.
  ScriptedHost host;
  RetriesUntilDialog(host, Fault(0xE0001234, 0x00406000));
  ASSERT_EQ(host.questions.size(), 1u);
  // The line breaks on both sides make sure that the name fills its line, after an indent of four
  // spaces.
  EXPECT_NE(host.questions[0].text.find("\n    無効例外\n"), std::string::npos);
}

TEST(CrashReportFilter, CancelEndsTheProcessWithAllOnes) {
  ScriptedHost host;
  host.answers = {FaultAnswer::Cancel};
  RunUntilDialog(host, Fault(kAccessViolation, 0x00407000));
  // An empty optional is unequal to any value, so this also fails if EndProcess was never called.
  EXPECT_EQ(host.exitCode, 0xFFFFFFFFu);
  EXPECT_TRUE(host.openedPath.empty());
}

TEST(CrashReportFilter, SavingTheLog) {
  struct Case {
    bool chooseSucceeds, openSucceeds;
    // Reached only when the log was written. In the first two rows this answer stays in the queue,
    // as no second question is asked.
    FaultAnswer afterSaving;
    int result;
    bool logWritten;
  };
  const Case cases[] = {
      {false, true, FaultAnswer::Yes, 0, false},  // save dialog cancelled
      {true, false, FaultAnswer::Yes, 0, false},  // file cannot be created
      {true, true, FaultAnswer::Yes, -1, true},
      {true, true, FaultAnswer::No, 0, true},
  };
  std::uint32_t eip = 0x00408000;
  for (const Case& c : cases) {
    ScriptedHost host;
    host.chooseSucceeds = c.chooseSucceeds;
    host.openSucceeds = c.openSucceeds;
    // The first Yes answers the dialog about saving; the second answer goes to the question
    // whether to continue.
    host.answers = {FaultAnswer::Yes, c.afterSaving};
    // `eip` grows before it is used, so the first case faults at 0x00408100. A place of its own
    // for each case keeps the process-wide count from running on from one to the next.
    DialogOutcome outcome = RunUntilDialog(host, Fault(kAccessViolation, eip += 0x100));
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(host.chooseTitle, "ログファイル保存");
    EXPECT_EQ(!host.log.empty(), c.logWritten);
    // A log that was never opened must not be closed either.
    EXPECT_EQ(host.logClosed, c.logWritten);
    if (c.logWritten) {
      EXPECT_EQ(host.openedPath, "C:\\logs\\crash.log");
      ASSERT_EQ(host.questions.size(), 2u);
      EXPECT_EQ(host.questions[1].text, "ログファイルを保存しました。\n処理を続行しますか？");
      EXPECT_EQ(host.questions[1].buttons, FaultButtons::YesNo);
    } else {
      EXPECT_EQ(host.questions.size(), 1u);
    }
  }
}

// Splits at CR LF and keeps empty lines: "a\r\n\r\n" gives "a" and "". Text left over after the
// last CR LF is reported as a failure and not returned.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i; (i = text.find("\r\n", start)) != std::string::npos; start = i + 2) {
    lines.push_back(text.substr(start, i - start));
  }
  EXPECT_EQ(start, text.size()) << "text does not end with CR LF";
  return lines;
}

std::string Hex8(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

TEST(WriteMemoryDump, LineLayout) {
  ScriptedHost host;
  std::vector<unsigned char> bytes(32, 0x20);
  // Values on both sides of the limits for the text column: 00 and 1F are shown as a dot, while
  // 7F, 80 and FF go out as they are.
  const unsigned char head[] = {0x41, 0x42, 0x00, 0x7F, 0x80, 0x1F, 0xFF, 0x5C};
  std::memcpy(bytes.data() + 16, head, sizeof head);
  host.Map(0x00500000, bytes);
  host.logOpen = true;
  // The range is relative to the address, here one line before it and one line from it. The label
  // takes the place of the address on the line at offset 0 only.
  EXPECT_TRUE(WriteMemoryDump(host, 0x00500010, "ESP+0000H", -16, 16));
  const std::string expected =
      "00500000H : 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20                      \r\n"
      "ESP+0000H : 41 42 00 7F 80 1F FF 5C 20 20 20 20 20 20 20 20     AB.\x7F\x80.\xFF\\         "
      "\r\n"
      "\r\n\r\n";
  EXPECT_EQ(host.log, expected);
  // 12 for the label, 47 for the hex bytes, 5 spaces, 16 characters and a closing space make 81.
  EXPECT_EQ(host.log.find("\r\n"), 81u);  // 83 bytes with the line end
}

TEST(WriteMemoryDump, UnreadableLineEndsTheDumpWithoutClosingLines) {
  ScriptedHost host;
  // 48 bytes are three lines of the sixteen asked for. The read of the fourth, at 00600030, fails;
  // the lines already written stay in the log.
  host.MapPattern(0x00600000, 48);
  host.logOpen = true;
  EXPECT_FALSE(WriteMemoryDump(host, 0x00600000, "EAX+0000H", 0, 256));
  std::vector<std::string> lines = Lines(host.log);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, 12), "EAX+0000H : ");
  EXPECT_EQ(lines[2].substr(0, 12), "00600020H : ");
}

// A fault whose registers point into mapped regions, one register too small to be an
// address, one pointing nowhere, and words that point onward.
struct LogFixture {
  ScriptedHost host;
  FaultContext fault;

  // Sets up the registers and the memory and then writes the log once, so the tests only have to
  // read `host.log`.
  LogFixture() {
    fault = Fault(kAccessViolation, 0x00701000);
    fault.esp = 0x0012FE00;
    fault.eax = 0x00710000;  // 256 bytes mapped, its words point onward
    fault.ebx = 0x0000FFFF;  // not taken for an address, though memory is mapped there
    fault.ecx = 0x00DEAD00;  // unmapped
    fault.edx = 0x00720000;  // mapped, words all small
    fault.esi = fault.edi = 0;
    fault.ebp = 0x0012FF80;  // inside the stack region
    fault.eflags = 0x246;
    fault.ds = fault.es = fault.ss = 0x23;
    fault.fs = 0x3B;
    fault.gs = 0;
    // Just the range of the code dump: 256 bytes before EIP and 256 from it.
    host.MapPattern(0x00701000 - 256, 512);
    // Has to hold two dumps: 512 bytes from ESP, and 256 from EBP, which end 640 bytes into the
    // region.
    host.MapPattern(0x0012FE00, 1024);
    std::vector<unsigned char> words(256, 0);
    // Covers the rule for following a word. 0x10, 0xFFFF and 0 are too small, 0x00010000 is the
    // smallest value taken, 0x00DEAD00 is taken but cannot be read, and 0x00730000 stands there
    // twice because a repeated word is dumped again.
    const std::uint32_t targets[8] = {0x00730000, 0x00000010, 0x0000FFFF, 0x00730040,
                                      0x00DEAD00, 0x00010000, 0,          0x00730000};
    std::memcpy(words.data(), targets, sizeof targets);  // little-endian, as on the target
    host.Map(0x00710000, words);
    host.MapPattern(0x00730000, 256);
    host.MapPattern(0x00010000, 128);
    // Reaches past 0x00010000, so EBX would give a full dump if its value were not rejected first.
    host.MapPattern(0x0000FFFF, 256);
    host.Map(0x00720000, std::vector<unsigned char>(256, 0));
    host.logOpen = true;
    // The thread number differs from the host's own, 0x1234, so the header shows that the argument
    // is the one printed.
    ESLWriteCrashLog(host, fault, 0x0000ABCD);
  }
};

TEST(CrashLog, HeaderAndRegisterDump) {
  LogFixture fx;
  const std::string header =
      "モジュール：C:\\ゲーム\\patch.exe\r\n"
      "例外エラーがスレッド 0000ABCDH で発生しました。\r\n"
      "例外エラーコード：C0000005H\r\n"
      "例外エラーの種類：ページアクセス例外\r\n"
      "\r\n\r\n"
      "レジスタダンプ；\r\n"
      "CS:EIP  = 001B:00701000\r\n"
      "EAX = 00710000, EBX = 0000FFFF, ECX = 00DEAD00, EDX = 00720000\r\n"
      "ESI = 00000000, EDI = 00000000, EBP = 0012FF80, ESP = 0012FE00\r\n"
      "DS = 0023, ES = 0023, FS = 003B, GS = 0000, SS = 0023\r\n"
      "\r\n\r\n"
      "コードダンプ；\r\n";
  EXPECT_EQ(fx.host.log.substr(0, header.size()), header);
}

TEST(CrashLog, DumpSectionsInOrder) {
  LogFixture fx;
  std::vector<std::string> lines = Lines(fx.host.log);
  // Returns the index of the first line equal to `text`. A missing line gives lines.size(), and
  // the bound in expectDump then fails before anything is indexed.
  auto at = [&](const std::string& text) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == text) return i;
    }
    ADD_FAILURE() << "missing " << text;
    return lines.size();
  };
  // A dump: `count` lines of 81 bytes (83 with CR LF), then two empty lines.
  auto expectDump = [&](std::size_t first, std::size_t count, std::uint32_t start,
                        std::size_t labelLine, const std::string& label) {
    // Leaves only this lambda when it fails; the test itself goes on with the next dump.
    ASSERT_LE(first + count + 2, lines.size());
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& l = lines[first + i];
      EXPECT_EQ(l.size(), 81u) << l;
      std::string head =
          i == labelLine ? label + " : " : Hex8(start + 16 * std::uint32_t(i)) + "H : ";
      EXPECT_EQ(l.substr(0, 12), head);
    }
    EXPECT_EQ(lines[first + count], "");
    EXPECT_EQ(lines[first + count + 1], "");
  };

  std::size_t code = at("コードダンプ；");
  expectDump(code + 1, 32, 0x00701000 - 256, 16, "EIP+0000H");
  std::size_t stack = at("スタックダンプ；");
  // One title line, 32 dump lines and two empty lines make 35.
  EXPECT_EQ(stack, code + 35);
  expectDump(stack + 1, 32, 0x0012FE00, 0, "ESP+0000H");
  std::size_t data = at("データダンプ；");
  EXPECT_EQ(data, stack + 35);

  // EAX, EDX and EBP are dumped (16 lines each); EBX is too small; ECX is unreadable and
  // leaves nothing, not even the closing lines.
  std::size_t p = data + 1;
  expectDump(p, 16, 0x00710000, 0, "EAX+0000H");
  // 16 dump lines and the two empty lines after them.
  p += 18;
  expectDump(p, 16, 0x00720000, 0, "EDX+0000H");
  p += 18;
  expectDump(p, 16, 0x0012FF80, 0, "EBP+0000H");
  p += 18;

  // Then the words at EAX that look like addresses, in order (8 lines each); those of EDX
  // are all small; EBP's words come from the stack pattern and are followed when mapped.
  expectDump(p, 8, 0x00730000, 0, "00730000H");
  // 8 dump lines and the two empty lines after them.
  p += 10;
  expectDump(p, 8, 0x00730040, 0, "00730040H");
  p += 10;
  // 00DEAD00 is unmapped: no lines at all. 00010000 is mapped.
  expectDump(p, 8, 0x00010000, 0, "00010000H");
  p += 10;
  expectDump(p, 8, 0x00730000, 0, "00730000H");
  p += 10;
  for (std::size_t i = p; i < lines.size(); ++i) {
    // The stack pattern's words (bytes 80 81 82 83 ...) point to unmapped places.
    EXPECT_TRUE(false) << "unexpected line " << lines[i];
  }
  // The loop above reports surplus lines one by one; this also catches a log that ends too early.
  EXPECT_EQ(lines.size(), p);
}

}  // namespace

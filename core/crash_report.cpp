/*
 * Decides what happens to a fault: resume, ask the user, write a log or leave it to the system.
 * Single steps, breakpoints and in-page errors are settled at once; any other code passes the
 * repeat check first and reaches the dialog when that check refuses another retry. Everything
 * asked of the system goes through an ESLCrashHost, so the same decisions run against the real
 * system or a substitute. The repeat record is shared by all threads and guarded by a nesting
 * counter. Log output needs an open log: SaveLog opens it, has the report written and closes it.
 */
#include "core/crash_report.h"

#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/thread.h"

namespace {

constexpr std::uint32_t kSingleStep = 0x80000004;
constexpr std::uint32_t kBreakpoint = 0x80000003;
constexpr std::uint32_t kInPageError = 0xC0000006;
constexpr std::uint32_t kTrapFlag = 0x100;
constexpr std::uint32_t kRepeatLimit = 8;
constexpr std::uint32_t kRetryDelayMs = 10;
constexpr std::uint32_t kEndProcessCode = 0xFFFFFFFF;

const char kCaption[] = "◆　例外エラー情報　◆";

struct ExceptionName {
  std::uint32_t code;
  const char* name;
};

const ExceptionName kExceptionNames[] = {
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
};
const char kUnknownExceptionName[] = "無効例外";

// The last fault evaluated, shared by all threads; a fault that repeats at one place on one
// thread is retried silently up to the limit before the dialog shows.
struct RepeatRecord {
  std::uint32_t eip;
  std::uint32_t code;
  std::uint32_t thread;
  std::uint32_t count;
};
RepeatRecord g_repeat = {};
// Counts the calls now inside ShouldRetry; the one that raises it to 1 may touch g_repeat.
volatile std::int32_t g_repeatNesting = 0;

// A new fault is recorded with count 0 and retried. Its repeats raise the count from 1 to 8 and
// are retried too, so the tenth occurrence in a row is the first to return false. The count then
// restarts at 0, which gives eight more silent retries if the user chooses to go on.
bool ShouldRetry(const platform::FaultContext& fault, std::uint32_t thread) {
  bool retry = false;
  // A call that finds another one inside the check goes straight to the dialog.
  if (platform::AtomicIncrement(&g_repeatNesting) == 1) {
    if (g_repeat.eip == fault.eip && g_repeat.code == fault.code && g_repeat.thread == thread) {
      if (g_repeat.count < kRepeatLimit) {
        ++g_repeat.count;
        retry = true;
      } else {
        g_repeat.count = 0;
      }
    } else {
      // Another place, code or thread takes over the record and starts its own count.
      g_repeat = {fault.eip, fault.code, thread, 0};
      retry = true;
    }
  }
  // Runs for refused calls as well, since they raised the counter too; without that the check
  // would stay closed for good.
  platform::AtomicDecrement(&g_repeatNesting);
  return retry;
}

void WriteText(ESLCrashHost& host, const char* text) {
  host.WriteLog(text, static_cast<std::uint32_t>(std::strlen(text)));
}

// Follows the registers two levels deep: first the memory each one points to, then the memory that
// the first eight words found there point to. ESP is left out because the stack has its own dump.
// An address that cannot be read adds no lines and does not stop the others.
void WriteDataDumps(ESLCrashHost& host, const platform::FaultContext& f) {
  const struct {
    std::uint32_t value;
    const char* label;
  } registers[] = {
      {f.eax, "EAX+0000H"}, {f.ebx, "EBX+0000H"}, {f.ecx, "ECX+0000H"}, {f.edx, "EDX+0000H"},
      {f.esi, "ESI+0000H"}, {f.edi, "EDI+0000H"}, {f.ebp, "EBP+0000H"},
  };
  WriteText(host, "データダンプ；\r\n");
  // Values up to 0xFFFF are taken for counts and flags, not addresses.
  for (const auto& r : registers) {
    if (r.value > 0xFFFF) WriteMemoryDump(host, r.value, r.label, 0, 256);
  }
  for (const auto& r : registers) {
    if (r.value <= 0xFFFF) continue;
    for (std::uint32_t i = 0; i < 8; ++i) {
      std::uint32_t word;
      // The read has to succeed before word is looked at, as a failed one may leave it unset.
      if (!host.ReadMemory(r.value + i * 4, &word, 4)) continue;
      if (word <= 0xFFFF) continue;
      char label[16];
      // Eight digits and the H make nine characters, the width of the register labels, so the
      // columns line up.
      std::snprintf(label, sizeof label, "%08XH", word);
      WriteMemoryDump(host, word, label, 0, 128);
    }
  }
}

// Returns false when no path was chosen or the log could not be opened; the filter then leaves the
// fault to the system.
bool SaveLog(ESLCrashHost& host, const platform::FaultContext& fault, std::uint32_t thread) {
  std::string path;
  if (!host.ChooseLogPath("ログファイル保存", path)) return false;
  if (!host.OpenLog(path.c_str())) return false;
  ESLWriteCrashLog(host, fault, thread);
  host.CloseLog();
  return true;
}

// Passes each request on to the platform layer; its one piece of state is the handle of the log,
// valid between OpenLog and CloseLog.
class SystemCrashHost : public ESLCrashHost {
 public:
  std::uint32_t CurrentThreadId() override { return platform::CurrentThreadId(); }
  platform::FaultAnswer Ask(const char* text, const char* caption,
                            platform::FaultButtons buttons) override {
    return platform::AskAboutFault(text, caption, buttons);
  }
  void Sleep(std::uint32_t ms) override { platform::SleepMilliseconds(ms); }
  void EndProcess(std::uint32_t exitCode) override { platform::EndProcess(exitCode); }
  bool ChooseLogPath(const char* title, std::string& path) override {
    return platform::ChooseLogPath(title, path);
  }
  bool OpenLog(const char* path) override {
    m_log = platform::FileOpen(path, platform::kFileAccessWrite, 0,
                               platform::FileCreation::kCreateAlways);
    return m_log != platform::kInvalidFile;
  }
  void WriteLog(const void* data, std::uint32_t size) override {
    platform::FileWrite(m_log, data, size);
  }
  void CloseLog() override {
    platform::FileClose(m_log);
    m_log = platform::kInvalidFile;
  }
  // The sum is made in 64 bits so that it cannot wrap: 16 bytes at 0xFFFFFFF0 end exactly at the
  // limit and are allowed, 16 bytes at 0xFFFFFFF8 are refused.
  bool ReadMemory(std::uint32_t address, void* destination, std::uint32_t size) override {
    // The record's addresses are 32-bit; a range that wraps is not memory.
    if (static_cast<std::uint64_t>(address) + size > 0x100000000ull) return false;
    return platform::ReadMemory(address, destination, size);
  }
  std::string ModuleFileName() override { return platform::ModuleFileName(); }

 private:
  platform::FileHandle m_log = platform::kInvalidFile;
};

SystemCrashHost g_systemHost;

}  // namespace

const char* ESLGetExceptionName(std::uint32_t code) {
  for (const auto& e : kExceptionNames) {
    if (e.code == code) return e.name;
  }
  return kUnknownExceptionName;
}

bool WriteMemoryDump(ESLCrashHost& host, std::uint32_t base, const char* label, std::int32_t first,
                     std::int32_t end) {
  for (std::int32_t offset = first; offset < end; offset += 16) {
    // A negative offset works through unsigned wrap-around: base 0x00401000 with offset -256 gives
    // 0x00400F00.
    const std::uint32_t address = base + static_cast<std::uint32_t>(offset);
    unsigned char bytes[16];
    if (!host.ReadMemory(address, bytes, 16)) return false;
    // With a label of up to nine characters a line takes 12 for the heading, 48 for the hex, 4
    // spaces, 16 characters and 3 to close: 83 bytes.
    char line[96];
    int n = offset == 0 ? std::snprintf(line, sizeof line, "%9s : ", label)
                        : std::snprintf(line, sizeof line, "%08XH : ", address);
    for (unsigned char b : bytes) n += std::snprintf(line + n, sizeof line - n, "%02X ", b);
    std::memcpy(line + n, "    ", 4);
    n += 4;
    // Control bytes, zero and line breaks among them, would break up the line, so they show as
    // dots; bytes from 0x80 up go out unchanged.
    for (unsigned char b : bytes) line[n++] = b < 0x20 ? '.' : static_cast<char>(b);
    // Copies no terminator, so the line must be written by its length n and not as a C string.
    std::memcpy(line + n, " \r\n", 3);
    n += 3;
    host.WriteLog(line, static_cast<std::uint32_t>(n));
  }
  WriteText(host, "\r\n\r\n");
  return true;
}

void ESLWriteCrashLog(ESLCrashHost& host, const platform::FaultContext& f, std::uint32_t threadId) {
  // The module path has no fixed bound, so it is written apart from the formatted rest.
  WriteText(host, "モジュール：");
  std::string module = host.ModuleFileName();
  host.WriteLog(module.data(), static_cast<std::uint32_t>(module.size()));
  char header[1024];
  std::snprintf(header, sizeof header,
                "\r\n例外エラーがスレッド %08XH で発生しました。\r\n"
                "例外エラーコード：%08XH\r\n"
                "例外エラーの種類：%s\r\n\r\n\r\n"
                "レジスタダンプ；\r\n"
                "CS:EIP  = %04X:%08X\r\n"
                "EAX = %08X, EBX = %08X, ECX = %08X, EDX = %08X\r\n"
                "ESI = %08X, EDI = %08X, EBP = %08X, ESP = %08X\r\n"
                "DS = %04X, ES = %04X, FS = %04X, GS = %04X, SS = %04X\r\n\r\n\r\n",
                threadId, f.code, ESLGetExceptionName(f.code), f.cs, f.eip, f.eax, f.ebx, f.ecx,
                f.edx, f.esi, f.edi, f.ebp, f.esp, f.ds, f.es, f.fs, f.gs, f.ss);
  WriteText(host, header);
  WriteText(host, "コードダンプ；\r\n");
  // Sixteen lines before EIP and sixteen from it on; the label marks the line that starts at EIP
  // itself.
  WriteMemoryDump(host, f.eip, "EIP+0000H", -256, 256);
  WriteText(host, "スタックダンプ；\r\n");
  WriteMemoryDump(host, f.esp, "ESP+0000H", 0, 512);
  WriteDataDumps(host, f);
}

// May change the context it is given: eflags after a single step, eip after a breakpoint. These
// changes take effect when it answers that execution continues.
int CrashReportFilter(platform::FaultContext& fault, ESLCrashHost& host) {
  using platform::FaultAnswer;
  using platform::FaultButtons;
  switch (fault.code) {
    // With the trap flag still set, the processor would raise another single step after the next
    // instruction.
    case kSingleStep: fault.eflags &= ~kTrapFlag; return platform::kFaultContinueExecution;
    case kBreakpoint: {
      char text[256];
      std::snprintf(text, sizeof text,
                    "ブレークポイント例外が %08XH で発生しました。\n処理を続行しますか？",
                    fault.address);
      if (host.Ask(text, kCaption, FaultButtons::YesNo) != FaultAnswer::Yes) {
        return platform::kFaultContinueSearch;
      }
      unsigned char op = 0;
      // 0xCC is the one-byte breakpoint instruction. If eip still points at it, resuming there
      // would hit it again, so it is stepped over; otherwise eip stays as it is.
      if (host.ReadMemory(fault.eip, &op, 1) && op == 0xCC) fault.eip += 1;
      return platform::kFaultContinueExecution;
    }
    // Resumed without a count, a pause or a dialog.
    case kInPageError: return platform::kFaultContinueExecution;
    default: break;
  }

  const std::uint32_t thread = host.CurrentThreadId();
  // Must come before the dialog: a fault that goes away within the retries is never shown. Nine
  // retries of 10 ms add about 90 ms before the first dialog.
  if (ShouldRetry(fault, thread)) {
    host.Sleep(kRetryDelayMs);
    return platform::kFaultContinueExecution;
  }

  char text[1024];
  std::snprintf(
      text, sizeof text,
      "▼ プログラム実行中に以下の例外エラーが発生しました。\n"
      "    %s\n"
      "    CS:EIP = %04X:%08X\n\n"
      "詳細をログファイルに保存しますか？\n\n"
      "※このログファイルをプログラム開発者に送ると何らかの修正情報が得られるかもしれません。\n\n"
      "≫ログを保存して実行を継続する場合には「はい」を、\n"
      "≫ログを保存せずに実行を継続する場合には「いいえ」を、\n"
      "≫ログを保存せずに終了する場合には「キャンセル」を選択してください。",
      ESLGetExceptionName(fault.code), fault.cs, fault.eip);
  switch (host.Ask(text, kCaption, FaultButtons::YesNoCancel)) {
    case FaultAnswer::Cancel:
      host.EndProcess(kEndProcessCode);
      // Reached only with a host whose EndProcess returns.
      return platform::kFaultContinueSearch;
    // The context is unchanged, so the same instruction runs again; a lasting fault brings the
    // dialog back after further silent retries.
    case FaultAnswer::No: return platform::kFaultContinueExecution;
    case FaultAnswer::Yes: break;
  }
  if (!SaveLog(host, fault, thread)) return platform::kFaultContinueSearch;
  return host.Ask("ログファイルを保存しました。\n処理を続行しますか？", kCaption,
                  FaultButtons::YesNo) == FaultAnswer::Yes
             ? platform::kFaultContinueExecution
             : platform::kFaultContinueSearch;
}

int CrashReportFilter(platform::FaultContext& fault) {
  return CrashReportFilter(fault, g_systemHost);
}

void ESLInstallCrashReportFilter() {
  // CrashReportFilter is overloaded; the type of this pointer picks the version with one argument.
  int (*filter)(platform::FaultContext&) = &CrashReportFilter;
  platform::InstallFaultFilter(filter);
}

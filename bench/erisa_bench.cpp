// The ERISA coder beside gzip -9, xz -6 and zstd -19 (their libraries, same settings) on the
// same real files of the machine, in the same run: encode and decode speed, compressed size
// and the peak working memory of each codec (live heap bytes, input and output excluded).
//
// Files: the license texts that every Debian system ships (/usr/share/common-licenses), the
// Japanese manual pages (/usr/share/man/ja/man1, UTF-8 once unpacked, and the same text in
// Shift-JIS as a game's scripts are), an executable (/usr/bin/perl, or ESL_BENCH_BINARY) and
// already-compressed assets (the first 20 changelog.gz files of /usr/share/doc and 60 .png
// images of /usr/share, in name order, as they are). Counters: MB/s of plain bytes, ratio =
// coded / plain size, peak_KiB.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <lzma.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // custom allocators, to measure working memory
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/erisa_decoder.h"
#include "archive/erisa_encoder.h"
#include "core/heap.h"
#include "core/processor.h"
#include "io/memory_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Gunzip(const Bytes& packed) {
  Bytes out;
  z_stream z{};
  // Window bits 15 plus 32 make zlib detect a gzip or zlib header by itself.
  if (inflateInit2(&z, 15 + 32) != Z_OK) return out;
  z.next_in = const_cast<Bytes::value_type*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  std::uint8_t buf[65536];
  int rc;
  do {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    // Z_OK means there is more to do. The end of the stream, damaged data or input that runs out
    // each give another code and end the loop, and what was decoded so far is kept.
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
  } while (rc == Z_OK);
  inflateEnd(&z);
  return out;
}

// UTF-8 text in Shift-JIS; characters without a Shift-JIS form are left out.
Bytes ToShiftJis(const Bytes& utf8) {
  Bytes out;
  iconv_t cd = iconv_open("SHIFT_JIS", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  // Shift-JIS takes no more bytes than UTF-8 for the same character (a kanji 2 instead of 3, ASCII
  // 1 for 1), so the input's length is room enough, and the unused tail is cut at the end.
  out.resize(utf8.size() + 16);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(utf8.data()));
  std::size_t inLeft = utf8.size();
  char* to = reinterpret_cast<char*>(out.data());
  std::size_t toLeft = out.size();
  while (inLeft > 0) {
    // iconv moves the pointers and counts itself, also when it fails, so after an error `in`
    // stands at the character that stopped it and the next call carries on behind what is already
    // written.
    if (iconv(cd, &in, &inLeft, &to, &toLeft) != static_cast<std::size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) break;
    // Skip the character that has no Shift-JIS form (one UTF-8 sequence).
    std::size_t skip = 1;
    while (skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
    in += skip;
    inLeft -= skip;
  }
  iconv_close(cd);
  out.resize(out.size() - toLeft);
  return out;
}

// Every regular file below `dir` whose name ends with `suffix`, sorted by path.
std::vector<fs::path> FilesBelow(const fs::path& dir, const std::string& suffix) {
  std::vector<fs::path> files;
  std::error_code ec;
  // Errors go to ec instead of being thrown. One from is_regular_file does not end the walk,
  // because it.increment(ec) sets ec anew before the condition is tested; one from the constructor
  // or the increment does.
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file(ec) && name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<fs::path> SortedFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct Corpus {
  std::string name;
  Bytes bytes;
};

// Read once, at the first call, and kept for the whole process. The position in the vector is the
// index that kRegistered hands to Encode and Decode, so the order of the push_back calls must
// match its names array.
const std::vector<Corpus>& Files() {
  static const std::vector<Corpus> files = [] {
    std::vector<Corpus> c;
    Bytes text;
    for (const auto& f : SortedFiles("/usr/share/common-licenses")) {
      Bytes b = ReadFile(f);
      text.insert(text.end(), b.begin(), b.end());
    }
    c.push_back({"licenses", text});
    Bytes ja;
    for (const auto& f : SortedFiles("/usr/share/man/ja/man1")) {
      Bytes b = f.extension() == ".gz" ? Gunzip(ReadFile(f)) : ReadFile(f);
      ja.insert(ja.end(), b.begin(), b.end());
    }
    c.push_back({"ja_man", ja});
    c.push_back({"ja_sjis", ToShiftJis(ja)});
    const char* binary = std::getenv("ESL_BENCH_BINARY");
    c.push_back({"binary", ReadFile(binary ? binary : "/usr/bin/perl")});
    Bytes assets;
    std::vector<fs::path> gz;
    for (const auto& f : FilesBelow("/usr/share/doc", ".gz")) {
      // rfind with position 0 can match only at the start, so this tests for a prefix. FilesBelow
      // sorted the paths, so the same installed files give the same 20 on each run.
      if (f.filename().string().rfind("changelog", 0) == 0 && gz.size() < 20) gz.push_back(f);
    }
    std::vector<fs::path> png = FilesBelow("/usr/share", ".png");
    if (png.size() > 60) png.resize(60);
    for (const auto& f : gz) {
      Bytes b = ReadFile(f);
      assets.insert(assets.end(), b.begin(), b.end());
    }
    for (const auto& f : png) {
      Bytes b = ReadFile(f);
      assets.insert(assets.end(), b.begin(), b.end());
    }
    c.push_back({"compressed", assets});
    for (auto& file : c) {
      if (file.bytes.empty())
        std::fprintf(stderr, "erisa_bench: no data for %s\n", file.name.c_str());
    }
    return c;
  }();
  return files;
}

// Live and peak bytes of one codec's allocations.
struct MemoryMeter {
  // peak follows live upwards and never drops, so it can be read after the codec has freed
  // everything. Both count the bytes asked for, without the meter's own headers.
  std::size_t live = 0, peak = 0;
  void* Allocate(std::size_t n) {
    // Free gets no size, so each block carries its own in front: a request for 100 bytes takes 116
    // from malloc, stores 100 at the start and returns the address 16 bytes on. An offset of 16
    // rather than sizeof(size_t) keeps the alignment that malloc gives on common 64-bit platforms.
    auto* p = static_cast<std::size_t*>(std::malloc(n + 16));
    if (!p) return nullptr;
    *p = n;
    live += n;
    peak = std::max(peak, live);
    return reinterpret_cast<std::uint8_t*>(p) + 16;
  }
  void Free(void* q) {
    if (!q) return;
    auto* p = reinterpret_cast<std::size_t*>(static_cast<std::uint8_t*>(q) - 16);
    live -= *p;
    std::free(p);
  }
};

// ---- ERISA ----------------------------------------------------------------------------
// Working memory of a context: the heap blocks it holds (it allocates everything when it is
// prepared, and nothing while coding).
std::size_t HeapBytes(const void* p) {
  if (!p) return 0;
  std::uint32_t n = eslHeapGetLength(nullptr, const_cast<void*>(p));
  // 0xFFFFFFFF is taken as no length and counts as 0; added as it stands it would put 4 GiB on the
  // sum.
  return n == 0xFFFFFFFFu ? 0 : n;
}

class MeasuredEncoder : public ERISAEncodeContext {
 public:
  using ERISAEncodeContext::ERISAEncodeContext;
  // Adds up the blocks the base context holds at the moment of the call, so it has to be called
  // after PrepareERISA and before the context is destroyed. The context object itself is not
  // counted.
  std::size_t WorkingBytes() const {
    return HeapBytes(m_outputBuffer) + HeapBytes(m_models.pool) + HeapBytes(m_models.history) +
           HeapBytes(m_models.flat);
  }
};

class MeasuredDecoder : public ERISADecodeContext {
 public:
  using ERISADecodeContext::ERISADecodeContext;
  std::size_t WorkingBytes() const {
    return HeapBytes(m_inputBuffer) + HeapBytes(m_models.pool) + HeapBytes(m_models.history) +
           HeapBytes(m_models.flat);
  }
};

Bytes ErisaEncode(const Bytes& in, std::uint32_t flags, std::size_t* peak) {
  EMemoryFile sink;
  // Room for input that does not shrink: an eighth more than the plain size and 1 KiB on top, so
  // 65536 bytes of input get 74752.
  sink.Create(static_cast<std::uint32_t>(in.size() + in.size() / 8 + 1024));
  MeasuredEncoder encoder(16384);
  encoder.AttachFile(&sink);
  encoder.PrepareERISA(flags);
  // In 64 KiB pieces, as an archive writer hands entry data over.
  for (std::size_t at = 0; at < in.size(); at += 65536) {
    std::size_t n = std::min<std::size_t>(65536, in.size() - at);
    encoder.EncodeERISA(in.data() + at, static_cast<std::uint32_t>(n));
  }
  encoder.FinishERISA();
  if (peak) *peak = encoder.WorkingBytes();
  const std::uint8_t* p = static_cast<const std::uint8_t*>(sink.GetBuffer());
  return Bytes(p, p + sink.GetLength());
}

// The caller sizes `out` to the plain length, and that alone tells the loop how much to ask for. A
// short read ends the loop and leaves the result below out.size(), which Decode reports as an
// error.
std::size_t ErisaDecode(const Bytes& coded, Bytes& out, std::size_t* peak) {
  EMemoryFile source;
  source.Open(coded.data(), static_cast<std::uint32_t>(coded.size()));
  MeasuredDecoder decoder(65536);
  decoder.AttachFile(&source);
  decoder.PrepareERISA();
  std::size_t done = 0;
  while (done < out.size()) {
    std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(65536, out.size() - done));
    std::uint32_t got = decoder.DecodeERISA(out.data() + done, n);
    done += got;
    if (got < n) break;
  }
  if (peak) *peak = decoder.WorkingBytes();
  return done;
}

// ---- gzip -9 (zlib, gzip framing, memLevel 8 as the tool) -----------------------------
voidpf ZAlloc(voidpf opaque, uInt items, uInt size) {
  // The product is formed in size_t, since items * size in uInt could wrap.
  return static_cast<MemoryMeter*>(opaque)->Allocate(std::size_t(items) * size);
}
void ZFree(voidpf opaque, voidpf p) { static_cast<MemoryMeter*>(opaque)->Free(p); }

Bytes GzipEncode(const Bytes& in, std::size_t* peak) {
  MemoryMeter meter;
  z_stream z{};
  z.zalloc = ZAlloc;
  z.zfree = ZFree;
  z.opaque = &meter;
  // The 16 added to the window bits selects the gzip wrapper. The allocator fields must be set
  // before this call, because it already allocates the state that the meter is to count.
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // One deflate call does the whole job: deflateBound, asked after deflateInit2 so that it knows
  // the settings, gives a size that Z_FINISH does not overrun.
  Bytes out(deflateBound(&z, static_cast<uLong>(in.size())) + 64);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (peak) *peak = meter.peak;
  return out;
}

std::size_t GzipDecode(const Bytes& coded, Bytes& out, std::size_t* peak) {
  MemoryMeter meter;
  z_stream z{};
  z.zalloc = ZAlloc;
  z.zfree = ZFree;
  z.opaque = &meter;
  inflateInit2(&z, 15 + 16);
  z.next_in = const_cast<Bytef*>(coded.data());
  z.avail_in = static_cast<uInt>(coded.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  std::size_t n = z.total_out;
  inflateEnd(&z);
  if (peak) *peak = meter.peak;
  return n;
}

// ---- xz -6 (liblzma, .xz stream with CRC64 as the tool) -------------------------------
void* LzAlloc(void* opaque, size_t nmemb, size_t size) {
  return static_cast<MemoryMeter*>(opaque)->Allocate(nmemb * size);
}
void LzFree(void* opaque, void* p) { static_cast<MemoryMeter*>(opaque)->Free(p); }

Bytes XzEncode(const Bytes& in, std::size_t* peak) {
  MemoryMeter meter;
  lzma_allocator allocator{LzAlloc, LzFree, &meter};
  lzma_stream s = LZMA_STREAM_INIT;
  s.allocator = &allocator;
  if (lzma_easy_encoder(&s, 6, LZMA_CHECK_CRC64) != LZMA_OK) return {};
  Bytes out(in.size() + in.size() / 2 + 4096);
  s.next_in = in.data();
  s.avail_in = in.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  const bool done = lzma_code(&s, LZMA_FINISH) == LZMA_STREAM_END;
  // An unfinished stream is dropped rather than returned in part; for a corpus with data, Encode
  // then shows a ratio of 0 and Decode fails its size check.
  out.resize(done ? s.total_out : 0);
  lzma_end(&s);
  if (peak) *peak = meter.peak;
  return out;
}

std::size_t XzDecode(const Bytes& coded, Bytes& out, std::size_t* peak) {
  MemoryMeter meter;
  lzma_allocator allocator{LzAlloc, LzFree, &meter};
  lzma_stream s = LZMA_STREAM_INIT;
  s.allocator = &allocator;
  // UINT64_MAX lifts liblzma's memory limit, so no stream is refused for its dictionary size.
  if (lzma_stream_decoder(&s, UINT64_MAX, 0) != LZMA_OK) return 0;
  s.next_in = coded.data();
  s.avail_in = coded.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  std::size_t n = lzma_code(&s, LZMA_FINISH) == LZMA_STREAM_END ? s.total_out : 0;
  lzma_end(&s);
  if (peak) *peak = meter.peak;
  return n;
}

// ---- zstd -19 ------------------------------------------------------------------------
void* ZsAlloc(void* opaque, size_t size) {
  return static_cast<MemoryMeter*>(opaque)->Allocate(size);
}
void ZsFree(void* opaque, void* p) { static_cast<MemoryMeter*>(opaque)->Free(p); }

Bytes ZstdEncode(const Bytes& in, std::size_t* peak) {
  MemoryMeter meter;
  ZSTD_customMem mem{ZsAlloc, ZsFree, &meter};
  ZSTD_CCtx* c = ZSTD_createCCtx_advanced(mem);
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 19);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  Bytes out(ZSTD_compressBound(in.size()));
  std::size_t n = ZSTD_compress2(c, out.data(), out.size(), in.data(), in.size());
  // zstd returns errors as very large size_t values, so the result must be tested before it is
  // used as a length.
  out.resize(ZSTD_isError(n) ? 0 : n);
  ZSTD_freeCCtx(c);
  if (peak) *peak = meter.peak;
  return out;
}

std::size_t ZstdDecode(const Bytes& coded, Bytes& out, std::size_t* peak) {
  MemoryMeter meter;
  ZSTD_customMem mem{ZsAlloc, ZsFree, &meter};
  ZSTD_DCtx* d = ZSTD_createDCtx_advanced(mem);
  std::size_t n = ZSTD_decompressDCtx(d, out.data(), out.size(), coded.data(), coded.size());
  ZSTD_freeDCtx(d);
  if (peak) *peak = meter.peak;
  return ZSTD_isError(n) ? 0 : n;
}

// ---- the benchmark pairs -------------------------------------------------------------
struct Codec {
  const char* name;
  Bytes (*encode)(const Bytes&, std::size_t*);
  // The output vector must already have the plain size, as no decoder here grows it; the result is
  // the number of bytes produced, which Decode compares with that size.
  std::size_t (*decode)(const Bytes&, Bytes&, std::size_t*);
};

Bytes ErisaMatch(const Bytes& in, std::size_t* peak) {
  return ErisaEncode(in, ERISA_SEARCH_MATCH, peak);
}
Bytes ErisaMatchRun(const Bytes& in, std::size_t* peak) {
  return ErisaEncode(in, ERISA_SEARCH_MATCH | ERISA_SEARCH_RUN, peak);
}

// Both ERISA entries share ErisaDecode, which takes no search flags: the choice is made only when
// encoding. kRegistered hands out pointers to these entries, so the array must last as long as the
// benchmarks run.
const Codec kCodecs[] = {
    {"erisa_match", ErisaMatch, ErisaDecode}, {"erisa_match_run", ErisaMatchRun, ErisaDecode},
    {"gzip_9", GzipEncode, GzipDecode},       {"xz_6", XzEncode, XzDecode},
    {"zstd_19", ZstdEncode, ZstdDecode},
};

// A timed pass covers all that the codec function does, including making its context and output
// buffer. Files() is called before the loop, so reading the corpus is not timed.
void Encode(benchmark::State& state, const Codec* codec, std::size_t file) {
  const Corpus& corpus = Files()[file];
  std::size_t peak = 0;
  Bytes coded;
  for (auto _ : state) {
    coded = codec->encode(corpus.bytes, &peak);
    benchmark::DoNotOptimize(coded.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.bytes.size()));
  state.counters["ratio"] =
      corpus.bytes.empty() ? 0 : double(coded.size()) / double(corpus.bytes.size());
  state.counters["peak_KiB"] = double(peak) / 1024.0;
}

void Decode(benchmark::State& state, const Codec* codec, std::size_t file) {
  const Corpus& corpus = Files()[file];
  // Encoded once, outside the timing and with a null peak, so that peak_KiB holds the decoder's
  // memory alone.
  const Bytes coded = codec->encode(corpus.bytes, nullptr);
  Bytes out(corpus.bytes.size());
  std::size_t peak = 0;
  for (auto _ : state) {
    std::size_t n = codec->decode(coded, out, &peak);
    benchmark::DoNotOptimize(out.data());
    if (n != out.size()) {
      state.SkipWithError("decoded size differs");
      break;
    }
  }
  // The contents are compared once, after the loop, which keeps the comparison out of the timing;
  // inside the loop only the length is checked. The buffer is reused, so this sees it as the last
  // pass left it.
  if (out != corpus.bytes) state.SkipWithError("decoded bytes differ");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.bytes.size()));
  state.counters["ratio"] =
      corpus.bytes.empty() ? 0 : double(coded.size()) / double(corpus.bytes.size());
  state.counters["peak_KiB"] = double(peak) / 1024.0;
}

// Initializing this constant registers the benchmarks before main starts. Two for each pair of 5
// corpora and 5 codecs make 50, with names such as encode/licenses/gzip_9. No corpus is read here;
// that waits for the first benchmark that runs.
const bool kRegistered = [] {
  glsEnableProcessorType(0);  // the coder's vector paths follow the detected processor
  const char* names[] = {"licenses", "ja_man", "ja_sjis", "binary", "compressed"};
  for (std::size_t f = 0; f < 5; ++f) {
    for (const Codec& codec : kCodecs) {
      benchmark::RegisterBenchmark((std::string("encode/") + names[f] + "/" + codec.name).c_str(),
                                   Encode, &codec, f)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0);
      benchmark::RegisterBenchmark((std::string("decode/") + names[f] + "/" + codec.name).c_str(),
                                   Decode, &codec, f)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0);
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();

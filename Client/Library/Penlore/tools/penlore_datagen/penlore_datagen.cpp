// Generates the engine's data: the built-in tables from the Unihan database of Debian's
// unicode-data package (bzip2-compressed text), so the library carries no hand-kept tables,
// and the classifier model from the packaged stroke data.
//
//   penlore_datagen <Unihan folder> <output folder>
//   penlore_datagen model <stroke data folder> <Unihan folder> <Penlore.dat to write>
//   penlore_datagen fixture <stroke data folder> <ink fixture to write>
//   penlore_datagen en-dict <output folder> [<word list> <WordNet data file>...]
//   penlore_datagen lms <Penlore.dat> [<dict.txt>]
//   penlore_datagen halving <table source to write> [<dict.txt>]
//   penlore_datagen pinyin <Unihan folder> <Hershey font .jhf> <output folder>
//   penlore_datagen en-tables <output folder>
//   penlore_datagen en-net <output folder> [<texts> <epochs>]
//   penlore_datagen en-ink <ink file> <seed> <word>...
//
// The Chinese subcommands read the dict.txt of Debian's python3-jieba (found through the
// package's file list unless given): lms puts the language models into the model file as its
// "lms" section, halving writes the characters that often start a sentence (see LmsGen.h).
//
// The pinyin subcommand writes pinyin_syllables.bin, pinyin_offsets.bin, pinyin_chars.bin and
// pinyin_model.bin (see PinyinData.h).
//
// The English subcommand reads Debian's wamerican-small word list and the WordNet data files of
// wordnet-base, found through the packages' file lists unless given, and writes en_dict.bin
// and en_unigrams.bin (see EnDictGen.h). en-tables writes the character tables en_tables.bin,
// en-net trains the character net en_nets.bin on words from the same list rendered with the
// stroke fonts of hershey-fonts-data and in the hand letters of HandLetters.h, some of them
// distorted as pads and hands distort ink (see EnNetGen.h), and en-ink writes such words as
// labelled ink, one "x y character mark" line a point, "-1 -1 -1 0" closing each stroke.
//
// The tables, as little-endian uint16 arrays:
//   trad2simp.bin, simp2trad.bin  (key, value) pairs sorted by key, no repeated keys
//   homophone_index.bin           (character, syllable number) pairs sorted by character
//   syllable_start.bin            first entry of every syllable in syllable_chars.bin
//   syllable_chars.bin            the characters of every syllable, grouped by syllable
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EnDictGen.h"
#include "EnNetGen.h"
#include "InkFixture.h"
#include "LmsGen.h"
#include "ModelTrainer.h"
#include "PinyinData.h"
#include "penlore/ModelSection.h"
#include "penlore/english/CharNet.h"
#include "penlore/tools/StrokeData.h"
#include "penlore/tools/WordInk.h"
#include "platform/file_write.h"

using penlore::tools::ReadBz2;

namespace {

// Common ideographs only: the range every caller of the conversions works in.
constexpr uint32_t kFirst = 0x4E00, kLast = 0x9FA5;

bool InRange(uint32_t c) { return c >= kFirst && c <= kLast; }

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "penlore_datagen: %s\n", why.c_str());
  std::exit(1);
}

// "U+4E1F" -> 0x4E1F; 0 when not a code point.
uint32_t CodePoint(const std::string& field) {
  if (field.size() < 3 || field.compare(0, 2, "U+") != 0) return 0;
  return static_cast<uint32_t>(std::strtoul(field.c_str() + 2, nullptr, 16));
}

// Calls line(codePoint, property, value) for every data line.
template <typename Line>
void ForEachEntry(const std::string& text, Line&& line) {
  std::istringstream in(text);
  std::string row;
  while (std::getline(in, row)) {
    if (row.empty() || row[0] == '#') continue;
    size_t t1 = row.find('\t'), t2 = row.find('\t', t1 + 1);
    if (t1 == std::string::npos || t2 == std::string::npos) continue;
    line(CodePoint(row.substr(0, t1)), row.substr(t1 + 1, t2 - t1 - 1), row.substr(t2 + 1));
  }
}

std::vector<std::string> Words(const std::string& value) {
  std::istringstream in(value);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

using Pairs = std::map<uint32_t, uint32_t>;

// Every character with a variant of the kind: the first listed variant in range that is not
// the character itself.
void Variants(const std::string& text, Pairs* toSimp, Pairs* toTrad) {
  ForEachEntry(text, [&](uint32_t c, const std::string& property, const std::string& value) {
    Pairs* pairs = property == "kSimplifiedVariant"    ? toSimp
                   : property == "kTraditionalVariant" ? toTrad
                                                       : nullptr;
    if (!pairs || !InRange(c)) return;
    for (const std::string& w : Words(value)) {
      uint32_t v = CodePoint(w.substr(0, w.find('<')));
      if (InRange(v) && v != c) {
        pairs->emplace(c, v);
        return;
      }
    }
  });
}

// Decodes one UTF-8 sequence at s[*i]; 0 on a fault.
uint32_t NextUtf8(const std::string& s, size_t* i) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(*i);
  int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
  if (extra < 0 || *i + extra >= s.size()) return 0;
  uint32_t v = extra == 0 ? c : c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) v = (v << 6) | (b(*i + k) & 0x3F);
  *i += static_cast<size_t>(extra) + 1;
  return v;
}

// A pinyin reading without its tone: "lǜ" -> "lv". Empty when a letter is unknown.
std::string Toneless(const std::string& reading) {
  static const std::map<uint32_t, char> kBase = {
      {0xE0, 'a'},  {0xE1, 'a'},   {0x101, 'a'}, {0x1CE, 'a'},  {0xE8, 'e'},   {0xE9, 'e'},
      {0x113, 'e'}, {0x11B, 'e'},  {0xEA, 'e'},  {0x1EBF, 'e'}, {0x1EC1, 'e'}, {0xEC, 'i'},
      {0xED, 'i'},  {0x12B, 'i'},  {0x1D0, 'i'}, {0xF2, 'o'},   {0xF3, 'o'},   {0x14D, 'o'},
      {0x1D2, 'o'}, {0xF9, 'u'},   {0xFA, 'u'},  {0x16B, 'u'},  {0x1D4, 'u'},  {0xFC, 'v'},
      {0x1D6, 'v'}, {0x1D8, 'v'},  {0x1DA, 'v'}, {0x1DC, 'v'},  {0x144, 'n'},  {0x148, 'n'},
      {0x1F9, 'n'}, {0x1E3F, 'm'},
  };
  std::string out;
  for (size_t i = 0; i < reading.size();) {
    uint32_t c = NextUtf8(reading, &i);
    if (c == 0) return {};
    if (c >= 0x300 && c <= 0x36F) continue;  // a combining tone mark
    if (c < 0x80) {
      if (c < 'a' || c > 'z') return {};
      out += static_cast<char>(c);
      continue;
    }
    auto it = kBase.find(c);
    if (it == kBase.end()) return {};
    out += it->second;
  }
  return out;
}

void WriteFileOrFail(const std::string& path, const void* data, size_t size) {
  // Written beside and renamed, so a build stopped half way leaves no short file behind; what
  // stands at the name and is no regular file (a FIFO, a device) is left alone.
  platform::ReplaceOptions options;
  options.temp_suffix = ".part";
  platform::FileReplacement file;
  if (!file.Open(path, options) || !file.Write(data, size) || !file.Commit())
    Fail("cannot write " + path + ": " + std::strerror(errno));
}

void WriteUnits(const std::string& path, const std::vector<uint32_t>& units) {
  std::vector<uint8_t> bytes;
  for (uint32_t u : units) {
    if (u > 0xFFFF) Fail("value does not fit 16 bits in " + path);
    bytes.push_back(static_cast<uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  }
  WriteFileOrFail(path, bytes.data(), bytes.size());
}

std::vector<uint32_t> Flat(const Pairs& pairs) {
  std::vector<uint32_t> out;
  for (const auto& [k, v] : pairs) {
    out.push_back(k);
    out.push_back(v);
  }
  return out;
}

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

constexpr size_t kMaxText = size_t{64} << 20;  // far above any word list or gloss file

// A regular file's whole text; an empty, missing or oversized input ends the generator.
std::string ReadText(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) Fail("cannot open " + path);
  if (st.st_size <= 0) Fail("empty input " + path);
  if (static_cast<size_t>(st.st_size) > kMaxText) Fail("unexpectedly large: " + path);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) Fail("cannot open " + path);
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t n = std::fread(&text[0], 1, text.size(), f);
  std::fclose(f);
  if (n != text.size()) Fail("short read of " + path);
  return text;
}

// The installed files of a Debian package whose path starts with prefix.
std::vector<std::string> PackageFiles(const std::string& package, const std::string& prefix) {
  std::string list = "/var/lib/dpkg/info/" + package + ".list";
  struct stat st {};
  if (::stat(list.c_str(), &st) != 0)
    Fail("package " + package + " is not installed (scripts/install-deps)");
  std::vector<std::string> files;
  std::istringstream in(ReadText(list));
  std::string line;
  while (std::getline(in, line)) {
    struct stat f {};
    if (line.compare(0, prefix.size(), prefix) == 0 && ::stat(line.c_str(), &f) == 0 &&
        S_ISREG(f.st_mode))
      files.push_back(line);
  }
  if (files.empty()) Fail("package " + package + " has no " + prefix + "* file");
  return files;
}

int EnDict(int argc, char** argv) {
  if (argc != 3 && argc < 5)
    Fail("usage: penlore_datagen en-dict <output folder> [<word list> <WordNet data file>...]");
  const std::string out = argv[2];
  std::string list;
  std::vector<std::string> glossFiles;
  if (argc == 3) {
    list = PackageFiles("wamerican-small", "/usr/share/dict/american-english-small").front();
    glossFiles = PackageFiles("wordnet-base", "/usr/share/wordnet/data.");
  } else {
    list = argv[3];
    glossFiles.assign(argv + 4, argv + argc);
  }
  const std::vector<std::string> words = penlore::datagen::DictionaryWords(ReadText(list));
  if (words.empty()) Fail("no usable words in " + list);
  std::map<std::string, uint32_t> counts;
  for (const std::string& f : glossFiles) penlore::datagen::CountGlossWords(ReadText(f), &counts);
  if (counts.empty()) Fail("no gloss words in the WordNet data files");
  std::string error;
  penlore::datagen::EnDictBlobs blobs = penlore::datagen::BuildEnDict(words, counts, &error);
  if (blobs.dict.empty()) Fail(error);
  WriteFileOrFail(out + "/en_dict.bin", blobs.dict.data(), blobs.dict.size());
  WriteFileOrFail(out + "/en_unigrams.bin", blobs.unigrams.data(), blobs.unigrams.size());
  return 0;
}

std::vector<penlore::datagen::TaggedWord> JiebaWords(int argc, char** argv) {
  const std::string dict =
      argc > 3
          ? argv[3]
          : PackageFiles("python3-jieba", "/usr/lib/python3/dist-packages/jieba/dict.txt").front();
  std::vector<penlore::datagen::TaggedWord> words =
      penlore::datagen::ReadTaggedWords(penlore::tools::ReadRegularFile(dict, 256 << 20));
  if (words.empty()) Fail("no words in " + dict);
  return words;
}

// Replaces the model file's "lms" section (or appends one), keeping every other section.
int WriteLms(int argc, char** argv) {
  const std::string model = argv[2];
  const std::string old = penlore::tools::ReadRegularFile(model, 1 << 30);
  const std::vector<uint8_t> lms = penlore::datagen::BuildLmsSection(JiebaWords(argc, argv));
  if (lms.empty()) Fail("no language model could be built");
  const auto* bytes = reinterpret_cast<const uint8_t*>(old.data());
  std::vector<uint8_t> out;
  for (int64_t pos = 0; pos < static_cast<int64_t>(old.size());) {
    penlore::SectionView s;
    if (!penlore::ReadSection(bytes, static_cast<int64_t>(old.size()), pos, &s))
      Fail(model + " is not a run of sections");
    if (!penlore::TagIs(s, "lms")) out.insert(out.end(), bytes + pos, bytes + s.end);
    pos = s.end;
  }
  out.insert(out.end(), lms.begin(), lms.end());
  WriteFileOrFail(model, out.data(), out.size());
  // The notice beside the model names the word list too (once).
  const std::string noticePath = Folder(model) + "/Penlore.NOTICE.txt";
  std::string notice;
  try {
    notice = penlore::tools::ReadRegularFile(noticePath, 1 << 20);
  } catch (const penlore::tools::DataError&) {
    return 0;  // a model file without a notice beside it
  }
  const std::string words =
      "\nIts language models are counted from the word list dict.txt of jieba (Copyright\n"
      "2012-2017 Sun Junyi, Expat licence), as shipped by Debian's python3-jieba package.\n";
  if (!notice.empty() && notice.find(words) == std::string::npos) {
    notice += words;
    WriteFileOrFail(noticePath, notice.data(), notice.size());
  }
  return 0;
}

int WriteCommonStarts(int argc, char** argv) {
  // The characters most frequent in words keep their whole score at a sentence start: the
  // pinned ones always, U+4E02 and U+4E04 never.
  const std::vector<uint16_t> starts = penlore::datagen::CommonStarts(
      JiebaWords(argc, argv), 4000,
      {0x4E00, 0x4E01, 0x4E03, 0x7684, 0x662F, 0x4E0D, 0x4E86, 0x4EBA}, {0x4E02, 0x4E04});
  const std::string text = penlore::datagen::CommonStartsSource(starts);
  WriteFileOrFail(argv[2], text.data(), text.size());
  return 0;
}

// The list words the English generators draw texts from.
std::vector<std::string> ListWords() {
  const std::string list =
      PackageFiles("wamerican-small", "/usr/share/dict/american-english-small").front();
  std::vector<std::string> words = penlore::datagen::DictionaryWords(ReadText(list));
  if (words.empty()) Fail("no usable words in " + list);
  return words;
}

std::vector<penlore::tools::HersheyFont> WordFonts() {
  const std::string any = PackageFiles("hershey-fonts-data", "/usr/share/hershey-fonts/").front();
  return penlore::tools::ReadWordFonts(Folder(any));
}

// The cores this process may run on (a CPU set or container limit included).
int UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

// The share of training texts in the hand letters, and of texts distorted.
constexpr double kHandShare = 0.4, kDistortShare = 0.4;

// Held-out ink never comes from these seeds: training uses the training range only.
int EnNet(int argc, char** argv) {
  if (argc != 3 && argc != 5)
    Fail("usage: penlore_datagen en-net <output folder> [<texts> <epochs>]");
  int texts = 24000;
  penlore::datagen::NetTrainOptions options;
  // The bytes do not depend on the threads (see NetTrainOptions::shares): use the machine.
  options.threads = std::clamp(UsableCores(), 1, 8);
  if (argc == 5) {
    texts = std::atoi(argv[3]);
    options.epochs = std::atoi(argv[4]);
    if (texts <= 0 || options.epochs <= 0) Fail("texts and epochs must be positive");
  }
  const std::vector<std::string> words = ListWords();
  const std::vector<penlore::tools::HersheyFont> fonts = WordFonts();
  const penlore::datagen::HypSamples samples = penlore::datagen::RenderedHypotheses(
      fonts, words, penlore::tools::SeedRange::kTraining, 0, texts, 2, 0.08, options.threads,
      kHandShare, kDistortShare);
  size_t chars = 0;
  for (uint8_t c : samples.classes) chars += c != 0;
  std::printf("en-net: %zu hypotheses, %zu of one whole character\n", samples.Count(), chars);
  if (chars == 0) Fail("the rendered ink gave no character hypotheses");
  std::vector<double> losses;
  const std::vector<float> w = penlore::datagen::TrainCharNet(samples, options, &losses);
  for (size_t e = 0; e < losses.size(); ++e)
    std::printf("en-net: epoch %zu loss %.4f\n", e + 1, losses[e]);
  const std::vector<uint8_t> blob =
      penlore::english::EnNetWriter({penlore::datagen::kNetInputs,
                                     static_cast<uint16_t>(options.hidden),
                                     penlore::datagen::kNetOutputs})
          .Write(w);
  if (blob.empty()) Fail("the trained net is empty");
  WriteFileOrFail(std::string(argv[2]) + "/en_nets.bin", blob.data(), blob.size());
  return 0;
}

int EnInk(int argc, char** argv) {
  if (argc < 5) Fail("usage: penlore_datagen en-ink <ink file> <seed> <word>...");
  char* end = nullptr;
  const unsigned long long seed = std::strtoull(argv[3], &end, 10);
  if (!end || *end) Fail(std::string("not a seed: ") + argv[3]);
  const std::vector<penlore::tools::HersheyFont> fonts = WordFonts();
  penlore::tools::Rng rng(seed);
  std::string text;
  for (int i = 4; i < argc; ++i) {
    const penlore::tools::WordStyle style = penlore::tools::DrawWordStyle(rng, false);
    const penlore::tools::WordInk ink = penlore::tools::RenderWord(fonts, argv[i], style, rng);
    text += "word " + ink.text + "\n";
    for (const penlore::tools::LabelledPoint& p : ink.points)
      text += std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.label) +
              " " + (p.mark ? "1" : "0") + "\n";
  }
  WriteFileOrFail(argv[2], text.data(), text.size());
  return 0;
}

// The model file: one "hwr" section holding the classifier sections, and beside it the data
// licence and a notice naming the sources.
int WriteModel(const std::string& strokeFolder, const std::string& unihan, const std::string& out) {
  using namespace penlore::tools;
  // Every input is read before the long work starts.
  std::vector<CharStrokes> chars = ReadStrokeData(strokeFolder);
  std::map<uint32_t, int> levels = ReadGbLevels(unihan);
  std::string licence = ReadRegularFile(strokeFolder + "/ARPHICPL.TXT", 1 << 20);
  if (licence.empty()) Fail("the data licence ARPHICPL.TXT is empty");
  std::string version = ReadRegularFile(strokeFolder + "/package.json", 1 << 20);
  size_t at = version.find("\"version\"");
  size_t q1 = version.find('"', version.find(':', at) + 1), q2 = version.find('"', q1 + 1);
  version = at == std::string::npos || q2 == std::string::npos
                ? "?"
                : version.substr(q1 + 1, q2 - q1 - 1);
  std::string notice =
      "Penlore.dat: the handwriting classifier model of the Penlore engine.\n\n"
      "It is computed from the stroke data of the npm package hanzi-writer-data " +
      version +
      ",\nwhich derives from the Make Me a Hanzi project and the fonts of Arphic Technology;\n"
      "that data, and so this model, may be redistributed under the Arphic Public License,\n"
      "a copy of which is ARPHICPL.TXT beside this file.\n\n"
      "The GB2312 character sets come from the Unihan database (kGB0) of the Unicode\n"
      "Consortium, as shipped by Debian's unicode-data package.\n";
  TrainOptions options;
  // The training ink writes strokes backwards and out of order (TrainingInk), so a class needs
  // ink enough to show that spread: 180 inks a class read held-out ink best (over 1,000
  // characters against 120, the ink near training 97.8 % on average against 97.4, the hasty
  // hand 96.3 against 95.8, 150 and 240 between or lower; 80 left the hasty hand a point lower
  // than 120, 40 the jittered ink two; more prototypes a class or projection rows gained
  // nothing).
  // With such ink the projection needs only a little of the prior that a stroke's two
  // directions are one writer's spread: 1.5 cost the jittered ink a point, none cost ink out
  // of order 1.5 points and the font skeleton 4.
  options.directionBlur = 0.5;
  options.samplesPerClass = 180;
  // Ink in another stroke order counts as a character's own spread at half weight, with 128
  // projection rows to keep what tells characters apart: the hasty hand reads a point better
  // (94.7 % to 95.8 % over 1,000 characters), the font skeleton's pieces four points (24.4 % to
  // 28.4 %), the held-out lines unlike the training ink two to three; the ink near training
  // stays within what retraining alone moves it (about a point). At full weight the jittered
  // ink lost a point more; 128 rows without it gained nothing.
  options.orderBlur = 0.5;
  options.dims = 128;
  // No sequence model for characters: the engine gives up on a class whose ink has fewer than
  // half or at least twice as many segment frames as the class has states, and pen noise
  // multiplies a character's turning points (one training ink of U+4E00 has 1 frame, another
  // 16), so whatever the state count, the right class drops out for about one noisy ink in
  // ten. Weighed against the prototypes at 16:1 to 64:1 it lowered validation top-1 from 91 %
  // to 83 % (87 % with the state count fitted to most inks) and held-out lines from 90 % to
  // 70 % of characters, so training it only costs build time.
  options.sequence = false;
  std::vector<uint8_t> sections = TrainModel(chars, levels, options);
  if (sections.empty()) Fail("the trained model is empty");
  std::vector<uint8_t> blob = {'h', 'w', 'r', '\n'};
  uint32_t n = static_cast<uint32_t>(sections.size());
  for (int i = 0; i < 4; ++i) blob.push_back(static_cast<uint8_t>(n >> (8 * i)));
  blob.insert(blob.end(), sections.begin(), sections.end());

  const std::string folder = Folder(out);
  WriteFileOrFail(folder + "/ARPHICPL.TXT", licence.data(), licence.size());
  WriteFileOrFail(folder + "/Penlore.NOTICE.txt", notice.data(), notice.size());
  WriteFileOrFail(out, blob.data(), blob.size());
  return 0;
}

int WriteTables(const std::string& in, const std::string& out) {
  Pairs toSimp, toTrad;
  Variants(ReadBz2(in + "/Unihan_Variants.txt.bz2"), &toSimp, &toTrad);
  if (toSimp.empty() || toTrad.empty()) Fail("no variants found");
  WriteUnits(out + "/trad2simp.bin", Flat(toSimp));
  WriteUnits(out + "/simp2trad.bin", Flat(toTrad));

  // Homophones: the toneless syllables of the kMandarin readings, numbered alphabetically.
  std::map<uint32_t, std::set<std::string>> readings;
  ForEachEntry(ReadBz2(in + "/Unihan_Readings.txt.bz2"),
               [&](uint32_t c, const std::string& property, const std::string& value) {
                 if (property != "kMandarin" || !InRange(c)) return;
                 for (const std::string& w : Words(value)) {
                   std::string s = Toneless(w);
                   if (!s.empty()) readings[c].insert(s);
                 }
               });
  std::map<std::string, std::vector<uint32_t>> bySyllable;
  for (const auto& [c, syllables] : readings)
    for (const std::string& s : syllables) bySyllable[s].push_back(c);
  if (bySyllable.empty()) Fail("no readings found");
  std::map<std::string, uint32_t> number;
  std::vector<uint32_t> starts, chars;
  for (const auto& [s, list] : bySyllable) {
    number[s] = static_cast<uint32_t>(starts.size());
    starts.push_back(static_cast<uint32_t>(chars.size()));
    chars.insert(chars.end(), list.begin(), list.end());
  }
  std::vector<uint32_t> index;
  for (const auto& [c, syllables] : readings) {
    std::set<uint32_t> numbers;
    for (const std::string& s : syllables) numbers.insert(number[s]);
    for (uint32_t n : numbers) {
      index.push_back(c);
      index.push_back(n);
    }
  }
  WriteUnits(out + "/homophone_index.bin", index);
  WriteUnits(out + "/syllable_start.bin", starts);
  WriteUnits(out + "/syllable_chars.bin", chars);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "en-dict") return EnDict(argc, argv);
    if (command == "lms" && (argc == 3 || argc == 4)) return WriteLms(argc, argv);
    if (command == "halving" && (argc == 3 || argc == 4)) return WriteCommonStarts(argc, argv);
    if (command == "pinyin" && argc == 5) {
      const penlore::datagen::PinyinTables t = penlore::datagen::MakePinyinData(argv[2], argv[3]);
      const std::string out = argv[4];
      WriteFileOrFail(out + "/pinyin_syllables.bin", t.syllables.data(), t.syllables.size());
      WriteFileOrFail(out + "/pinyin_offsets.bin", t.offsets.data(), t.offsets.size());
      WriteFileOrFail(out + "/pinyin_chars.bin", t.chars.data(), t.chars.size());
      WriteFileOrFail(out + "/pinyin_model.bin", t.model.data(), t.model.size());
      return 0;
    }
    if (command == "en-net") return EnNet(argc, argv);
    if (command == "en-ink") return EnInk(argc, argv);
    if (command == "en-tables" && argc == 3) {
      const std::vector<uint8_t> blob = penlore::datagen::CharTablesBlob();
      WriteFileOrFail(std::string(argv[2]) + "/en_tables.bin", blob.data(), blob.size());
      return 0;
    }
    if (command == "model" && argc == 5) return WriteModel(argv[2], argv[3], argv[4]);
    if (command == "fixture" && argc == 4) {
      std::string text = penlore::tools::InkFixtureText(argv[2]);
      WriteFileOrFail(argv[3], text.data(), text.size());
      return 0;
    }
    if (argc == 3 && command != "model" && command != "fixture" &&
        command.compare(0, 3, "en-") != 0)
      return WriteTables(argv[1], argv[2]);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  Fail(
      "usage: penlore_datagen <Unihan folder> <output folder>\n"
      "       penlore_datagen model <stroke data folder> <Unihan folder> <Penlore.dat>\n"
      "       penlore_datagen fixture <stroke data folder> <fixture file>\n"
      "       penlore_datagen en-dict <output folder> [<word list> <WordNet data file>...]\n"
      "       penlore_datagen lms <Penlore.dat> [<dict.txt>]\n"
      "       penlore_datagen halving <table source> [<dict.txt>]\n"
      "       penlore_datagen pinyin <Unihan folder> <Hershey font .jhf> <output folder>\n"
      "       penlore_datagen en-tables <output folder>\n"
      "       penlore_datagen en-net <output folder> [<texts> <epochs>]\n"
      "       penlore_datagen en-ink <ink file> <seed> <word>...");
}

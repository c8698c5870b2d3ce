// Time of Inkr_Predict against the length of its context, with the language models of
// Penlore.dat: a document's text as the context must cost what its last characters cost.
// Prints the milliseconds per prediction for contexts of 10 to 1,000,000 characters.
//
//   predict_bench [--model Penlore.dat]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Penlore.h"

int main(int argc, char** argv) {
  std::string path = PENLORE_MODEL_FILE;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--model") == 0) path = argv[i + 1];
  std::ifstream in(path, std::ios::binary);
  const std::string blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (blob.empty() || Inkr_Init(blob.data(), static_cast<int>(blob.size())) != 0) {
    std::fprintf(stderr, "predict_bench: cannot start the engine on %s\n", path.c_str());
    return 1;
  }
  // 我们是中国人，今天的天气很好。 over and over.
  const std::u16string text = u"我们是中国人，今天的天气很好。";
  std::printf("%12s %14s %8s\n", "context", "ms/prediction", "answers");
  for (const size_t length : {10u, 1000u, 10000u, 100000u, 1000000u}) {
    std::vector<uint16_t> context(length);
    for (size_t i = 0; i < length; ++i) context[i] = text[i % text.size()];
    uint16_t out[64];
    const int rounds = 20;
    int answers = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
      answers = Inkr_Predict(context.data(), static_cast<int>(length), out, 64);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count() /
        rounds;
    std::printf("%12zu %14.3f %8d\n", length, ms, answers);
  }
  Inkr_Exit();
  return 0;
}

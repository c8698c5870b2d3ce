// Stand-in for the maker's tool "quelt.exe". The command module starts it beside the host
// with the page's argument text as its command line; what the tool does with it is its own
// affair. This one appends its arguments, one line per start, to the file that QUELT_LOG
// names (when set) and ends with 0.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* log = std::getenv("QUELT_LOG");
  if (!log || !*log) return 0;
  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
  FILE* f = std::fopen(log, "ae");
  if (!f) return 1;
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
  return 0;
}

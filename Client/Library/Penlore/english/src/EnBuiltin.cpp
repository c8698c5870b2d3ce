// The tables built into the library: the character nets and tables trained on rendered ink,
// the word dictionary and its unigram scores (penlore_datagen generates all four at build time).
#include "penlore/EmbeddedData.h"
#include "penlore/english/EnRecognizer.h"
#include "penlore/english/WordRec.h"

PENLORE_EMBEDDED(en_nets)
PENLORE_EMBEDDED(en_tables)
PENLORE_EMBEDDED(en_dict)
PENLORE_EMBEDDED(en_unigrams)

namespace penlore::english {

namespace {
int32_t SizeOf(const uint8_t* begin, const uint8_t* end) {
  return static_cast<int32_t>(end - begin);
}
}  // namespace

EnTables BuiltinTables() {
  EnTables t;
  t.nets = penlore_data_en_nets;
  t.netsSize = SizeOf(penlore_data_en_nets, penlore_data_en_nets_end);
  t.tables = penlore_data_en_tables;
  t.tablesSize = SizeOf(penlore_data_en_tables, penlore_data_en_tables_end);
  t.dict = penlore_data_en_dict;
  t.dictSize = SizeOf(penlore_data_en_dict, penlore_data_en_dict_end);
  t.unigrams = penlore_data_en_unigrams;
  t.unigramsSize = SizeOf(penlore_data_en_unigrams, penlore_data_en_unigrams_end);
  return t;
}

// The names are not read: the tables are the ones linked in.
int EnRecognizer::InitBuiltin(const char* data, const char* table, const char* dict) {
  if (!data || !table || !dict) return 0;
  // Parsed and checked on first use, then shared: every later session starts at once.
  static const std::shared_ptr<const EnLoadedTables> loaded = LoadEnTables(BuiltinTables());
  return Init(BuiltinTables(), loaded);
}

}  // namespace penlore::english

#pragma once
// BusEnvelope: the JSON payload of an upload request, a status or a result on the upload bus.
// {"_t":type,"_p":{key:value,...}} with every value a string and the keys in byte order.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace sendling {

enum BusEnvelopeType : int {
  kEnvelopeNone = 0,
  kEnvelopeUploadRequest = 1,  // host to service
  kEnvelopeStatus = 2,         // service to host, published
  kEnvelopeResult = 3,         // service to host, the reply to a request
  kEnvelopeReserved = 4,       // accepted by the reader, unused
};

class BusEnvelope {
 public:
  BusEnvelope() = default;
  explicit BusEnvelope(int type) : type_(type) {}

  int type() const { return type_; }
  void set_type(int type) { type_ = type; }
  const std::map<std::string, std::string>& entries() const { return entries_; }

  void Set(const std::string& key, const std::string& value) { entries_[key] = value; }
  bool Find(const std::string& key, std::string* value = nullptr) const;
  std::string Get(const std::string& key) const;  // empty when absent

  // False for type 0; otherwise the compact JSON form.
  bool ToText(std::string* text) const;
  // Clears the envelope first; true for a JSON object with an integer "_t" from 1 to 4.
  bool FromText(const char* data, size_t length);
  bool FromText(const std::string& text) { return FromText(text.data(), text.size()); }

 private:
  int type_ = kEnvelopeNone;
  std::map<std::string, std::string> entries_;
};

// Numbers travel as decimal texts of the value taken as unsigned 32-bit.
std::string IntToText(int64_t value);
// Leading white space skipped, digits up to the first other character; 0 without a number.
// Saturates at 4294967295 rather than wrapping to a wrong small number.
uint32_t TextToInt(const std::string& text);

BusEnvelope MakeUploadRequest(const std::string& filename, const std::string& params);
BusEnvelope MakeStatus(uint32_t id, int stat);
// "id" only on success.
BusEnvelope MakeResult(const std::string& filename, const std::string& params, bool success,
                       uint32_t id);

}  // namespace sendling

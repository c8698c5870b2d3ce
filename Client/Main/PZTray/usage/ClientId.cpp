/*
 * Gives this PC an id and keeps it in the registry. LoadOrCreateClientId prefers the stored value;
 * failing that, ComputeClientId joins three machine texts and Md5HexDigest turns them into 32
 * digits, which are then written back. The id is returned even when the registry cannot keep it.
 */
#include "ClientId.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

#include "platform/registry.h"
#include "platform/text.h"

namespace gantrel::usage {

const char kTrayRegistryKey[] = "SOFTWARE\\vantrel\\Gantrel";
const char kClientIdValue[] = "clientID";

std::string Md5HexDigest(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != 16) {
    // An empty digest can still be saved as the id; the next start rejects the empty value and
    // derives the id again.
    return "";
  }
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // Two digits and the NUL. Zero padding keeps the length fixed: the byte 0x0a gives "0a", not
    // "a".
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

std::string ComputeClientId(const MachineSources& sources) {
  std::string processor_id, disk_serial;
  // A failed query leaves its text empty, which is all the id needs to know.
  if (sources.processor_id) sources.processor_id(&processor_id);
  if (sources.disk_serial) sources.disk_serial(&disk_serial);
  std::string folder = sources.tray_folder ? sources.tray_folder() : std::string();
  // The texts are joined without separators, and their order is part of the id: changing it gives
  // another id wherever none is stored.
  return Md5HexDigest(processor_id + disk_serial + platform::Utf8ToAnsi(folder));
}

std::string LoadOrCreateClientId(const MachineSources& sources, ClientIdOrigin* origin) {
  const platform::RegRoot root = platform::RegRoot::kCurrentUser;
  const bool have_key = platform::RegCreateKey(root, kTrayRegistryKey) == platform::ERROR_SUCCESS;
  if (have_key) {
    std::string stored;
    // An empty id would name no PC at all; it is replaced like an unreadable one.
    if (platform::RegQueryString(root, kTrayRegistryKey, kClientIdValue, &stored) ==
            platform::ERROR_SUCCESS &&
        !stored.empty() && stored.size() + 1 <= kClientIdCapacity) {
      if (origin) *origin = ClientIdOrigin::kStored;
      return stored;
    }
  }
  std::string id = ComputeClientId(sources);
  // Without the key no write is tried, and the origin becomes kComputedOnly.
  bool saved = have_key && platform::RegSetString(root, kTrayRegistryKey, kClientIdValue, id) ==
                               platform::ERROR_SUCCESS;
  if (origin) *origin = saved ? ClientIdOrigin::kComputedSaved : ClientIdOrigin::kComputedOnly;
  return id;
}

}  // namespace gantrel::usage
